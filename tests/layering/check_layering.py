#!/usr/bin/env python3
"""Fails when a file under the library root includes a header from a layer
above its own, or names a library header without its layer folder.

Usage: check_layering.py <src-root>

The layers, lowest first; folders on one line are peers and may include each
other.
"""
import os
import re
import sys

LAYERS = [
    ["toolbox"],
    ["geodesy", "segments"],
    ["raster"],
    ["surface", "spectral", "flow"],
    ["landforms", "points"],
    ["network"],
    ["chi", "basins"],
    ["hillslopes", "cosmo"],
    ["app"],
]
LEVEL = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def check(root):
    problems = []
    for dirpath, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp")):
                continue
            path = os.path.join(dirpath, name)
            relative = os.path.relpath(path, root)
            folder = relative.split(os.sep)[0]
            if folder not in LEVEL:
                problems.append(f"{relative}: not inside a layer folder")
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    target_folder = target.split("/")[0] if "/" in target else None
                    if target_folder not in LEVEL:
                        problems.append(f'{relative}:{number}: includes "{target}" without a layer folder')
                    elif not os.path.isfile(os.path.join(root, target)):
                        problems.append(f'{relative}:{number}: includes "{target}", which does not exist')
                    elif LEVEL[target_folder] > LEVEL[folder]:
                        problems.append(
                            f'{relative}:{number}: includes "{target}": {target_folder} is above {folder}')
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layering problem(s); the order is " +
              " -> ".join(", ".join(folders) for folders in LAYERS))
        return 1
    print("layering: every include goes down or across")
    return 0


if __name__ == "__main__":
    sys.exit(main())
