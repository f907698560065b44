// Under CI (CI=true) a skipped test fails its program, naming the test and
// the reason it gave: a CI run must not pass while tests that need root,
// namespaces or a display did not run. By hand a skip stays a skip.
//
// Linked whole into every GoogleTest program (see cmake/Tavrenhold.cmake),
// so it registers itself before main() and needs no call from any test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ci/skip.h"

namespace {

struct Skip {
  std::string test;
  std::string reason;
};

class SkipRecorder final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (part.skipped()) reason = part.message();
    }
    skips_.push_back({std::string(info.test_suite_name()) + "." + info.name(), std::move(reason)});
  }
  [[nodiscard]] const std::vector<Skip>& skips() const { return skips_; }

 private:
  std::vector<Skip> skips_;
};

// A failure in the global tear-down fails the whole program.
class FailSkips final : public ::testing::Environment {
 public:
  explicit FailSkips(const SkipRecorder& recorder) : recorder_(recorder) {}
  void TearDown() override {
    for (const Skip& skip : recorder_.skips()) {
      ADD_FAILURE() << "skipped under CI, where a skip fails: " << skip.test << ": "
                    << (skip.reason.empty() ? "no reason given" : skip.reason);
    }
  }

 private:
  const SkipRecorder& recorder_;
};

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// GoogleTest owns both objects once they are handed over.
[[maybe_unused]] const bool installed = [] {
  if (!under_ci()) return false;
  auto* recorder = new SkipRecorder;
  ::testing::UnitTest::GetInstance()->listeners().Append(recorder);
  ::testing::AddGlobalTestEnvironment(new FailSkips(*recorder));
  return true;
}();

}  // namespace

int test_support::skip_program(std::string_view reason) {
  const bool failing = under_ci();
  (void)std::fprintf(stderr, "%s: %.*s\n", failing ? "not run under CI, where a skip fails" : "skipped",
                     static_cast<int>(reason.size()), reason.data());
  return failing ? 1 : 77;
}
