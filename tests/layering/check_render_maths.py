#!/usr/bin/env python3
"""Fails when code on the render path calls the maths library's
transcendental functions.

A render must give the same bits on every machine, and the maths library
picks its code by processor features, so its sine or exponential may differ
in the last bit from one machine to another. Everything in core/audio
computes with dsp/Approx.h instead (square roots, which every IEEE machine
rounds alike, stay). Readers of files that never sound, and third-party
adapters, are left out by name.
"""
import pathlib
import re
import sys

EXEMPT = {
    "effects/NamReader.cpp",  # reads model files; nothing here sounds
    "instruments/StbVorbis.cpp",  # the third-party decoder's adapter
}
NAMES = ("sin|cos|tan|asin|acos|atan|atan2|sinh|cosh|tanh|asinh|acosh|atanh|exp|exp2|expm1|log|log10|log2|log1p|"
         "pow|cbrt|hypot|erf|erfc|tgamma|lgamma")
call = re.compile(r"(?:\bstd::(?:" + NAMES + r")|(?<![\w:.>])(?:" + NAMES + r")f?)\s*\(")

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "core" / "audio"
problems = []
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp") or path.name == "Approx.h":
        continue
    if path.relative_to(root).as_posix() in EXEMPT:
        continue
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        code = line.split("//", 1)[0]
        if call.search(code):
            problems.append(f"{path}:{number}: calls the maths library; use core/audio/dsp/Approx.h: {line.strip()}")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
