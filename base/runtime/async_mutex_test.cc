#include "base/runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/runtime/runtime.h"

namespace base::runtime {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

void await_done(std::future<void>& future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "timed out";
    std::abort();
  }
  future.get();
}

// Many tasks on several workers update a plain counter under the lock with
// awaits in between; a lost update or two holders at once shows.
TEST(AsyncMutexTest, ExcludesAcrossAwaitsUnderContention) {
  Runtime rt({.workers = 4, .blocking_threads = 2});
  AsyncMutex mutex;
  constexpr int kTasks = 16;
  constexpr int kRounds = 25;
  int counter = 0;
  std::atomic<int> holders = 0;
  std::atomic<int> overlaps = 0;
  std::atomic<int> remaining = kTasks;
  std::promise<void> all_done;
  auto done = all_done.get_future();
  for (int t = 0; t < kTasks; ++t) {
    rt.spawn([&, t]() -> Task<void> {
      for (int round = 0; round < kRounds; ++round) {
        AsyncMutex::Guard guard = co_await mutex.lock();
        if (++holders != 1) ++overlaps;
        const int seen = counter;
        if ((round + t) % 3 == 0) {
          co_await rt.run_blocking([] {});
        } else {
          co_await sleep_for(0ms);
        }
        counter = seen + 1;
        --holders;
      }
      if (--remaining == 0) all_done.set_value();
    });
  }
  await_done(done);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, kTasks * kRounds);
}

// One worker makes the order of arrival known: waiters queue in spawn order.
// The holder that releases and at once asks again must queue behind them.
TEST(AsyncMutexTest, GrantsInArrivalOrderWithoutBarging) {
  Runtime rt({.workers = 1, .blocking_threads = 1});
  AsyncMutex mutex;
  constexpr int kWaiters = 8;
  std::mutex order_mutex;
  std::vector<int> order;
  auto record = [&](int who) {
    std::lock_guard lock(order_mutex);
    order.push_back(who);
  };
  std::promise<void> all_done;
  auto done = all_done.get_future();
  std::atomic<int> remaining = kWaiters + 1;
  auto finish = [&] {
    if (--remaining == 0) all_done.set_value();
  };

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  rt.spawn([&]() -> Task<void> {
    AsyncMutex::Guard first = co_await mutex.lock();
    // Hold the lock until every waiter has queued; the blocking pool keeps
    // the worker free meanwhile.
    co_await rt.run_blocking([&] { released.wait(); });
    first.unlock();
    AsyncMutex::Guard again = co_await mutex.lock();
    record(0);
    finish();
  });
  for (int w = 1; w <= kWaiters; ++w) {
    rt.spawn([&, w]() -> Task<void> {
      AsyncMutex::Guard guard = co_await mutex.lock();
      record(w);
      co_await sleep_for(0ms);  // still held across an await
      finish();
    });
  }
  // The last waiter has queued once a task spawned after it has run.
  std::promise<void> queued;
  auto all_queued = queued.get_future();
  rt.spawn([&]() -> Task<void> {
    queued.set_value();
    co_return;
  });
  await_done(all_queued);
  release.set_value();
  await_done(done);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
}

TEST(AsyncMutexTest, GuardCanBeMovedAndReleasedEarly) {
  Runtime rt({.workers = 2, .blocking_threads = 1});
  AsyncMutex mutex;
  std::promise<std::vector<bool>> result;
  auto future = result.get_future();
  rt.spawn([&]() -> Task<void> {
    std::vector<bool> seen;
    AsyncMutex::Guard outer = co_await mutex.lock();
    {
      AsyncMutex::Guard moved = std::move(outer);
      seen.push_back(moved.owns_lock() && !outer.owns_lock());  // NOLINT(bugprone-use-after-move)
      // Handed through a nested task and back, still held throughout.
      AsyncMutex::Guard target =
          co_await [&]() -> Task<AsyncMutex::Guard> { co_return std::move(moved); }();
      seen.push_back(target.owns_lock() && !moved.owns_lock());
    }  // released here
    AsyncMutex::Guard relocked = co_await mutex.lock();
    relocked.unlock();
    seen.push_back(!relocked.owns_lock());
    relocked.unlock();  // a second release is harmless
    AsyncMutex::Guard last = co_await mutex.lock();
    seen.push_back(last.owns_lock());
    result.set_value(seen);
  });
  ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<bool>{true, true, true, true}));
}

// try_lock takes only a lock that is free, never waits, and a lock it took
// is handed on to a task that queued meanwhile when its guard goes.
TEST(AsyncMutexTest, TryLockTakesOnlyAFreeLockAndHandsItOnToWaiters) {
  AsyncMutex mutex;
  std::promise<void> waiter_has_it;
  auto granted = waiter_has_it.get_future();
  std::promise<void> may_release;
  std::shared_future<void> release = may_release.get_future().share();
  std::promise<void> waiter_done;
  auto done = waiter_done.get_future();
  Runtime rt({.workers = 1, .blocking_threads = 1});

  std::optional<AsyncMutex::Guard> taken = mutex.try_lock();
  ASSERT_TRUE(taken && taken->owns_lock());
  EXPECT_FALSE(mutex.try_lock()) << "held";
  rt.spawn([&]() -> Task<void> {
    {
      AsyncMutex::Guard guard = co_await mutex.lock();
      waiter_has_it.set_value();
      co_await rt.run_blocking([&release] { release.wait(); });
    }
    waiter_done.set_value();
  });
  EXPECT_EQ(granted.wait_for(50ms), std::future_status::timeout) << "the waiter got a held lock";
  taken.reset();  // hands it to the waiter
  await_done(granted);
  EXPECT_FALSE(mutex.try_lock()) << "the waiter holds it";
  may_release.set_value();
  await_done(done);
  EXPECT_TRUE(mutex.try_lock()) << "free again once the waiter is done";
}

// A waiter started from another runtime's workers (another context) is
// woken on its own executor.
TEST(AsyncMutexTest, WaiterResumesOnItsOwnExecutor) {
  Runtime holder_rt({.workers = 1, .blocking_threads = 1});
  Runtime waiter_rt({.workers = 1, .blocking_threads = 1});
  AsyncMutex mutex;
  std::promise<void> held;
  auto is_held = held.get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  holder_rt.spawn([&]() -> Task<void> {
    AsyncMutex::Guard guard = co_await mutex.lock();
    held.set_value();
    co_await holder_rt.run_blocking([&] { released.wait(); });
  });
  await_done(is_held);
  std::promise<bool> woke;
  auto woke_on = woke.get_future();
  waiter_rt.spawn([&]() -> Task<void> {
    AsyncMutex::Guard guard = co_await mutex.lock();
    woke.set_value(waiter_rt.executor().running_in_this_thread());
  });
  release.set_value();
  ASSERT_EQ(woke_on.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(woke_on.get());
}

}  // namespace
}  // namespace base::runtime
