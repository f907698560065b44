#pragma once
// A lock for tasks. co_await m.lock() suspends the task until the lock is
// free and never blocks its thread, so it may be held across awaits (a
// network request, a blocking-pool call, a sleep). Waiters get the lock in
// the order they asked for it: a release hands it straight to the oldest
// waiter, and a newcomer never overtakes the queue.
//
// Rules: only tasks wait for it (never the main thread, which must not wait
// for a worker); try_lock() never waits, so plain code on the blocking pool
// may take a free lock with it; the mutex outlives every task that uses it;
// lock() is not cancellable. A task destroyed while waiting leaves the
// queue; one destroyed while holding the lock releases it through its guard.

#include <asio.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/runtime/detail/parking.h"

namespace base::runtime {

class AsyncMutex {
 public:
  // Ownership of the lock; releases it when destroyed. Movable, so a task
  // can hand the lock to a helper it awaits.
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    // Releases the lock early; afterwards the guard owns nothing.
    void unlock() noexcept;
    [[nodiscard]] bool owns_lock() const noexcept { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex& mutex) noexcept : mutex_(&mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex() = default;

  // Suspends until the lock is this task's; resumes on the task's executor.
  asio::awaitable<Guard> lock();
  // The lock when it is free at this instant (so nobody waits for it);
  // nullopt otherwise. Never waits.
  std::optional<Guard> try_lock();

 private:
  struct Granted {};

  bool try_acquire();
  void enqueue(std::shared_ptr<detail::Parked<Granted>> waiter);
  void release() noexcept;

  std::mutex mutex_;
  bool locked_ = false;                                           // guarded by mutex_
  std::deque<std::shared_ptr<detail::Parked<Granted>>> waiters_;  // guarded by mutex_
};

}  // namespace base::runtime
