#pragma once
// The asynchronous runtime: worker threads that run command tasks (C++20
// coroutines over Asio), a separate pool for work that blocks (disk, SQLite,
// vault, credential store, printers), and a pool of its own for HTTP
// exchanges, which wait on servers for up to their time limit: a slow server
// fills that pool, never the one that a store save or a printer send needs.
// A worker never blocks: it suspends on an await while a pool or the main
// thread works.
//
// Contract (the implementation may add to it, not change it):
//   Task<T>                         asio::awaitable<T>
//   Runtime(RuntimeOptions)         starts the threads; ~Runtime stops and joins
//   rt.executor()                   the workers' executor
//   rt.blocking_executor()          a handle on the blocking pool (running_in_this_thread, post)
//   rt.network_executor()           the same for the network pool
//   rt.spawn(Task<void>)            runs a task on a worker; an escaping exception
//                                   is written as one line to standard error
//   co_await rt.run_blocking(f)     runs f() on the blocking pool, resumes on the
//                                   awaiting task's executor with f's result or exception
//   co_await rt.run_network(f)      the same on the network pool: for f that waits on a server
//   co_await rt.run_on_main(f)      runs f() on the main thread (MainThread), resumes the
//                                   task on its executor with the result or exception
//   rt.post_to_main(f)              from any thread; on the main thread itself f runs at once
//   co_await sleep_for(d)           a timer, not a blocked thread
//   AsyncMutex                      a lock for tasks: co_await m.lock() suspends instead of
//                                   blocking; the guard it returns unlocks on drop
//
// Further details:
//   - RuntimeOptions::main_thread names the main thread for run_on_main and
//     post_to_main; it must outlive the Runtime. Without one those two throw
//     std::logic_error.
//   - rt.spawn(f) with a callable that returns Task<void> keeps f (and a
//     lambda's captures) alive for the whole task; prefer it to spawning
//     `lambda()` directly, whose captures die with the temporary lambda.
//   - spawn never runs any part of the task inline, from any thread.
//   - The network pool starts its threads as calls need them, up to
//     RuntimeOptions::network_threads; each stays (with its warm HTTP
//     connections) until the runtime ends.
//   - f given to run_blocking, run_network and run_on_main takes no arguments and returns a
//     value (move-only is fine) or void, never a reference.
//   - Destroying the Runtime (never from one of its own threads) stops the
//     workers, waits for blocking and network calls already running, then destroys every
//     task still suspended without running it further: their local objects
//     are destroyed, code after the await never runs. Work still queued for
//     the main thread does not run f once its task is gone. So blocking work
//     must end by itself (give it its own time limit).
//   - run_blocking, run_network, run_on_main and AsyncMutex::lock ignore Asio's
//     per-operation cancellation; sleep_for honours it.

#include <asio.hpp>
#include <chrono>
#include <concepts>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/runtime/async_mutex.h"
#include "base/runtime/detail/blocking_pool.h"
#include "base/runtime/detail/outcome.h"
#include "base/runtime/detail/parking.h"
#include "base/runtime/main_thread.h"

namespace base::runtime {

template <class T>
using Task = asio::awaitable<T>;

// A handle on the blocking pool, for asking where code runs and for posting
// a callable there.
class BlockingExecutor {
 public:
  explicit BlockingExecutor(detail::BlockingPool& pool) noexcept : pool_(&pool) {}
  [[nodiscard]] bool running_in_this_thread() const noexcept {
    return pool_->running_in_this_thread();
  }
  template <class F>
  void post(F f) const {
    pool_->post(std::move(f));
  }

 private:
  detail::BlockingPool* pool_;
};

struct RuntimeOptions {
  unsigned workers = 2;
  unsigned blocking_threads = 8;
  // At most this many HTTP exchanges run at once; more wait for a thread.
  unsigned network_threads = 64;
  MainThread* main_thread = nullptr;
};

// Suspends the calling task for `duration` on a steady timer of its own
// executor. Throws asio::system_error if the wait fails.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

class Runtime {
 public:
  using Executor = asio::io_context::executor_type;

  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] Executor executor() noexcept { return io_.get_executor(); }
  [[nodiscard]] BlockingExecutor blocking_executor() noexcept {
    return BlockingExecutor(blocking_);
  }
  [[nodiscard]] BlockingExecutor network_executor() noexcept { return BlockingExecutor(network_); }

