#!/usr/bin/env bash
# Runs the printer approvals page's unit and browser tests from the repository root.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -d node_modules/vitest ] || [ ! -d node_modules/playwright-core ]; then
  echo "printers tests: node_modules is missing; run ./dev setup" >&2
  exit 1
fi
exec node node_modules/vitest/vitest.mjs run --config tests/printers/vitest.config.mjs
