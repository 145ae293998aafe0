#!/usr/bin/env python3
"""Fails when a core folder includes a folder above it.

Each folder has a rank; a file may include only folders of a lower rank or its
own. A folder missing from the table is an error too, so a new folder gets a
place in the layering when it is made.
"""
import pathlib
import re
import sys

RANKS = {
    "base": 0,
    "l10n": 1,
    "app": 2,
    "io": 2,
    "read": 3,
    "score": 3,
    "model": 4,
    "net": 5,
    "io/song": 5,
    "edit": 6,
    "smart": 7,
    "analysis": 7,
    # Importers of other programs' song files build through the fretting solver
    # and the default mixes of the edit layer, so they sit above it.
    "io/import": 7,
    # Sound: the DSP kit sits low enough that hearing a recording (analysis)
    # can use its FFT; the tables every instrument and effect meets sit in
    # core/audio itself; instruments and effects never include each other and
    # reach the engine only through those tables; the engine plays them all.
    "audio/dsp": 3.5,
    "audio": 8,
    "audio/instruments": 8.5,
    "audio/effects": 8.5,
    "audio/engine": 8.8,
    # The assistant: its texts, then the ops that read and write them, the
    # per-song session, proposals and their ledger, the compose tools, the
    # references (whose readers name keys and degrees as the compose tools do),
    # and the MCP tools over all of them.
    "agent/text": 9,
    "agent/ops": 9.1,
    "agent/session": 9.2,
    "agent/proposals": 9.3,
    "agent/compose": 9.5,
    "agent/references": 9.55,
    "agent/mcp": 9.6,
    "api": 10,
}

# Sub-folders that are layers of their own (the song file sits above the
# model although it lives beside the JSON and ZIP readers; the importers of
# other programs' files sit above the edit layer; the assistant's and the
# sound's families each rank on their own). A file directly in core/agent has
# no rank: it belongs in one of the families.
SUBLAYERS = {"io/song", "io/import", "audio/dsp", "audio/engine", "audio/instruments",
             "audio/effects", "agent/text", "agent/ops", "agent/session", "agent/proposals",
             "agent/references", "agent/compose", "agent/mcp"}


def layer_of(parts):
    if len(parts) >= 2 and f"{parts[0]}/{parts[1]}" in SUBLAYERS:
        return f"{parts[0]}/{parts[1]}"
    return parts[0]

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "core"
include = re.compile(r'^\s*#\s*include\s+"core/([a-z0-9_/]+)/[^/"]+"')
problems = []
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    layer = layer_of(path.relative_to(root).parts)
    if layer not in RANKS:
        problems.append(f"{path}: folder core/{layer} has no rank in check_layers.py")
        continue
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = include.match(line)
        if not m:
            continue
        target = layer_of(m.group(1).split("/"))
        if target == layer:
            continue
        if target not in RANKS:
            problems.append(f"{path}:{number}: includes core/{target}, which has no rank")
        elif RANKS[target] >= RANKS[layer]:
            problems.append(f"{path}:{number}: core/{layer} may not include core/{target}")
# The programs reach the core only through the folders ARCHITECTURE.md names
# for each: kivo-mcp through the C API, the MCP session and the assistant's
# song state (file mode keeps its checkpoints as places in the song's undo
# history), the plugin scanner through the JSON writer and the allocator.
TOOLS = {
    "mcp": {"api", "agent/mcp", "agent/session", "agent/proposals", "edit", "model", "app", "io", "base"},
    "plugin-scan": {"io", "base"},
}
tools = root.parent / "tools"
for path in sorted(tools.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    program = path.relative_to(tools).parts[0]
    if program not in TOOLS:
        problems.append(f"{path}: program tools/{program} has no entry in check_layers.py")
        continue
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = include.match(line)
        if m and layer_of(m.group(1).split("/")) not in TOOLS[program]:
            problems.append(f"{path}:{number}: tools/{program} may not include core/{m.group(1)}")
for p in problems:
    print(p)
print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
sys.exit(1 if problems else 0)
