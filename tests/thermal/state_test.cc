// thermal::State: the connected origin, the business context and the store
// lock, which becomes unusable when its holder is unwound by an exception.

#include "src/thermal/state.h"

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Each test gets its own store directory, named after the process id and the test, so tests
// running in parallel do not share a database. If opening the store fails, the test body is
// skipped but TearDown still runs, which is fine with a null state_.
class PrintingState : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("thermal-state-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto store = thermal::open_printer_store(dir_);
    ASSERT_TRUE(store) << store.error().detail;
    state_ = std::make_unique<thermal::State>(std::move(store).value());
  }
  void TearDown() override {
    // The state goes first, so that the store is no longer in use when its files are removed.
    state_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<thermal::State> state_;
};

// Only for literals known to be valid, as the parse result is dereferenced unchecked.
base::url::Url url(const char* text) { return *base::url::parse(text); }

TEST_F(PrintingState, ConnectedOriginIsNoneUntilABusinessConnects) {
  EXPECT_FALSE(state_->connected_origin());
  ASSERT_TRUE(state_->set_connected_origin(url("https://one.example/dashboard")));
  ASSERT_TRUE(state_->connected_origin());
  EXPECT_EQ(state_->connected_origin()->href(), "https://one.example/dashboard");
  ASSERT_TRUE(state_->set_connected_origin(url("https://two.example/dashboard")));
  EXPECT_EQ(state_->connected_origin()->href(), "https://two.example/dashboard");
}

TEST_F(PrintingState, BusinessContextIsReplacedByEachVerification) {
  auto none = state_->business_context();
  // There are two layers: the outer one says whether the context could be read, the inner one
  // whether there is any.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const thermal::BusinessContext first{"https://one.example", "t1", "One"};
  // The empty last field shows that the new context replaces the old one whole; a merge would have
  // kept "One".
  const thermal::BusinessContext second{"https://two.example", "t2", ""};
  ASSERT_TRUE(state_->set_business_context(first));
  ASSERT_TRUE(state_->set_business_context(second));
  auto now = state_->business_context();
  ASSERT_TRUE(now && *now);
  EXPECT_EQ(**now, second);
}

TEST_F(PrintingState, StoreLockServesOneHolderAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto guard = state_->printer_store_guard();
        ASSERT_TRUE(guard);
        // Counted only while the guard is held: up after it is taken, down before the end of the
        // loop body releases it. Counting down after the release could show two holders under a
        // correct lock.
        const int now = ++inside;
        int seen = most.load();
        // Raises the maximum without a lock. When another thread changes it first, the failed
        // exchange reloads seen, and the loop ends once seen is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        auto rows = thermal::approved_destinations(guard->store(), "o", "t");
        EXPECT_TRUE(rows);
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(PrintingState, StoreLockLeftByAnExceptionIsUnusableFromThenOn) {
  try {
    auto guard = state_->printer_store_guard();
    ASSERT_TRUE(guard);
    // Leaves the block with the guard still alive, so the unwind destroys it.
    throw std::runtime_error("holder failed mid-way");
  } catch (const std::runtime_error&) {
  }
  // Tried twice to show that a refused attempt does not make the lock usable again.
  for (int i = 0; i < 2; ++i) {
    auto again = state_->printer_store_guard();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Printer storage unavailable.");
  }
  // The other members keep their own locks.
  EXPECT_TRUE(state_->set_connected_origin(url("https://one.example/dashboard")));
  EXPECT_TRUE(state_->business_context());
}

TEST_F(PrintingState, AGuardDroppedNormallyDuringAnotherUnwindStaysUsable) {
  // Only an unwind that passes through the guard marks it; a guard made and
  // dropped inside a destructor that runs during some other unwind does not.
  struct UsesStoreWhileUnwinding {
    thermal::State* state;
    // Runs while an exception is already in flight, both when the guard is made and when it is
    // dropped. Asking only whether some exception is active would wrongly mark the lock here.
    ~UsesStoreWhileUnwinding() {
      auto guard = state->printer_store_guard();
      (void)guard;
    }
  };
  try {
    // Must be constructed before the throw, so that its destructor runs as part of the unwind.
    UsesStoreWhileUnwinding user{state_.get()};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state_->printer_store_guard());
}

}  // namespace
