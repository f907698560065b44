#include "base/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace base::runtime {
namespace {

using namespace std::chrono_literals;

// The main thread of these tests: a thread that runs a queue of work.
class TestMainThread final : public MainThread {
 public:
  TestMainThread() : thread_([this] { loop(); }) {}
  ~TestMainThread() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  [[nodiscard]] bool is_current() const override {
    return std::this_thread::get_id() == thread_.get_id();
  }

  void post(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_all();
  }

  // Runs `f` on the main thread after everything queued before it, and waits.
  template <class F>
  auto call(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

// Long enough that only a broken runtime ever reaches it.
constexpr auto kPatience = 60s;

template <class T>
T await_result(std::future<T>& future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "timed out";
    std::abort();
  }
  return future.get();
}

// Runs `body` as a task and hands its result (or exception) to the test.
template <class T, class F>
std::future<T> run_task(Runtime& rt, F body) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  rt.spawn([promise, body = std::move(body)]() mutable -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await body();
        promise->set_value();
      } else {
        promise->set_value(co_await body());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future;
}

TEST(RuntimeTest, RunBlockingRunsOnThePoolAndResumesOnTheTaskExecutor) {
  Runtime rt({.workers = 2, .blocking_threads = 2});
  auto future = run_task<std::vector<bool>>(rt, [&]() -> Task<std::vector<bool>> {
    std::vector<bool> seen;
    seen.push_back(rt.executor().running_in_this_thread());
    seen.push_back(co_await rt.run_blocking([&] {
      return rt.blocking_executor().running_in_this_thread() &&
             !rt.executor().running_in_this_thread();
    }));
    seen.push_back(rt.executor().running_in_this_thread());
    co_return seen;
  });
  EXPECT_EQ(await_result(future), (std::vector<bool>{true, true, true}));
}

TEST(RuntimeTest, RunBlockingResumesOnAStrandItWasCalledFrom) {
  Runtime rt({.workers = 4, .blocking_threads = 2});
  auto strand = asio::make_strand(rt.executor());
  std::promise<bool> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      strand,
      [&]() -> Task<void> {
        co_await rt.run_blocking([] { return 0; });
        promise.set_value(strand.running_in_this_thread());
      },
      asio::detached);
  EXPECT_TRUE(await_result(future));
}

TEST(RuntimeTest, RunBlockingCarriesMoveOnlyResultsAndExceptions) {
  Runtime rt;
  auto value = run_task<int>(rt, [&]() -> Task<int> {
    std::unique_ptr<int> p = co_await rt.run_blocking([] { return std::make_unique<int>(42); });
    co_return *p;
  });
  EXPECT_EQ(await_result(value), 42);

  auto thrown = run_task<void>(rt, [&]() -> Task<void> {
    co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
  });
  try {
    thrown.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk gone");
  }

  auto void_thrown = run_task<void>(rt, [&]() -> Task<void> {
    co_await rt.run_blocking([] { throw std::out_of_range("void call"); });
  });
  EXPECT_THROW(void_thrown.get(), std::out_of_range);
}

// With one worker and a full blocking pool (and more calls queued behind it),
// a task that needs only the worker still runs to completion.
TEST(RuntimeTest, BlockedPoolCallsDoNotStarveTheWorkers) {
  Runtime rt({.workers = 1, .blocking_threads = 3});
  constexpr int kCalls = 12;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::latch in_pool(3);
  std::atomic<int> finished = 0;
  std::vector<std::future<void>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(run_task<void>(rt, [&]() -> Task<void> {
      co_await rt.run_blocking([&] {
        in_pool.count_down();
        opened.wait();
      });
      ++finished;
    }));
  }
  in_pool.wait();

  auto progress = run_task<int>(rt, [&]() -> Task<int> {
    int steps = 0;
    for (int i = 0; i < 3; ++i) {
      co_await sleep_for(1ms);
      ++steps;
    }
    co_return steps;
  });
  EXPECT_EQ(await_result(progress), 3);
  EXPECT_EQ(finished.load(), 0);

  gate.set_value();
  for (auto& call : calls) await_result(call);
  EXPECT_EQ(finished.load(), kCalls);
}

// Calls made at once wake every sleeping thread: four calls that wait for
// each other finish only if four threads run them.
TEST(RuntimeTest, CallsMadeAtOnceWakeAsManyThreads) {
  Runtime rt({.workers = 2, .blocking_threads = 4});
  for (int round = 0; round < 20; ++round) {
    std::latch together(4);
    std::vector<std::future<std::thread::id>> calls;
    for (int i = 0; i < 4; ++i) {
      calls.push_back(run_task<std::thread::id>(rt, [&]() -> Task<std::thread::id> {
        co_return co_await rt.run_blocking([&] {
          together.arrive_and_wait();
          return std::this_thread::get_id();
        });
      }));
    }
    std::set<std::thread::id> seen;
    for (auto& call : calls) seen.insert(await_result(call));
    EXPECT_EQ(seen.size(), 4U);
  }
}

