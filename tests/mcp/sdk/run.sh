#!/usr/bin/env bash
# The SDK end-to-end check as ctest runs it: the SDK installed into DIR, then
# check.mjs run there against the built programs.
#   tests/mcp/sdk/run.sh DIR KIVO_MCP KIVO_SONG_FACTS
#   tests/mcp/sdk/run.sh DIR KIVO_MCP --link   (the app link: link.mjs)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# The outside corpora sit beside the repository; checks that read them skip where they are absent.
export KIVO_TESTDATA="${KIVO_TESTDATA:-$here/../../../../shared/testdata}"
"$here/setup.sh" "$1"
code=$?
[ "$code" -eq 0 ] || exit "$code"
if [ "${3:-}" = "--link" ]; then
  cd "$1" && exec node link.mjs "$2"
fi
cd "$1" && exec node check.mjs "$2" "$3"
