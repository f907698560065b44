#!/usr/bin/env bash
# Checks the CI rule for skips: by hand a skip stays a skip; under CI=true it
# fails, naming the test and its reason. Both for GoogleTest programs and for
# the shell wrappers (skip.sh).
#   skip_rule_check.sh PROBE    PROBE: a GoogleTest program with one skip
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
probe=$1
failures=0

# expect <what> <ci> <status> <text> command...
expect() {
  local what=$1 ci=$2 want=$3 text=$4; shift 4
  local out status
  out=$(env CI="$ci" "$@" 2>&1); status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL $what (CI=$ci): status $status, expected $want"; echo "$out"; failures=$((failures + 1))
  elif [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $what (CI=$ci): no \"$text\" in:"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok   $what (CI=$ci)"
  fi
}

wrapper=(bash -c '. "$1/skip.sh"; skip_test "needs a thing" --net -- env A=1 /x/y/some_test --flag' _ "$here")

expect "gtest skip" "" 0 "" "$probe"
expect "gtest skip" false 0 "" "$probe"
expect "gtest skip" true 1 "skipped under CI, where a skip fails: Probe.Skips: the probe's reason" "$probe"
expect "gtest pass" true 0 "" "$probe" --gtest_filter=Probe.Passes
expect "wrapper skip" "" 77 "skipped: some_test: needs a thing" "${wrapper[@]}"
expect "wrapper skip" true 1 "not run under CI, where a skip fails: some_test: needs a thing" "${wrapper[@]}"
[ "$failures" = 0 ]