// Twelve network calls that wait for each other finish only if twelve
// threads run them at once; meanwhile the blocking pool answers at once.
TEST(RuntimeTest, NetworkCallsGetThreadsOfTheirOwnAsTheyCome) {
  Runtime rt({.workers = 2, .blocking_threads = 2, .network_threads = 16});
  constexpr int kCalls = 12;
  std::latch in_flight(kCalls);
  std::promise<void> gate;
  std::shared_future<void> answered = gate.get_future().share();
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(run_task<bool>(rt, [&]() -> Task<bool> {
      co_return co_await rt.run_network([&] {
        in_flight.count_down();
        answered.wait();
        return rt.network_executor().running_in_this_thread() &&
               !rt.blocking_executor().running_in_this_thread();
      });
    }));
  }
  in_flight.wait();  // all twelve wait on their "server" together

  auto disk = run_task<bool>(rt, [&]() -> Task<bool> {
    co_return co_await rt.run_blocking(
        [&] { return rt.blocking_executor().running_in_this_thread(); });
  });
  EXPECT_TRUE(await_result(disk));
  for (auto& call : calls) {
    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout) << "a network call ended first";
  }
  gate.set_value();
  for (auto& call : calls) EXPECT_TRUE(await_result(call));
}

// A growing pool starts threads only for calls that find every thread busy,
// and never more than its limit: the calls beyond it wait their turn.
TEST(BlockingPoolTest, GrowsForCallsThatFindEveryThreadBusyUpToItsLimit) {
  detail::BlockingPool pool(0, 3);
  EXPECT_EQ(pool.thread_count(), 0U);
  for (int i = 0; i < 5; ++i) {
    std::promise<void> ran;
    auto done = ran.get_future();
    pool.post([&ran] { ran.set_value(); });
    await_result(done);
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (pool.idle_threads() < pool.thread_count()) {  // back to sleep
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
      std::this_thread::sleep_for(100us);
    }
  }
  EXPECT_EQ(pool.thread_count(), 1U) << "one call at a time needs one thread";

  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::latch finished(6);
  for (int i = 0; i < 6; ++i) {
    pool.post([&] {
      const int now = ++running;
      int seen = most.load();
      while (seen < now && !most.compare_exchange_weak(seen, now)) {
      }
      opened.wait();
      --running;
      finished.count_down();
    });
  }
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (running.load() < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::sleep_for(100us);
  }
  EXPECT_EQ(pool.thread_count(), 3U);
  gate.set_value();
  finished.wait();
  EXPECT_EQ(most.load(), 3);
  EXPECT_EQ(pool.thread_count(), 3U);
}

TEST(RuntimeTest, RunOnMainRunsOnTheMainThreadAndComesBack) {
  TestMainThread main;
  Runtime rt({.workers = 2, .blocking_threads = 1, .main_thread = &main});
  auto future = run_task<std::vector<bool>>(rt, [&]() -> Task<std::vector<bool>> {
    std::vector<bool> seen;
    seen.push_back(co_await rt.run_on_main([&] { return main.is_current(); }));
    seen.push_back(rt.executor().running_in_this_thread() && !main.is_current());
    std::unique_ptr<std::string> moved =
        co_await rt.run_on_main([] { return std::make_unique<std::string>("window"); });
    seen.push_back(*moved == "window");
    co_return seen;
  });
  EXPECT_EQ(await_result(future), (std::vector<bool>{true, true, true}));
}

TEST(RuntimeTest, RunOnMainCarriesExceptionsBack) {
  TestMainThread main;
  Runtime rt({.main_thread = &main});
  auto future = run_task<void>(rt, [&]() -> Task<void> {
    co_await rt.run_on_main([]() -> int { throw std::invalid_argument("no such window"); });
  });
  try {
    future.get();
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "no such window");
  }
}

// A busy main thread holds up only the task waiting for it.
TEST(RuntimeTest, BusyMainThreadDoesNotBlockTheWorker) {
  TestMainThread main;
  Runtime rt({.workers = 1, .blocking_threads = 1, .main_thread = &main});
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto waiting = run_task<int>(rt, [&]() -> Task<int> {
    co_return co_await rt.run_on_main([&] {
      opened.wait();
      return 7;
    });
  });
  auto other = run_task<int>(rt, [&]() -> Task<int> {
    co_await sleep_for(1ms);
    co_return co_await rt.run_blocking([] { return 5; });
  });
  EXPECT_EQ(await_result(other), 5);
  gate.set_value();
  EXPECT_EQ(await_result(waiting), 7);
}

