#!/usr/bin/env bash
# scripts/run as an AI app starts it: only JSON-RPC lines may reach standard
# output, whatever the set-up prints. The script is run from a scratch copy of
# the tree whose set-up steps (scripts/deps, cmake) are stand-ins that print
# what the real ones print to standard output, with the built kivo-mcp in the
# place of the release build, so no install or build happens here.
#   tests/mcp/run-script.sh SOURCE_DIR KIVO_MCP SCRATCH_DIR
set -euo pipefail
source="$1"
program="$2"
scratch="$3"
rm -rf "$scratch"
mkdir -p "$scratch/tree/scripts" "$scratch/tree/build/release/tools/mcp" "$scratch/bin" "$scratch/work"
cp "$source/scripts/run" "$scratch/tree/scripts/run"
cat >"$scratch/tree/scripts/deps" <<'DEPS'
#!/usr/bin/env bash
echo "Reading package lists... Done"
echo "Setting up cmake (3.25.1-1) ..."
DEPS
cat >"$scratch/bin/cmake" <<'CMAKE'
#!/usr/bin/env bash
if [ "$1" = "--build" ]; then
  echo "[1/2] Building CXX object tools/mcp/CMakeFiles/kivo-mcp.dir/Main.cpp.o"
  echo "[2/2] Linking CXX executable tools/mcp/kivo-mcp"
else
  echo "-- Configuring done"
  echo "-- Build files have been written to: $4"
fi
CMAKE
chmod +x "$scratch/tree/scripts/deps" "$scratch/bin/cmake"
ln -s "$program" "$scratch/tree/build/release/tools/mcp/kivo-mcp"

input='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}}
{"jsonrpc":"2.0","method":"notifications/initialized"}
{"jsonrpc":"2.0","id":2,"method":"ping"}'
cd "$scratch/work"
code=0
printf '%s\n' "$input" | PATH="$scratch/bin:$PATH" "$scratch/tree/scripts/run" song.kivo \
  >"$scratch/out" 2>"$scratch/err" || code=$?

failed=0
if [ "$code" -ne 0 ]; then
  echo "scripts/run ended with $code"
  failed=1
fi
# Every line of standard output is one JSON-RPC answer, one per request.
if ! python3 - "$scratch/out" <<'CHECK'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
if lines[-1] != "":
    sys.exit("standard output does not end with a line feed")
ids = []
for line in lines[:-1]:
    try:
        answer = json.loads(line)
    except ValueError:
        sys.exit("not a JSON-RPC line on standard output: " + line)
    if not isinstance(answer, dict) or answer.get("jsonrpc") != "2.0":
        sys.exit("not a JSON-RPC answer on standard output: " + line)
    ids.append(answer.get("id"))
if ids != [1, 2]:
    sys.exit("answers to %r, expected [1, 2]" % ids)
CHECK
then
  failed=1
fi
# The set-up's lines are kept, on standard error.
for expected in "Reading package lists... Done" "-- Configuring done" "[2/2] Linking CXX executable tools/mcp/kivo-mcp" \
                "song.kivo is missing: making a new song there"; do
  if ! grep -qF -- "$expected" "$scratch/err"; then
    echo "standard error lacks: $expected"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "--- standard output"; cat "$scratch/out"
  echo "--- standard error"; cat "$scratch/err"
  exit 1
fi
[ -s "$scratch/work/song.kivo" ] || { echo "no song made"; exit 1; }
echo "scripts/run: only JSON-RPC lines on standard output"
