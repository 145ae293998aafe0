#!/usr/bin/env bash
# The SDK end-to-end check as ctest runs it: the SDK installed into DIR, then
# check.mjs run there against the built programs.
#   tests/mcp/sdk/run.sh DIR KIVO_MCP KIVO_SONG_FACTS
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh" "$1"
code=$?
[ "$code" -eq 0 ] || exit "$code"
cd "$1" && exec node check.mjs "$2" "$3"
