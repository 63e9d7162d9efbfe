#!/usr/bin/env python3
"""Checks that every source file is named in the CMake list that builds it.

The CMake files list their sources by name, so a new or renamed file is built only once it is
listed; this check makes a file that is not listed fail the tests instead of silently missing
from its library or test binary. Prints each file that no list names and exits 1 when there is any.

Usage: CheckBuildLists.py SOURCE_ROOT
"""
import pathlib
import re
import sys

# (files, the CMake file that must name them, how a file is named there)
RULES = [
    ("Game/*.cpp", "Game/CMakeLists.txt", lambda f: f.name),
    ("HTML/*.cpp", "HTML/CMakeLists.txt", lambda f: f.name),
    ("Server/*.cpp", "Server/CMakeLists.txt", lambda f: f.name),
    ("bench/*.cpp", "bench/CMakeLists.txt", lambda f: f.name),
    ("fuzz/*.cpp", "fuzz/CMakeLists.txt", lambda f: f.name),
    ("tests/*/*.cpp", "tests/CMakeLists.txt", lambda f: f"{f.parent.name}/{f.name}"),
    ("tests/system/test_*.py", "tests/system/CMakeLists.txt", lambda f: f.stem.removeprefix("test_")),
]


def unlisted(root):
    for pattern, cmake, name_of in RULES:
        words = set(re.findall(r"[\w./-]+", (root / cmake).read_text(encoding="utf-8")))
        for file in sorted(root.glob(pattern)):
            if name_of(file) not in words:
                yield f"{file.relative_to(root).as_posix()}: not named in {cmake}"


def main():
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent
    found = list(unlisted(root))
    for line in found:
        print(line)
    if found:
        return 1
    print("every source file is listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
