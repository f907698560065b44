#!/usr/bin/env bash
# Runs the POS page's browser tests against the built dist/pos.
set -euo pipefail
cd "$(dirname "$0")/../../pos/web"
if [ ! -d node_modules/vitest ] || [ ! -d node_modules/playwright-core ]; then
  echo "POS page tests: pos/web/node_modules is missing; run ./dev setup" >&2
  exit 1
fi
if [ ! -f ../../dist/pos/index.html ]; then
  echo "POS page tests: dist/pos is not built; run ./dev build" >&2
  exit 1
fi
exec node node_modules/vitest/vitest.mjs run --config vitest.browser.config.js
