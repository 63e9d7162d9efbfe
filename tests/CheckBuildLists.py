#!/usr/bin/env python3
"""Checks that every source file is named in the CMake list that builds it.

The CMake files list their sources by name, so a new or renamed file is built only once it is
listed; this check makes a file that is not listed fail the tests instead of silently missing
from its library or test binary. Prints each file that no list names and exits 1 when there is any
(or when a CMake file cannot be read).

A file counts as listed only when it is an actual argument of a command that builds it, not when
its name appears elsewhere in the CMake file (in a comment, say). So the CMake file is read as
CMake reads it, as far as the project's lists need: comments are dropped, quoted and bracket
arguments kept whole, and the commands run with the little of the language the lists use: set(),
list(APPEND), foreach() loops, and function() definitions whose calls cmake_parse_arguments()
splits by keyword. The rest (if() conditions, string(), variables that CMake sets) is passed
over: every branch counts, and a variable the checker does not know stays as written. The
sources of a list are then the arguments after the target name of add_executable(),
add_library() and target_sources(), keywords left out, as paths from the CMake file's directory;
a Python test module is listed when it is an argument of add_test().

Usage: CheckBuildLists.py SOURCE_ROOT
       CheckBuildLists.py --self-test
"""
import pathlib
import re
import sys

# (files, the CMake file that must name them, how it names them: "source" for a source argument
# of a command that builds a target, "module" for a Python test module that add_test() runs)
RULES = [
    ("Game/*.cpp", "Game/CMakeLists.txt", "source"),
    ("HTML/*.cpp", "HTML/CMakeLists.txt", "source"),
    ("Server/*.cpp", "Server/CMakeLists.txt", "source"),
    ("bench/*.cpp", "bench/CMakeLists.txt", "source"),
    ("fuzz/*.cpp", "fuzz/CMakeLists.txt", "source"),
    ("tests/*/*.cpp", "tests/CMakeLists.txt", "source"),
    ("tests/system/test_*.py", "tests/system/CMakeLists.txt", "module"),
]

# Arguments of the target commands that are keywords, not sources.
TARGET_KEYWORDS = {
    "add_executable": {"WIN32", "MACOSX_BUNDLE", "EXCLUDE_FROM_ALL"},
    "add_library": {"STATIC", "SHARED", "MODULE", "OBJECT", "INTERFACE", "EXCLUDE_FROM_ALL",
                    "IMPORTED", "GLOBAL", "UNKNOWN", "ALIAS"},
    "target_sources": {"PRIVATE", "PUBLIC", "INTERFACE"},
}


# The source root, as the CMake variables for source directories hold it while evaluating.
ROOT = "/SOURCE_ROOT"


class CMakeError(Exception):
    """A CMake file this checker cannot read."""


# The lexical units of a CMake file. Comments and spaces are dropped; a bracket comment is a `#`
# right before a bracket ("#[[ ... ]]", "#[==[ ... ]==]"). An unquoted argument ends at space,
# a parenthesis, a quote or a `#`; backslash escapes are kept in the text for evaluation.
TOKEN = re.compile(
    r"""
    (?P<space>[ \t\r\n]+)
  | (?P<bracket_comment>\#\[(?P<bc_eq>=*)\[.*?\](?P=bc_eq)\])
  | (?P<comment>\#[^\n]*)
  | (?P<bracket>\[(?P<b_eq>=*)\[.*?\](?P=b_eq)\])
  | (?P<quoted>"(?:[^"\\]|\\.)*")
  | (?P<open>\()
  | (?P<close>\))
  | (?P<unquoted>(?:[^\s()#"\\]|\\.)+)
    """,
    re.VERBOSE | re.DOTALL,
)
KINDS = ("space", "bracket_comment", "comment", "bracket", "quoted", "open", "close", "unquoted")

# Escape sequences other than these stand for the character escaped; `\;` stays as it is, so that
# it keeps a semicolon from dividing a list, and a backslash at the end of a line joins the lines.
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", ";": "\\;", "\n": ""}


