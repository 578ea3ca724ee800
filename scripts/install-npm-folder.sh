#!/usr/bin/env bash
# install-npm-folder.sh <folder> <label>: installs a third_party folder's npm packages exactly as its
# package-lock.json pins them, with install scripts off. Nothing happens when node_modules is newer than
# the package files. The build checks the files it takes against their sha256 before it uses them.
set -euo pipefail
dir="$(cd "$1" && pwd)"
installed="$dir/node_modules/.package-lock.json"
if [ -f "$installed" ] && [ "$installed" -nt "$dir/package.json" ] && [ "$installed" -nt "$dir/package-lock.json" ]; then
  exit 0
fi
echo "$2: npm ci in $dir"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
touch "$installed"
