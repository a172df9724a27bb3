#!/usr/bin/env python3
"""The console check finds every planted write and nothing else: in the
fixture tree, each line marked "// plant" writes to the console and no other
line does; the sink's own file is not checked.

Usage: check_console_test.py <check_console.py> <fixture-root>
"""
import importlib.util
import os
import re
import sys


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    spec = importlib.util.spec_from_file_location("check_console", sys.argv[1])
    check_console = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(check_console)
    root = sys.argv[2]

    planted = []
    for dirpath, dirnames, files in os.walk(root):
        dirnames.sort()
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            relative = os.path.relpath(path, root)
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    if re.search(r"// plant$", line.rstrip("\n")):
                        planted.append(f"{relative}:{number}")
    found = [re.match(r"([^:]+:\d+):", problem).group(1) for problem in check_console.check(root)]

    missed = [p for p in planted if p not in found]
    wrong = [f for f in found if f not in planted]
    for p in missed:
        print(f"missed: {p}")
    for f in wrong:
        print(f"flagged without a write: {f}")
    if not planted:
        print("the fixture plants nothing")
        return 1
    print(f"{len(planted)} plants found, nothing else flagged" if not (missed or wrong) else "")
    return 1 if missed or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