  void spawn(Task<void> task);

  template <class F>
  requires std::same_as<std::invoke_result_t<F&>, Task<void>>
  void spawn(F make_task);

  template <class F>
  Task<detail::ResultOf<F>> run_blocking(F f);

  template <class F>
  Task<detail::ResultOf<F>> run_network(F f);

  template <class F>
  Task<detail::ResultOf<F>> run_on_main(F f);

  // `f` must not throw.
  template <class F>
  void post_to_main(F f);

 private:
  [[nodiscard]] MainThread& main_thread() const;
  void join_workers() noexcept;
  void stop_pools() noexcept;
  template <class F>
  static Task<detail::ResultOf<F>> run_on_pool(BlockingExecutor pool, F f);

  asio::io_context io_;
  asio::executor_work_guard<Executor> work_;
  detail::BlockingPool blocking_;  // destroyed before io_: its queued tasks unwind into io_
  detail::BlockingPool network_;   // likewise
  std::vector<std::thread> workers_;
  MainThread* main_;
};

namespace detail {

void report_escaped(const std::exception_ptr& error) noexcept;

inline void report_if_failed(std::exception_ptr error) noexcept {
  if (error) {
    report_escaped(error);
  }
}

// MainThread::post takes a std::function, which must be copyable.
template <class F>
auto copyable(F f) {
  if constexpr (std::is_copy_constructible_v<F>) {
    return f;
  } else {
    return [shared = std::make_shared<F>(std::move(f))] { (*shared)(); };
  }
}

struct BlockingCall {
  BlockingExecutor pool;

  template <class Handler, class F>
  void operator()(Handler handler, F f) const {
    pool.post([handler = std::move(handler), f = std::move(f)]() mutable {
      auto outcome = Outcome<ResultOf<F>>::capture(f);
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
    });
  }
};

struct MainCall {
  MainThread* main;

  template <class Handler, class F>
  void operator()(Handler handler, F f) const {
    using Result = Outcome<ResultOf<F>>;
    struct Hop {
      std::shared_ptr<Parked<Result>> task;
      F f;
    };
    auto hop = std::make_shared<Hop>(Hop{park<Result>(std::move(handler)), std::move(f)});
    main->post([hop] {
      if (!hop->task->waiting()) {  // the task was destroyed meanwhile
        return;
      }
      hop->task->resume(Result::capture(hop->f));
    });
  }
};

}  // namespace detail

template <class F>
requires std::same_as<std::invoke_result_t<F&>, Task<void>>
void Runtime::spawn(F make_task) {
  asio::post(io_, [this, make_task = std::move(make_task)]() mutable {
    asio::co_spawn(io_, std::move(make_task), &detail::report_if_failed);
  });
}

template <class F>
Task<detail::ResultOf<F>> Runtime::run_on_pool(BlockingExecutor pool, F f) {
  using Result = detail::Outcome<detail::ResultOf<F>>;
  Result outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      detail::BlockingCall{pool}, asio::use_awaitable, std::move(f));
  co_return std::move(outcome).get();
}

template <class F>
Task<detail::ResultOf<F>> Runtime::run_blocking(F f) {
  return run_on_pool(blocking_executor(), std::move(f));
}

template <class F>
Task<detail::ResultOf<F>> Runtime::run_network(F f) {
  return run_on_pool(network_executor(), std::move(f));
}

template <class F>
Task<detail::ResultOf<F>> Runtime::run_on_main(F f) {
  using Result = detail::Outcome<detail::ResultOf<F>>;
  MainThread& main = main_thread();
  Result outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      detail::MainCall{&main}, asio::use_awaitable, std::move(f));
  co_return std::move(outcome).get();
}

template <class F>
void Runtime::post_to_main(F f) {
  MainThread& main = main_thread();
  if (main.is_current()) {
    f();
    return;
  }
  main.post(detail::copyable(std::move(f)));
}

}  // namespace base::runtime