def commands(text, where):
    """The commands of a CMake file in order, each (name, [(kind, text)], line)."""
    tokens = []
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if m is None:
            line = text.count("\n", 0, pos) + 1
            what = "a quoted argument is not closed" if text[pos] == '"' else "cannot read"
            raise CMakeError(f"{where}:{line}: {what}: {text[pos:pos + 20]!r}")
        kind = next(k for k in KINDS if m.group(k) is not None)
        if kind not in ("space", "comment", "bracket_comment"):
            tokens.append((kind, m.group(0), text.count("\n", 0, pos) + 1))
        pos = m.end()

    result = []
    i = 0
    while i < len(tokens):
        kind, name, line = tokens[i]
        if kind != "unquoted" or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            raise CMakeError(f"{where}:{line}: expected a command, found {name!r}")
        if i + 1 >= len(tokens) or tokens[i + 1][0] != "open":
            raise CMakeError(f"{where}:{line}: command {name} has no argument list")
        i += 2
        depth = 0
        args = []
        while True:
            if i >= len(tokens):
                raise CMakeError(f"{where}:{line}: the arguments of {name} are not closed")
            kind, text_, _ = tokens[i]
            i += 1
            if kind == "open":
                depth += 1
                args.append(("unquoted", "("))
            elif kind == "close":
                if depth == 0:
                    break
                depth -= 1
                args.append(("unquoted", ")"))
            elif kind == "quoted":
                args.append(("quoted", text_[1:-1]))
            elif kind == "bracket":
                opening = text_.index("[", 1) + 1
                body = text_[opening:len(text_) - opening]
                args.append(("bracket", body[1:] if body.startswith("\n") else body))
            else:
                args.append(("unquoted", text_))
        result.append((name.lower(), args, line))
    return result


class Evaluator:
    """Runs the commands of one CMake file as far as the sources they name depend on them."""

    # Deeper calls of functions than this are taken for a function that calls itself for ever.
    MAX_CALL_DEPTH = 100

    def __init__(self, where, directory):
        self.where = where
        self.directory = directory
        self.functions = {}  # by lower-case name: (parameter names, body)
        self.depth = 0  # of the function calls being run
        self.sources = []  # every source argument of a target command, as written
        self.test_args = []  # every argument of add_test()

    def arguments(self, args, scope):
        """The evaluated arguments: unquoted ones divided at unescaped semicolons."""
        values = []
        for kind, text in args:
            if kind == "bracket":
                values.append(text)
            elif kind == "quoted":
                values.append(evaluate_text(text, scope))
            else:
                values.extend(split_list(evaluate_text(text, scope)))
        return values

    def run(self, cmds, scope):
        i = 0
        while i < len(cmds):
            name, args, _ = cmds[i]
            if name in ("function", "macro", "foreach"):
                end = self.block_end(cmds, i)
                body = cmds[i + 1:end]
                if name == "foreach":
                    self.foreach(self.arguments(args, scope), body, scope)
                else:
                    header = self.arguments(args, scope)
                    if header:
                        self.functions[header[0].lower()] = (header[1:], body)
                i = end + 1
                continue
            self.command(name, self.arguments(args, scope), scope)
            i += 1

    def foreach(self, header, body, scope):
        if not header:
            return
        var, items = header[0], header[1:]
        if items[:1] == ["RANGE"]:
            return  # numbers, never sources
        if items[:1] == ["IN"]:
            values, mode = [], None
            for item in items[1:]:
                if item in ("LISTS", "ITEMS"):
                    mode = item
                elif mode == "LISTS":
                    values.extend(split_list(scope.get(item, "")))
                elif mode == "ITEMS":
                    values.append(item)
            items = values
        for item in items:
            scope[var] = item
            self.run(body, scope)

    def command(self, name, args, scope):
        if name == "set" and args:
            values = [a for a in args[1:] if a != "PARENT_SCOPE"]
            if "CACHE" in values:
                values = values[:values.index("CACHE")]
            scope[args[0]] = ";".join(values)
        elif name == "list" and len(args) >= 2 and args[0] == "APPEND":
            scope[args[1]] = ";".join(split_list(scope.get(args[1], "")) + args[2:])
        elif name == "cmake_parse_arguments":
            parse_arguments(args, scope)
        elif name in TARGET_KEYWORDS:
            self.sources.extend(a for a in args[1:] if a not in TARGET_KEYWORDS[name])
        elif name == "add_test":
            self.test_args.extend(args)
        elif name in self.functions:
            params, body = self.functions[name]
            inner = dict(scope)
            for k, param in enumerate(params):
                inner[param] = args[k] if k < len(args) else ""
            inner["ARGC"] = str(len(args))
            inner["ARGV"] = ";".join(args)
            inner["ARGN"] = ";".join(args[len(params):])
            for k, arg in enumerate(args):
                inner[f"ARGV{k}"] = arg
            if self.depth >= self.MAX_CALL_DEPTH:
                raise CMakeError(f"{self.where}: {name}() calls itself without end")
            self.depth += 1
            self.run(body, inner)
            self.depth -= 1

    def block_end(self, cmds, start):
        """The index of the command that closes the block opened at `start`."""
        opener = cmds[start][0]
        closer = "end" + opener
        depth = 0
        for i in range(start, len(cmds)):
            if cmds[i][0] == opener:
                depth += 1
            elif cmds[i][0] == closer:
                depth -= 1
                if depth == 0:
                    return i
        raise CMakeError(f"{self.where}:{cmds[start][2]}: {opener}() has no {closer}()")

    def listed_paths(self):
        """The sources, as paths relative to the source root (others stay absolute)."""
        paths = set()
        for source in self.sources:
            path = normalise(pathlib.PurePosixPath(ROOT, self.directory, source))
            paths.add(path.removeprefix(ROOT + "/"))
        return paths


