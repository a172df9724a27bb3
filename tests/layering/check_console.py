#!/usr/bin/env python3
"""Fails when a library file writes to the console itself: the library sends
its progress, notices and warnings through the report channel
(toolbox/QelReport.hpp), whose console sink is the one place that writes to
standard output.

Usage: check_console.py <src-root>

Flagged: std::cout, std::cerr, std::clog, and C stdio writes to the standard
streams (printf, puts, fprintf(stdout|stderr, ...)), outside comments and
string literals, in every file under the root but the sink.
"""
import os
import re
import sys

SINK = os.path.join("toolbox", "QelReport.cpp")
WRITES = re.compile(r"\bstd::(cout|cerr|clog)\b|(?<![\w:.>])(printf|puts|putchar)\s*\(|\bf(printf|puts)\s*\([^;]*\b(stdout|stderr)\b")


def code_only(text):
    """The text with comments and string/char literals blanked, lines kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * max(0, j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def check(root):
    problems = []
    for dirpath, dirnames, files in os.walk(root):
        dirnames.sort()
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp")):
                continue
            path = os.path.join(dirpath, name)
            relative = os.path.relpath(path, root)
            if relative == SINK:
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                code = code_only(source.read())
            for number, line in enumerate(code.split("\n"), 1):
                if WRITES.search(line):
                    problems.append(f"{relative}:{number}: writes to the console; send it through the report channel")
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
