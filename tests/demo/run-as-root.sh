#!/usr/bin/env bash
# run-as-root.sh COMMAND...: runs COMMAND as root; skipped (77) where the
# test is not root, a failure under CI.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  # shellcheck source=../support/ci/skip.sh
  . "$(dirname "$0")/../support/ci/skip.sh"
  skip_test "it checks what root does in a user's folder, so it needs root" "$@"
fi
exec "$@"
