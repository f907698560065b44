// A program with one skipped test, for skip_rule_check.sh.
#include <gtest/gtest.h>

TEST(Probe, Passes) { SUCCEED(); }

TEST(Probe, Skips) { GTEST_SKIP() << "the probe's reason"; }
