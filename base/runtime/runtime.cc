#include "base/runtime/runtime.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace base::runtime {

namespace detail {

namespace {

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void report_escaped(const std::exception_ptr& error) noexcept {
  try {
    std::string line = "task failed: " + describe(error);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    line += '\n';
    // One call, so that lines from several threads do not interleave.
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
  } catch (...) {
    (void)std::fputs("task failed\n", stderr);
  }
}

}  // namespace detail

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Runtime::Runtime(RuntimeOptions options)
    : work_(asio::make_work_guard(io_)),
      blocking_(std::max(options.blocking_threads, 1U)),
      network_(0, std::max(options.network_threads, 1U)),
      main_(options.main_thread) {
  const unsigned count = std::max(options.workers, 1U);
  workers_.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) {
      workers_.emplace_back([this] {
        for (;;) {
          try {
            io_.run();
            return;
          } catch (...) {
            detail::report_escaped(std::current_exception());
          }
        }
      });
    }
  } catch (...) {
    join_workers();
    stop_pools();
    throw;
  }
}

// Order matters: the workers stop first, so nothing resumes; the two pools
// finish the calls they are running (their results are queued to the
// stopped workers and never delivered); then the members go, the pools before
// io_, and io_'s shutdown destroys every task still suspended.
Runtime::~Runtime() {
  join_workers();
  stop_pools();
}

void Runtime::stop_pools() noexcept {
  blocking_.stop();
  network_.stop();
  blocking_.join();
  network_.join();
}

void Runtime::join_workers() noexcept {
  work_.reset();
  io_.stop();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) {
      worker.join();
    }
  }
}

void Runtime::spawn(Task<void> task) {
  asio::post(io_, [this, task = std::move(task)]() mutable {
    asio::co_spawn(io_, std::move(task), &detail::report_if_failed);
  });
}

MainThread& Runtime::main_thread() const {
  if (main_ == nullptr) {
    throw std::logic_error("the runtime has no main thread");
  }
  return *main_;
}

}  // namespace base::runtime
