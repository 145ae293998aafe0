#!/usr/bin/env bash
# Installs the pinned outside score importer (and counts.mjs) into DIR, once
# per lock file (see tests/npm-ci.sh). Exit 0 when it is ready, 77 when node
# or npm is missing, 1 when the install failed.
#   tests/compare/alphatab/setup.sh DIR
here="$(cd "$(dirname "$0")" && pwd)"
exec bash "$here/../../npm-ci.sh" "$1" "$here"
