#!/usr/bin/env bash
# Installs the PDF export's typesetter and fonts (third_party/typesetter) from the npm registry, exactly
# as its package-lock.json pins them, with install scripts off.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
bash "$here/install-npm-folder.sh" "$here/../third_party/typesetter" install-typesetter