TEST(RuntimeTest, RunOnMainWithoutAMainThreadFails) {
  Runtime rt;
  auto future = run_task<void>(rt, [&]() -> Task<void> { co_await rt.run_on_main([] {}); });
  EXPECT_THROW(future.get(), std::logic_error);
  EXPECT_THROW(rt.post_to_main([] {}), std::logic_error);
}

TEST(RuntimeTest, PostToMainRunsInlineOnlyOnTheMainThread) {
  TestMainThread main;
  Runtime rt({.main_thread = &main});

  // On the main thread: at once, before post_to_main returns.
  bool inline_run = main.call([&] {
    bool ran = false;
    rt.post_to_main([&ran] { ran = true; });
    return ran;
  });
  EXPECT_TRUE(inline_run);

  // From a worker: later, on the main thread; move-only work is fine.
  std::promise<bool> on_main;
  auto future = on_main.get_future();
  rt.spawn([&]() -> Task<void> {
    auto token = std::make_unique<int>(1);
    rt.post_to_main(
        [&, token = std::move(token)] { on_main.set_value(main.is_current() && *token == 1); });
    co_return;
  });
  EXPECT_TRUE(await_result(future));
}

// Exceptions that hold `gone` until their last copy is destroyed, which
// happens only after the report is written: the test knows when to look.
struct Boom : std::runtime_error {
  Boom(const std::string& what, std::shared_ptr<void> gone_token)
      : std::runtime_error(what), gone(std::move(gone_token)) {}
  std::shared_ptr<void> gone;
};
struct NotAStandardException {
  std::shared_ptr<void> gone;
};

