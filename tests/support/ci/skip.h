#pragma once
// For a test program that cannot run here at all (before any test starts):
// prints `reason` and answers the exit status, 77 (skipped) by hand, or 1
// under CI (CI=true), where a skip fails.

#include <string_view>

namespace test_support {

[[nodiscard]] int skip_program(std::string_view reason);

}  // namespace test_support
