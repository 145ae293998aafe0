#!/usr/bin/env bash
# The MCP Inspector's command line lists kivo-mcp's tools, as a person
# checking a server would, and its schema check finds nothing to warn of.
#   tests/mcp/inspector/run.sh DIR KIVO_MCP
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh" "$1"
code=$?
[ "$code" -eq 0 ] || exit "$code"
cd "$1" && exec node check.mjs "$2"
