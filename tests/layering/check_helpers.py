#!/usr/bin/env python3
"""Fails when a core file outside core/base defines its own copy of a helper
that core/base offers.

The small text and number helpers (character classes, prefixes, case, UTF-8
writing, decimal reading, floor division, refusal sentences) live once in
core/base; a file that needs one includes it instead of writing it again. A
name in the list below that core/base no longer defines is an error too, so
the list follows what core/base offers.
"""
import pathlib
import re
import sys

# Helper name -> the core/base header that offers it.
HELPERS = {
    "isDigit": "TextScan.h",
    "isWhiteSpace": "TextScan.h",
    "isSpaceOrTab": "TextScan.h",
    "isSpaceTabOrReturn": "TextScan.h",
    "allDigits": "TextScan.h",
    "skipSpaces": "TextScan.h",
    "startsWith": "TextScan.h",
    "sameText": "TextScan.h",
    "lowerAscii": "TextScan.h",
    "lowerAsciiText": "TextScan.h",
    "putUtf8": "Utf8.h",
    "readNumber": "Decimal.h",
    "floorDiv": "FloorMath.h",
    "floorMod": "FloorMath.h",
    "mod12": "FloorMath.h",
    "failf": "Sentences.h",
    "plural": "Sentences.h",
    "kDot": "Sentences.h",
    "copyCut": "Text.h",
    "utf8Cut": "Text.h",
    "formatError": "Text.h",
    "failWith": "Text.h",
}
# Names the same helpers went by before they were gathered; a file defining
# one of these has written a copy again under its old name.
OLD_NAMES = {"asciiLower": "lowerAscii", "floorMod12": "mod12"}

names = "|".join(sorted(list(HELPERS) + list(OLD_NAMES)))
# A definition or declaration at file scope: a type at the start of the line,
# then the name and its parameters; or a constant given its value.
function = re.compile(r"^(?!return\b|else\b|if\b|case\b)(?:[A-Za-z_][\w:<>,]*[\s\*&]+)+(" + names + r")\s*\(")
constant = re.compile(r"^(?:static\s+|inline\s+)*(?:constexpr|const)\b[^=;(]*?\b(" + names + r")\s*(?:\[\s*\])?\s*=")

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "core"
base = root / "base"
problems = []
offered = set()
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    inside_base = base in path.parents
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = function.match(line) or constant.match(line)
        if not m:
            continue
        name = m.group(1)
        if inside_base:
            offered.add(name)
        elif name in OLD_NAMES:
            problems.append(f"{path}:{number}: defines {name}; use {OLD_NAMES[name]} from core/base")
        else:
            problems.append(f"{path}:{number}: defines its own {name}; include core/base/{HELPERS[name]}")
for name, header in HELPERS.items():
    if name not in offered:
        problems.append(f"core/base/{header}: no longer defines {name}; take it off check_helpers.py's list")
for p in problems:
    print(p)
print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
sys.exit(1 if problems else 0)
