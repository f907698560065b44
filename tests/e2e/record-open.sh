#!/usr/bin/env bash
# Stands in for the desktop's browser, mail and telephone programs: appends
# each address it is handed, one a line, to $TAV_E2E_OPENED, and starts nothing.
set -eu
for address in "$@"; do
  printf '%s\n' "$address" >>"${TAV_E2E_OPENED:?}"
done
