/*
 * Hands out the locks around the live session slot and the renewal gate, and numbers installed
 * sessions; a task that needs both locks awaits the gate first, then the slot.
 */
#include "pos/native/session/session_state.h"

namespace pos::session {

std::uint64_t take_session_generation() {
  // Relaxed order is enough: the atomic increment alone keeps the numbers distinct, and no other
  // data is published through it.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

base::runtime::Task<SessionState::LiveGuard> SessionState::lock_live() {
  auto lock = co_await live_mutex_.lock();
  co_return LiveGuard(std::move(lock), live_);
}

std::optional<SessionState::LiveGuard> SessionState::try_lock_live() {
  auto lock = live_mutex_.try_lock();
  if (!lock) return std::nullopt;
  return LiveGuard(std::move(*lock), live_);
}

base::runtime::Task<base::runtime::AsyncMutex::Guard> SessionState::acquire_renewal_gate() {
  co_return co_await renewal_gate_.lock();
}

}  // namespace pos::session