TEST(RuntimeTest, EscapingExceptionIsOneLineOnStandardError) {
  struct Case {
    std::string name;
    std::function<void(std::shared_ptr<void>)> throw_it;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", [](std::shared_ptr<void> g) { throw Boom("printer on fire", std::move(g)); },
       "task failed: printer on fire\n"},
      {"line breaks", [](std::shared_ptr<void> g) { throw Boom("two\nlines\r\n", std::move(g)); },
       "task failed: two lines  \n"},
      {"not std", [](std::shared_ptr<void> g) { throw NotAStandardException{std::move(g)}; },
       "task failed: unknown exception\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt({.workers = 1, .blocking_threads = 1});
    std::promise<void> reported;
    auto done = reported.get_future();
    std::shared_ptr<void> gone(nullptr, [&reported](void*) { reported.set_value(); });
    ::testing::internal::CaptureStderr();
    rt.spawn([&c, gone = std::move(gone)]() mutable -> Task<void> {
      co_await sleep_for(0ms);
      c.throw_it(std::move(gone));
    });
    await_result(done);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
}

TEST(RuntimeTest, SpawnFromTheMainThreadRunsOnAWorker) {
  TestMainThread main;
  Runtime rt({.main_thread = &main});
  std::promise<bool> promise;
  auto future = promise.get_future();
  main.call([&] {
    rt.spawn([&]() -> Task<void> {
      promise.set_value(rt.executor().running_in_this_thread() && !main.is_current());
      co_return;
    });
    return 0;
  });
  EXPECT_TRUE(await_result(future));
}

TEST(RuntimeTest, PeriodicTaskSleepsInALoop) {
  Runtime rt({.workers = 1, .blocking_threads = 1});
  auto future = run_task<int>(rt, [&]() -> Task<int> {
    int ticks = 0;
    auto start = std::chrono::steady_clock::now();
    while (ticks < 5) {
      co_await sleep_for(2ms);
      ++ticks;
    }
    co_return std::chrono::steady_clock::now() - start >= 10ms ? ticks : -1;
  });
  EXPECT_EQ(await_result(future), 5);
}

// Counts the frames destroyed and the tasks that went on after their await.
struct ShutdownProbe {
  std::atomic<int> destroyed = 0;
  std::atomic<int> ran_on = 0;
  std::atomic<int> main_work_ran = 0;
};

struct FrameSentinel {
  ShutdownProbe* probe;
  ~FrameSentinel() { ++probe->destroyed; }
};

TEST(RuntimeTest, ShutdownDestroysSuspendedTasksWithoutRunningThem) {
  TestMainThread main;
  ShutdownProbe probe;
  AsyncMutex mutex;  // outlives the runtime, as the guards need
  std::promise<void> main_gate;
  std::shared_future<void> main_opened = main_gate.get_future().share();
  // Keep the main thread busy so the hop below stays queued there.
  main.post([main_opened] { main_opened.wait(); });
  {
    Runtime rt({.workers = 2, .blocking_threads = 1, .main_thread = &main});
    std::latch parked(5);
    auto start = [&](auto await_something) {
      rt.spawn([&, await_something]() -> Task<void> {
        FrameSentinel sentinel{&probe};
        co_await await_something(parked);
        ++probe.ran_on;
      });
    };
    start([](std::latch& l) -> Task<void> {
      l.count_down();
      co_await sleep_for(24h);
    });
    start([&](std::latch& l) -> Task<void> {
      l.count_down();
      co_await rt.run_on_main([&] { ++probe.main_work_ran; });
    });
    for (int i = 0; i < 2; ++i) {  // one holds the lock across a long sleep, one waits
      start([&](std::latch& l) -> Task<void> {
        l.count_down();
        AsyncMutex::Guard guard = co_await mutex.lock();
        co_await sleep_for(24h);
      });
    }
    start([&](std::latch& l) -> Task<void> {
      l.count_down();
      co_await rt.run_on_main([&] { ++probe.main_work_ran; });  // a second hop, also queued
    });
    parked.wait();
  }
  EXPECT_EQ(probe.destroyed.load(), 5);
  EXPECT_EQ(probe.ran_on.load(), 0);

  // The queued hops outlive the runtime; running them must do nothing.
  main_gate.set_value();
  main.call([] { return 0; });
  EXPECT_EQ(probe.main_work_ran.load(), 0);

  // The destroyed holder released the lock and the dead waiter left the queue.
  Runtime again({.workers = 1, .blocking_threads = 1});
  auto relock = run_task<bool>(again, [&]() -> Task<bool> {
    AsyncMutex::Guard guard = co_await mutex.lock();
    co_return guard.owns_lock();
  });
  EXPECT_TRUE(await_result(relock));
}

TEST(RuntimeTest, ShutdownWaitsForRunningBlockingCalls) {
  std::atomic<bool> finished = false;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::latch started(1);
  std::thread opener;
  {
    Runtime rt({.workers = 1, .blocking_threads = 1});
    rt.spawn([&]() -> Task<void> {
      co_await rt.run_blocking([&] {
        started.count_down();
        opened.wait();
        finished = true;
      });
    });
    started.wait();
    opener = std::thread([&] { gate.set_value(); });
  }
  EXPECT_TRUE(finished.load());
  opener.join();
}

// The thread that went idle last takes the next call, so calls made one
// after another keep to one warm thread instead of touring the pool.
TEST(BlockingPoolTest, CallsOneAfterAnotherStayOnTheThreadThatRanTheLastOne) {
  constexpr unsigned kThreads = 4;
  detail::BlockingPool pool(kThreads);
  auto all_idle = [&pool] {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (pool.idle_threads() < kThreads) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
      std::this_thread::sleep_for(100us);
    }
  };
  std::set<std::thread::id> seen;
  for (int i = 0; i < 12; ++i) {
    all_idle();
    std::promise<std::thread::id> ran;
    auto thread = ran.get_future();
    pool.post([&ran] { ran.set_value(std::this_thread::get_id()); });
    seen.insert(await_result(thread));
  }
  EXPECT_EQ(seen.size(), 1U);
}

// At stop the running call finishes; calls queued behind it are not run and
// go with the pool.
TEST(BlockingPoolTest, StopFinishesTheRunningCallAndDropsTheQueuedOnes) {
  std::atomic<bool> running_finished = false;
  std::atomic<bool> queued_ran = false;
  auto queued_captures = std::make_shared<int>(0);
  std::weak_ptr<int> watch = queued_captures;
  std::promise<void> gate;
  std::latch started(1);
  {
    detail::BlockingPool pool(1);
    pool.post([&, opened = gate.get_future()]() mutable {
      started.count_down();
      opened.wait();
      running_finished = true;
    });
    started.wait();
    pool.post([&, held = std::move(queued_captures)] { queued_ran = true; });
    pool.stop();
    gate.set_value();
    pool.join();
    EXPECT_TRUE(running_finished.load());
    EXPECT_FALSE(queued_ran.load());
    EXPECT_FALSE(watch.expired());          // still queued until the pool goes
    pool.post([&] { queued_ran = true; });  // after stop: destroyed unrun
  }
  EXPECT_FALSE(queued_ran.load());
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace base::runtime
