/*
 * Drives GlibMainThread with a real GLib loop, which each test runs through run_main_loop_until on
 * the thread that built the object. Posted work has to wait for that loop, be freed unrun around
 * close(), and carry a coroutine's hop to the main thread and back off it.
 */
#include "shell/gtk/glib_main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/runtime/runtime.h"
#include "shell/gtk/main_loop.h"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;

TEST(GlibMainThread, RunsPostedWorkOnTheLoopThreadNeverInline) {
  GlibMainThread main;
  EXPECT_TRUE(main.is_current());
  bool ran = false;
  main.post([&] { ran = true; });
  EXPECT_FALSE(ran);  // not inline, even from the main thread itself
  std::thread::id worker_saw_current;
  std::atomic<bool> worker_current{true};
  std::thread worker([&] {
    worker_current = main.is_current();
    main.post([&] { worker_saw_current = std::this_thread::get_id(); });
  });
  worker.join();
  EXPECT_FALSE(worker_current);
  // A default-constructed id names no thread, so the wait succeeds only once both jobs have run.
  ASSERT_TRUE(run_main_loop_until([&] { return ran && worker_saw_current != std::thread::id(); }, 5s));
  EXPECT_EQ(worker_saw_current, std::this_thread::get_id());
}

TEST(GlibMainThread, WorkAfterCloseIsDroppedUnrun) {
  auto main = std::make_unique<GlibMainThread>();
  int runs = 0;
  // Each job holds a copy, so two surviving jobs would make the count 3; close() frees the first
  // and the refusing post() the second.
  auto counted = std::make_shared<int>(0);
  main->post([&runs, counted] { ++runs; });
  main->close();
  main->post([&runs, counted] { ++runs; });
  main.reset();
  run_main_loop_until([] { return false; }, 100ms);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(counted.use_count(), 1);  // both jobs were freed
}

TEST(GlibMainThread, CarriesTheRuntimesHopsToTheMainThread) {
  GlibMainThread main;
  base::runtime::Runtime runtime({.workers = 2, .blocking_threads = 1, .main_thread = &main});
  const std::thread::id main_id = std::this_thread::get_id();
  std::atomic<bool> done{false};
  std::thread::id ran_on;
  std::thread::id resumed_on;
  runtime.spawn([&]() -> base::runtime::Task<void> {
    const int answer = co_await runtime.run_on_main([&] {
      ran_on = std::this_thread::get_id();
      return 42;
    });
    resumed_on = std::this_thread::get_id();
    EXPECT_EQ(answer, 42);
    // Set last: the main thread waits on this atomic, so both plain ids are written before it
    // reads them.
    done = true;
  });
  ASSERT_TRUE(run_main_loop_until([&] { return done.load(); }, 5s));
  EXPECT_EQ(ran_on, main_id);
  EXPECT_NE(resumed_on, main_id);
}

}  // namespace
}  // namespace shell::gtk
