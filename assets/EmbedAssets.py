#!/usr/bin/env python3
"""Turns the front-end files and our own page texts into a C++ source of text constants.

Usage:
  EmbedAssets.py check ROOT
  EmbedAssets.py generate ROOT ICON OUTPUT

ROOT is the source tree: package-lock.json, node_modules/ and assets/. "check" only verifies that
the npm packages the lock file pins are installed at their pinned versions; "generate" does the
same check and then writes OUTPUT, defining every constant that assets/Assets.h declares.

The three front-end files are embedded as published, except that jQuery loses its trailing
source-map comment line and the stylesheet loses its "@import" rule (a web font) and its
"@font-face" rule (the icon font), so that a page loads nothing besides what the server holds;
the stylesheet's last line is then ended with a line feed.
"""
import base64
import json
import os
import re
import sys

# npm package -> the file of it that is embedded.
PACKAGES = {
    "jquery": "dist/jquery.min.js",
    "bootstrap": "dist/js/bootstrap.min.js",
    "bootswatch": "darkly/bootstrap.min.css",
}

# Constant name -> our own text file in assets/.
OWN_TEXTS = {
    "pageHead": "PageHead.html",
    "pageBodyStart": "PageBodyStart.html",
    "pageScripts": "PageScripts.html",
    "pageFooter": "PageFooter.html",
    "clientBody": "ClientBody.html",
    "defaultMap": "DefaultMap.txt",
}

ICON_PLACEHOLDER = b"@ICON@"
FIX_HINT = "run `npm ci` in the source tree (or `make build`, which does it)"


def fail(message):
    sys.exit("EmbedAssets: " + message)


def check_packages(root):
    """Stops with a message unless every embedded package is installed at its pinned version."""
    lock_path = os.path.join(root, "package-lock.json")
    try:
        with open(lock_path, encoding="utf-8") as f:
            pinned = json.load(f)["packages"]
    except (OSError, ValueError, KeyError) as e:
        fail(f"cannot read the pinned versions from {lock_path}: {e}")
    for name in PACKAGES:
        want = pinned.get("node_modules/" + name, {}).get("version")
        if want is None:
            fail(f"package-lock.json pins no version of {name}")
        manifest = os.path.join(root, "node_modules", name, "package.json")
        try:
            with open(manifest, encoding="utf-8") as f:
                have = json.load(f).get("version")
        except (OSError, ValueError):
            fail(f"the npm package {name} {want} is not installed; {FIX_HINT}")
        if have != want:
            fail(f"the npm package {name} is at {have}, but package-lock.json pins {want}; {FIX_HINT}")


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        fail(f"cannot read {path}: {e}; {FIX_HINT}")


def remove_one(text, pattern, what):
    found = re.findall(pattern, text)
    if len(found) != 1:
        fail(f"expected one {what} in the stylesheet, found {len(found)}")
    return re.sub(pattern, b"", text)


def jquery_text(raw):
    # The file ends with "//# sourceMappingURL=jquery.min.map" (no line feed after it).
    body, _, last = raw.rstrip(b"\n").rpartition(b"\n")
    if not last.startswith(b"//# sourceMappingURL="):
        fail("jquery.min.js does not end with its source-map comment")
    return body + b"\n"


def stylesheet_text(raw):
    text = remove_one(raw, rb"@import\s+url\([^)]*\)\s*;", "@import rule")
    text = remove_one(text, rb"@font-face\s*\{[^}]*\}", "@font-face rule")
    for left in (b"@import", b"url(", b"@font-face"):
        if left in text:
            fail(f"the stylesheet still holds {left.decode()}")
    if not text.endswith(b"\n"):
        text += b"\n"
    return text


def front_end_texts(root):
    modules = os.path.join(root, "node_modules")
    raw = {name: read_bytes(os.path.join(modules, name, path)) for name, path in PACKAGES.items()}
    texts = {
        "jqueryScript": jquery_text(raw["jquery"]),
        "bootstrapScript": raw["bootstrap"],
        "themeStylesheet": stylesheet_text(raw["bootswatch"]),
    }
    for name, text in texts.items():
        if any(b == 0 or b > 0x7F for b in text):
            fail(f"{name} is not plain ASCII text")
    return texts


def own_texts(root, icon_path):
    assets = os.path.join(root, "assets")
    texts = {name: read_bytes(os.path.join(assets, file)) for name, file in OWN_TEXTS.items()}
    icon = base64.b64encode(read_bytes(icon_path))
    if texts["pageHead"].count(ICON_PLACEHOLDER) != 1:
        fail("PageHead.html must hold the icon placeholder exactly once")
    texts["pageHead"] = texts["pageHead"].replace(ICON_PLACEHOLDER, icon)
    for name, text in texts.items():
        try:
            text.decode("utf-8")
        except UnicodeDecodeError:
            fail(f"{OWN_TEXTS[name]} is not UTF-8")
        if b"\r" in text:
            fail(f"{OWN_TEXTS[name]} holds a carriage return")
    return texts


def cxx_literal(data):
    """A C++ string literal of the bytes, split after every line feed into adjacent literals."""
    pieces = ['"']
    for byte in data:
        c = chr(byte)
        if c == "\n":
            pieces.append('\\n"\n    "')
        elif c in '"\\':
            pieces.append("\\" + c)
        elif c == "?":
            pieces.append("\\?")  # no trigraph or "??" surprises
        elif 0x20 <= byte < 0x7F:
            pieces.append(c)
        else:
            pieces.append(f"\\{byte:03o}")
    pieces.append('"')
    return "".join(pieces)


def generate(root, icon_path, output):
    check_packages(root)
    texts = {**front_end_texts(root), **own_texts(root, icon_path)}
    lines = [
        "// Generated by assets/EmbedAssets.py from assets/ and the pinned npm packages. Do not edit.",
        '#include "assets/Assets.h"',
        "",
        "namespace kelvaro {",
        "namespace {",
    ]
    for name, data in texts.items():
        lines.append(f"constexpr char {name}Data[] =\n    {cxx_literal(data)};")
    lines.append("}  // namespace")
    lines.append("")
    for name in texts:
        lines.append(f"constinit const std::string_view {name}{{{name}Data, sizeof {name}Data - 1}};")
    lines.append("")
    lines.append("}  // namespace kelvaro")
    content = "\n".join(lines) + "\n"
    temp = output + ".tmp"
    with open(temp, "w", encoding="ascii") as f:
        f.write(content)
    os.replace(temp, output)


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "check":
        check_packages(args[1])
    elif len(args) == 4 and args[0] == "generate":
        generate(args[1], args[2], args[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
