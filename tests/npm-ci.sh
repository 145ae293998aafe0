#!/usr/bin/env bash
# Installs the pinned node packages of SOURCE_DIR into DIR (package.json,
# package-lock.json and SOURCE_DIR's scripts copied there, then `npm ci`), once
# per lock file. Exit 77 when node or npm is missing (scripts/deps --test
# installs them); any npm failure is an error and its output is shown.
#   tests/npm-ci.sh DIR SOURCE_DIR
set -euo pipefail
dir="$1"
source="$(cd "$2" && pwd)"
for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/deps --test installs nodejs and npm)"
    exit 77
  fi
done
mkdir -p "$dir"
# Test programs sharing one install may set it up at the same time.
if command -v flock >/dev/null 2>&1; then
  exec 9>"$dir/.npm-ci.lock"
  flock 9
fi
cp "$source"/package.json "$source"/package-lock.json "$source"/*.mjs "$dir"/
stamp="$dir/node_modules/.kivo-lock"
if [ -f "$stamp" ] && cmp -s "$stamp" "$source/package-lock.json"; then
  exit 0
fi
if ! log="$(cd "$dir" && npm ci --no-audit --no-fund 2>&1)"; then
  echo "$log"
  echo "npm ci failed in $dir (it needs the network the first time)"
  exit 1
fi
cp "$source/package-lock.json" "$stamp"
