#!/usr/bin/env python3
"""Fails when a library file writes to the console itself: the library sends
its progress, notices and warnings through the report channel
(toolbox/QelReport.hpp), whose console sink is the one place that writes to
standard output.

Usage: check_console.py <src-root>

Flagged, outside comments and string literals, in every file under the root
but the sink:
- the standard streams: std::cout, std::cerr, std::clog and their wide forms;
- the C library's writes to standard output or error that name no stream:
  printf, vprintf, puts, putchar, perror and their wide forms, bare or
  qualified (std::printf, ::printf), but not a member of that name;
- any use of stdout, stderr, STDOUT_FILENO or STDERR_FILENO, which covers
  fprintf, fputs, fputc, putc, fwrite ... to them, over several lines too,
  and their redirection;
- write, dprintf and their kin on descriptor 1 or 2.
"""
import os
import re
import sys

SINK = os.path.join("toolbox", "QelReport.cpp")

# A name that is not a member or another namespace's: nothing, "std::" or
# "::" before it.
UNQUALIFIED = r"(?:(?<![\w.>:])|(?<![\w:])std\s*::\s*|(?<![\w:])::\s*)"

WRITES = [
    re.compile(r"(?<![\w.>])(?:std\s*::\s*)?w?(?:cout|cerr|clog)\b"),
    re.compile(UNQUALIFIED + r"(?:v?w?printf|puts|putw?char|putchar_unlocked|perror)\s*\("),
    re.compile(r"\b(?:stdout|stderr|STDOUT_FILENO|STDERR_FILENO)\b"),
    re.compile(UNQUALIFIED + r"(?:write|writev|pwrite|v?dprintf)\s*\(\s*[12]\s*,"),
]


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


def console_write_lines(code):
    """The numbers of the lines of `code` that write to the console."""
    lines = set()
    for pattern in WRITES:
        for match in pattern.finditer(code):
            lines.add(code.count("\n", 0, match.start()) + 1)
    return sorted(lines)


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
            for number in console_write_lines(code):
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
