#!/bin/sh
# Installs the pinned outside importer into the build folder given as $1
# (idempotent: nothing happens when that version is already there). Exit 0
# when it is ready, non-zero when node or npm is missing or the install failed.
set -e
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
command -v node >/dev/null 2>&1 || { echo "node is missing" >&2; exit 2; }
mkdir -p "$dir"
cp "$here/package.json" "$here/package-lock.json" "$here/counts.mjs" "$dir/"
if [ -f "$dir/node_modules/@coderline/alphatab/package.json" ] &&
   cmp -s "$here/package-lock.json" "$dir/.installed-lock"; then
    exit 0
fi
command -v npm >/dev/null 2>&1 || { echo "npm is missing" >&2; exit 2; }
(cd "$dir" && npm ci --no-audit --no-fund --silent >/dev/null)
cp "$here/package-lock.json" "$dir/.installed-lock"
