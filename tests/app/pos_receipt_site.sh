#!/usr/bin/env bash
# pos_receipt_site.sh OUT: the program's web assets (dist) with the POS page
# replaced by the receipt engine test's own build of it, in OUT.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
[ -f "$root/dist/index.html" ] || { echo "pos_receipt_site: build the web assets first (dist)" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
cp -R "$root/dist/." "$out/"
rm -rf "$out/pos"
cd "$root/pos/web"
npx vite build --config tests/engine/vite.config.js --outDir "$out/pos"