def normalise(path):
    parts = []
    for part in pathlib.PurePosixPath(path).parts:
        if part == ".." and parts and parts[-1] not in ("..", "/"):
            parts.pop()
        elif part != ".":
            parts.append(part)
    return pathlib.PurePosixPath(*parts).as_posix() if parts else "."


def evaluate_text(text, scope):
    """`text` with its escape sequences and variable references replaced, in one pass as CMake
    does: a variable's value goes in as it is. A reference may name its variable with another
    (${a_${b}}); an unknown variable, or a reference that is not closed, stays as written."""

    def scan(i, in_reference):
        out = []
        while i < len(text):
            if text.startswith("${", i):
                name, i, closed = scan(i + 2, True)
                if not closed:
                    return "".join(out) + "${" + name, i, False
                out.append(scope.get(name, "${" + name + "}"))
            elif in_reference and text[i] == "}":
                return "".join(out), i + 1, True
            elif text[i] == "\\" and i + 1 < len(text):
                out.append(ESCAPES.get(text[i + 1], text[i + 1]))
                i += 2
            else:
                out.append(text[i])
                i += 1
        return "".join(out), i, not in_reference

    return scan(0, False)[0]


def split_list(text):
    """A CMake list's elements: divided at semicolons not escaped, empty elements dropped."""
    return [item.replace("\\;", ";") for item in re.split(r"(?<!\\);", text) if item != ""]


def parse_arguments(args, scope):
    """cmake_parse_arguments(): both its plain form and PARSE_ARGV."""
    if args[:1] == ["PARSE_ARGV"]:
        if len(args) < 6:
            return
        if not args[1].isdigit():
            return
        first, prefix, options, single, multi = int(args[1]), args[2], args[3], args[4], args[5]
        count = int(scope.get("ARGC", "0"))
        values = [scope.get(f"ARGV{k}", "") for k in range(first, count)]
    else:
        if len(args) < 4:
            return
        prefix, options, single, multi = args[0], args[1], args[2], args[3]
        values = args[4:]
    options, single, multi = split_list(options), split_list(single), split_list(multi)
    found = {key: [] for key in single + multi}
    flags = set()
    current = None
    for value in values:
        if value in options:
            flags.add(value)
            current = None
        elif value in single or value in multi:
            current = value
        elif current is not None:
            found[current].append(value)
            if current in single:
                current = None
    for option in options:
        scope[f"{prefix}_{option}"] = "TRUE" if option in flags else "FALSE"
    for key, items in found.items():
        scope[f"{prefix}_{key}"] = ";".join(items)


