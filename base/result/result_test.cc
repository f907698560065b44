/*
 * Checks that Result tells success from failure and gives back what it was built from, with int,
 * string, move-only and void results.
 */
#include "base/result/result.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

Result<int> half(int n) {
  // For 3 the remainder is 1, giving "odd: 3"; 8 passes on and yields 4.
  if (n % 2 != 0) return unexpected("odd: " + std::to_string(n));
  return n / 2;
}

TEST(Result, ValueOrError) {
  const auto good = half(8);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 4);
  const auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "odd: 3");
}

TEST(Result, SameTypeForValueAndErrorStaysApart) {
  const Result<std::string> value(std::string("text"));
  const Result<std::string> error = unexpected(std::string("text"));
  EXPECT_TRUE(value.has_value());
  EXPECT_FALSE(error.has_value());
}

TEST(Result, MoveOnlyValues) {
  Result<std::unique_ptr<int>> made(std::make_unique<int>(7));
  ASSERT_TRUE(made);
  // The std::move selects the rvalue overload of value(); the lvalue ones return a reference, and
  // unique_ptr cannot be copied from it.
  std::unique_ptr<int> taken = std::move(made).value();
  EXPECT_EQ(*taken, 7);
}

TEST(Result, Void) {
  const Result<void> ok;
  EXPECT_TRUE(ok);
  const Result<void> failed = unexpected(std::string("no"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no");
}

}  // namespace
}  // namespace base
