#!/usr/bin/env bash
# Installs the PDF export's typesetter and fonts (third_party/typesetter) from the npm registry, exactly
# as its package-lock.json pins them, with install scripts off. Nothing happens when node_modules is
# newer than the package files. The build checks the files against their sha256 before it uses them.
set -euo pipefail
dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../third_party/typesetter" && pwd)"
installed="$dir/node_modules/.package-lock.json"
if [ -f "$installed" ] && [ "$installed" -nt "$dir/package.json" ] && [ "$installed" -nt "$dir/package-lock.json" ]; then
  exit 0
fi
echo "install-typesetter: npm ci in $dir"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
touch "$installed"
