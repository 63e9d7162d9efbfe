#!/usr/bin/env python3
"""Checks that the build compiles every source file and that CTest runs every Python test module.

The CMake files list their sources by name, so a new or renamed file is built only once it is
listed; this check makes a file that is not listed fail the tests instead of silently missing
from its library or test binary. It asks the configured build itself rather than reading the
CMake files: a C++ source counts as listed when the build's compile_commands.json compiles it, and
a Python test module (tests/system/test_*.py) when the command of one of the tests that
`ctest --show-only=json-v1` lists names it (by module name or path). Prints each file that is not
listed and exits 1 when there is any, or when the build cannot be asked.

Usage: CheckBuildLists.py --ctest CTEST BUILD_DIR SOURCE_ROOT DIR...
           checks every *.cpp under each DIR (relative to SOURCE_ROOT, the directories that this
           build configures) and every tests/system/test_*.py
       CheckBuildLists.py --self-test CMAKE CTEST GENERATOR
           configures a sample project with CMAKE for GENERATOR and checks that a source and a test
           module named only in comments are reported, and only they
"""
import json
import pathlib
import subprocess
import sys
import tempfile

PYTHON_TESTS = "tests/system/test_*.py"


def compiled_files(build):
    """The resolved paths of every file that the build's compile_commands.json compiles."""
    entries = json.loads((build / "compile_commands.json").read_text(encoding="utf-8"))
    return {(pathlib.Path(e["directory"]) / e["file"]).resolve() for e in entries}


def test_arguments(ctest, build):
    """Every argument of the command of every test that CTest lists in `build`."""
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True)
    return {arg for test in json.loads(listing.stdout)["tests"] for arg in test.get("command", [])}


def unlisted(root, directories, compiled, arguments):
    """The files under `root` that are not listed, each as a line to print."""
    for directory in directories:
        for file in sorted((root / directory).rglob("*.cpp")):
            if file.resolve() not in compiled:
                yield f"{file.relative_to(root).as_posix()}: not compiled by the build"
    for file in sorted(root.glob(PYTHON_TESTS)):
        if file.stem not in arguments and str(file) not in arguments:
            yield f"{file.relative_to(root).as_posix()}: not run by any CTest test"


def check(ctest, build, root, directories):
    """The lines for the files not listed; a line saying why when the build cannot be asked."""
    try:
        return list(unlisted(root, directories, compiled_files(build), test_arguments(ctest, build)))
    except (OSError, ValueError, KeyError, subprocess.CalledProcessError) as error:
        return [f"{build}: cannot be asked for its sources and tests: {error}"]


# A sample project: one source and one test module are listed, one of each is named only in
# comments. (file name, text)
SAMPLE = [
    ("CMakeLists.txt",
     "cmake_minimum_required(VERSION 3.20)\n"
     "project(sample LANGUAGES CXX)\n"
     "set(CMAKE_EXPORT_COMPILE_COMMANDS ON)\n"
     "enable_testing()\n"
     "# add_library(old STATIC B.cpp)\n"
     "add_library(sample STATIC A.cpp) #[[ B.cpp ]]\n"
     "add_test(NAME a COMMAND python3 -m unittest test_a) # test_b\n"),
    ("A.cpp", "int a() { return 1; }\n"),
    ("B.cpp", "int b() { return 2; }\n"),
    ("tests/system/test_a.py", ""),
    ("tests/system/test_b.py", ""),
]
SAMPLE_UNLISTED = ["B.cpp: not compiled by the build", "tests/system/test_b.py: not run by any CTest test"]


def self_test(cmake, ctest, generator):
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch) / "source"
        build = pathlib.Path(scratch) / "build"
        for name, text in SAMPLE:
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        configure = subprocess.run([cmake, "-G", generator, "-S", root, "-B", build], capture_output=True, text=True)
        if configure.returncode != 0:
            print("the sample project did not configure:\n" + configure.stdout + configure.stderr)
            return 1
        found = check(ctest, build, root, ["."])
    if found != SAMPLE_UNLISTED:
        print(f"the sample project gave {found}, expected {SAMPLE_UNLISTED}")
        return 1
    print("a source and a test module named only in comments are reported")
    return 0


def main():
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "--self-test":
        return self_test(*args[1:])
    if len(args) < 5 or args[0] != "--ctest":
        print(__doc__)
        return 2
    ctest, build, root, directories = args[1], pathlib.Path(args[2]), pathlib.Path(args[3]), args[4:]
    found = check(ctest, build, root, directories)
    for line in found:
        print(line)
    if found:
        return 1
    print("every source file is compiled and every test module is run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
