#!/usr/bin/env python3
"""Checks that the program's sources include only the layers below them.

Every C++ file under the source directories belongs to the first layer whose patterns match its
path (relative to the source root); so does every file it includes with #include "...". A file may
include only the layers its own layer allows. Prints each offending file, line and include, and
exits 1 when there is any; files or includes that no layer covers are offences too, so a new file
in a new place gets a rule before it gets in.

Usage: CheckLayering.py SOURCE_ROOT
"""
import fnmatch
import pathlib
import re
import sys

# The layers, first match wins: (layer, path patterns).
LAYERS = [
    ("opponents", ["Game/Opponent.*", "Game/Distance.*"]),
    ("engine", ["Game/*"]),
    ("html", ["HTML/*"]),
    ("assets", ["assets/*"]),
    ("http", ["Server/HTTP*", "Server/Box.h", "Server/ConnectionCap.*", "Server/ParkedThreads.*"]),
    ("application", ["Server/*"]),
]

# What each layer may include. The engine never reaches the opponents; the opponents and the HTML
# views do not use each other; the HTTP server knows the application only through its handler
# type, so it includes none of the application's files.
MAY_INCLUDE = {
    "engine": {"engine"},
    "opponents": {"engine", "opponents"},
    "html": {"engine", "assets", "html"},
    "assets": {"assets"},
    "http": {"engine", "assets", "http"},
    "application": {"engine", "opponents", "html", "assets", "http", "application"},
}

SOURCE_DIRS = ["Game", "HTML", "Server", "assets"]
SOURCE_SUFFIXES = {".h", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    for layer, patterns in LAYERS:
        if any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns):
            return layer
    return None


def offences(root):
    for directory in SOURCE_DIRS:
        for file in sorted((root / directory).rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            name = file.relative_to(root).as_posix()
            layer = layer_of(name)
            if layer is None:
                yield f"{name}: no layer covers this file"
                continue
            lines = file.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(1)
                target = layer_of(included)
                if target is None:
                    yield f'{name}:{number}: includes "{included}", which no layer covers'
                elif target not in MAY_INCLUDE[layer]:
                    yield f'{name}:{number}: includes "{included}" ({layer} may not include {target})'


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    if not all((root / directory).is_dir() for directory in SOURCE_DIRS):
        print(f"{root}: not the source root (it lacks one of {', '.join(SOURCE_DIRS)})", file=sys.stderr)
        return 2
    found = list(offences(root))
    for offence in found:
        print(offence)
    if found:
        print(f"{len(found)} include(s) against the layering")
        return 1
    print("every include follows the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
