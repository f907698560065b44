#include "base/runtime/detail/blocking_pool.h"

#include <algorithm>
#include <exception>

namespace base::runtime::detail {

void report_escaped(const std::exception_ptr& error) noexcept;

namespace {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the pool this thread serves
thread_local const BlockingPool* current_pool = nullptr;
}  // namespace

BlockingPool::BlockingPool(unsigned threads, unsigned max_threads)
    : max_threads_(std::max(threads, max_threads)) {
  threads_.reserve(threads);
  try {
    const std::scoped_lock lock{mutex_};
    for (unsigned i = 0; i < threads; ++i) {
      start_thread_locked();
    }
  } catch (...) {
    stop();
    join();
    throw;
  }
}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

void BlockingPool::enqueue(std::unique_ptr<Job> job) {
  const std::scoped_lock lock{mutex_};
  if (stopping_) {
    return;  // `job` goes unrun, as queued calls do at stop
  }
  queue_.push_back(std::move(job));
  if (!idle_.empty()) {
    // Under the lock: once it is released the sleeper may end, and its wake
    // with it.
    Sleeper* sleeper = idle_.back();
    idle_.pop_back();
    sleeper->woken = true;
    sleeper->wake.notify_one();
    return;
  }
  if (threads_.size() < max_threads_) {
    try {
      start_thread_locked();
    } catch (...) {  // no thread to spare: the call waits for a busy one
    }
  }
}

void BlockingPool::start_thread_locked() {
  threads_.emplace_back([this] { serve(); });
}

void BlockingPool::serve() {
  current_pool = this;
  Sleeper self;
  std::unique_lock lock{mutex_};
  for (;;) {
    if (stopping_) {
      return;
    }
    if (queue_.empty()) {
      idle_.push_back(&self);
      self.wake.wait(lock, [&self] { return self.woken; });
      self.woken = false;
      continue;
    }
    std::unique_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job->run();
    } catch (...) {  // a job reports its own failures; this keeps the thread
      report_escaped(std::current_exception());
    }
    job.reset();  // outside the lock: dropping a call's handler may post its task
    lock.lock();
  }
}

void BlockingPool::stop() noexcept {
  const std::scoped_lock lock{mutex_};
  stopping_ = true;
  for (Sleeper* sleeper : idle_) {
    sleeper->woken = true;
    sleeper->wake.notify_one();
  }
  idle_.clear();
}

void BlockingPool::join() noexcept {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

std::size_t BlockingPool::idle_threads() {
  const std::scoped_lock lock{mutex_};
  return idle_.size();
}

std::size_t BlockingPool::thread_count() {
  const std::scoped_lock lock{mutex_};
  return threads_.size();
}

bool BlockingPool::running_in_this_thread() const noexcept { return current_pool == this; }

}  // namespace base::runtime::detail
