#!/usr/bin/env bash
# Installs the pinned alphaTab into DIR (package.json, package-lock.json and
# the scripts copied there, then `npm ci`), once per lock file. Exit 77 when
# node or npm is missing; any npm failure is an error and its output is shown.
#   tests/io/import/alphatab/setup.sh DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$1"
for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/deps --test installs nodejs and npm)"
    exit 77
  fi
done
mkdir -p "$dir"
cp "$here"/package.json "$here"/package-lock.json "$here"/*.mjs "$dir"/
stamp="$dir/node_modules/.kivo-lock"
if [ -f "$stamp" ] && cmp -s "$stamp" "$here/package-lock.json"; then
  exit 0
fi
if ! log="$(cd "$dir" && npm ci --no-audit --no-fund 2>&1)"; then
  echo "$log"
  echo "npm ci failed in $dir (it needs the network the first time)"
  exit 1
fi
cp "$here/package-lock.json" "$stamp"
