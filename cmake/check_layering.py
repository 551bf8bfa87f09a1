#!/usr/bin/env python3
"""Fails when a lower layer of the tree includes a higher one.

Layers, lowest first: platform/ <- archive/ <- unzip/ <- components/ <- app/, tools/. Every .h and
.cpp under a layer's folder is read; an #include "<folder>/..." of a higher layer is a violation.
Within platform/, only platform/ui/ includes platform/ui/ (the window layer sits on the platform,
never under it). The portable code (platform/ outside its ui/, win32/ and posix/ folders, archive/,
unzip/, components/) also includes no backend header and never tests _WIN32: host-dependent code
lives in the platform's backends.

    check_layering.py <tree root>

Prints one line per violation, "<file>:<line>: <rule>", and exits 1 when there is any.
"""
import pathlib
import re
import sys

ORDER = ["platform", "archive", "unzip", "components"]
TOP = ["app", "tools"]
BACKENDS = ["platform/ui/", "platform/win32/", "platform/posix/"]
PORTABLE = ["archive", "unzip", "components"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
DIRECTIVE = re.compile(r"^\s*#")
WIN32 = re.compile(r"\b_WIN32\b")


def higher_layers(layer):
    return ORDER[ORDER.index(layer) + 1:] + TOP


def is_portable(relative):
    parts = relative.parts
    if parts[0] in PORTABLE:
        return True
    return parts[0] == "platform" and len(parts) == 2  # platform/<file>, not its backend folders


def check_file(root, path):
    relative = path.relative_to(root)
    layer = relative.parts[0]
    portable = is_portable(relative)
    forbidden = [f"{name}/" for name in higher_layers(layer)]
    if portable:
        forbidden += BACKENDS
    elif layer == "platform" and relative.parts[1] != "ui":
        forbidden.append("platform/ui/")
    found = []
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if match:
            header = match.group(1)
            for prefix in forbidden:
                if not header.startswith(prefix):
                    continue
                if prefix.rstrip("/") in ORDER + TOP:
                    rule = f"{layer}/ includes a higher layer, {prefix}"
                elif portable:
                    rule = "portable code includes a backend header"
                else:
                    rule = "platform/ outside ui/ includes the window layer"
                found.append(f'{relative.as_posix()}:{number}: {rule}: "{header}"')
        elif portable and DIRECTIVE.match(line) and WIN32.search(line):
            found.append(f"{relative.as_posix()}:{number}: portable {layer}/ code must not test _WIN32 "
                         "(host-dependent code belongs in the platform's backends)")
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1]).resolve()
    if not (root / "platform").is_dir():
        print(f"check_layering.py: {root} has no platform/ folder", file=sys.stderr)
        return 2
    violations = []
    files = 0
    for layer in ORDER:
        for path in sorted((root / layer).rglob("*")):
            if path.suffix in (".h", ".cpp") and path.is_file():
                files += 1
                violations += check_file(root, path)
    for line in violations:
        print(line)
    if violations:
        print(f"check_layering.py: {len(violations)} layering violation(s) in {files} files")
        return 1
    print(f"check_layering.py: {files} files, layering holds")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