def evaluate(text, where, directory):
    """The evaluator after running the CMake file `text` that lies in `directory`."""
    evaluator = Evaluator(where, directory)
    here = f"{ROOT}/{directory}"
    scope = {"CMAKE_CURRENT_SOURCE_DIR": here, "CMAKE_CURRENT_LIST_DIR": here,
             "PROJECT_SOURCE_DIR": ROOT, "CMAKE_SOURCE_DIR": ROOT}
    evaluator.run(commands(text, where), scope)
    return evaluator


def unlisted(root):
    for pattern, cmake, kind in RULES:
        directory = (root / cmake).parent.relative_to(root).as_posix()
        try:
            text = (root / cmake).read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError) as error:
            yield f"{cmake}: cannot be read: {error}"
            continue
        try:
            evaluator = evaluate(text, cmake, directory)
        except CMakeError as error:
            yield str(error)
            continue
        listed = evaluator.listed_paths() if kind == "source" else set(evaluator.test_args)
        for file in sorted(root.glob(pattern)):
            relative = file.relative_to(root).as_posix()
            name = relative if kind == "source" else file.stem
            if name not in listed:
                yield f"{relative}: not named in {cmake}"


# What the evaluator makes of small CMake files: (text, the sources it reads, relative to "d").
SELF_TESTS = [
    ("add_library(lib STATIC A.cpp B.cpp)", {"d/A.cpp", "d/B.cpp"}),
    ("# add_library(lib STATIC A.cpp)\nadd_library(lib STATIC B.cpp) # C.cpp", {"d/B.cpp"}),
    ("#[[ add_executable(x A.cpp) ]]\n#[==[ B.cpp ]==]add_executable(x C.cpp)", {"d/C.cpp"}),
    ('add_executable(x "A b.cpp" [[C.cpp]] "#D.cpp")', {"d/A b.cpp", "d/C.cpp", "d/#D.cpp"}),
    ("set(s A.cpp B.cpp)\nadd_library(l ${s})\nset(t C.cpp)", {"d/A.cpp", "d/B.cpp"}),
    ("set(s A.cpp)\nlist(APPEND s B.cpp)\nadd_library(l ${s})", {"d/A.cpp", "d/B.cpp"}),
    ("foreach(src A.cpp B.cpp)\nadd_executable(${name} ${src})\nendforeach()",
     {"d/A.cpp", "d/B.cpp"}),
    ("set(s A.cpp)\nforeach(x IN LISTS s ITEMS B.cpp)\nadd_executable(e ${x})\nendforeach()",
     {"d/A.cpp", "d/B.cpp"}),
    ("add_library(l OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/A.cpp ../B.cpp)\n"
     "target_sources(l PRIVATE C.cpp)", {"d/A.cpp", "B.cpp", "d/C.cpp"}),
    ("function(bin name)\n"
     '  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS;SOURCES")\n'
     "  add_executable(${name} ${arg_SOURCES})\n"
     "endfunction()\n"
     "bin(t LIBS A.cpp SOURCES B/C.cpp D.cpp)", {"d/B/C.cpp", "d/D.cpp"}),
    ("function(unused)\nadd_executable(x A.cpp)\nendfunction()", set()),
]

SELF_TEST_ERRORS = [
    "add_library(lib A.cpp",
    'add_library(lib "A.cpp)',
    "A.cpp",
    "foreach(x A.cpp)\nadd_executable(x ${x})",
    "function(f)\nf()\nendfunction()\nf()",
]


def self_test():
    failures = []
    for text, expected in SELF_TESTS:
        try:
            got = evaluate(text, "test", "d").listed_paths()
        except CMakeError as error:
            got = f"error {error}"
        if got != expected:
            failures.append(f"{text!r}: read {got}, expected {expected}")
    for text in SELF_TEST_ERRORS:
        try:
            evaluate(text, "test", "d")
            failures.append(f"{text!r}: read without an error")
        except CMakeError:
            pass
    for line in failures:
        print(line)
    if failures:
        return 1
    print("the checker reads every sample list as expected")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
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
