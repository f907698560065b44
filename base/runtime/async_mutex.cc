#include "base/runtime/async_mutex.h"

#include <utility>

namespace base::runtime {

AsyncMutex::Guard::Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() { unlock(); }

void AsyncMutex::Guard::unlock() noexcept {
  if (AsyncMutex* mutex = std::exchange(mutex_, nullptr)) {
    mutex->release();
  }
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (!try_acquire()) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Granted)>(
        [this](auto handler) { enqueue(detail::park<Granted>(std::move(handler))); },
        asio::use_awaitable);
  }
  co_return Guard(*this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (!try_acquire()) {
    return std::nullopt;
  }
  return Guard(*this);
}

bool AsyncMutex::try_acquire() {
  std::lock_guard lock(mutex_);
  if (locked_) {
    return false;
  }
  locked_ = true;
  return true;
}

void AsyncMutex::enqueue(std::shared_ptr<detail::Parked<Granted>> waiter) {
  std::lock_guard lock(mutex_);
  if (locked_) {
    waiters_.push_back(std::move(waiter));
    return;
  }
  // Released between the first try and parking: nobody queued, take it now.
  if (waiter->resume(Granted{})) {
    locked_ = true;
  }
}

// Hands the lock to the oldest waiter that is still there; waiters whose
// tasks were destroyed (their context shut down) are skipped.
void AsyncMutex::release() noexcept {
  std::lock_guard lock(mutex_);
  while (!waiters_.empty()) {
    std::shared_ptr<detail::Parked<Granted>> next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next->resume(Granted{})) {
      return;
    }
  }
  locked_ = false;
}

}  // namespace base::runtime
