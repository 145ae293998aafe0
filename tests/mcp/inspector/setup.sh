#!/usr/bin/env bash
# Installs the pinned MCP Inspector into DIR, once per lock file (see tests/npm-ci.sh).
#   tests/mcp/inspector/setup.sh DIR
here="$(cd "$(dirname "$0")" && pwd)"
exec bash "$here/../../npm-ci.sh" "$1" "$here"
