#!/usr/bin/env bash
# pos_engine_test.sh TEST: runs the POS engine tests, then, as a new program
# run on the same folders, the test that reads back what the first run saved.
set -euo pipefail
"$1" --gtest_filter='-PosEngineAfterRestart.*'
"$1" --gtest_filter='PosEngineAfterRestart.*'
