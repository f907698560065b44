#include "src/pos/state.h"

#include <algorithm>
#include <utility>

namespace pos {

std::uint32_t capped_pending(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxPending));
}

bool State::begin_pending_save() {
  const std::lock_guard hold(save_lock_);
  if (saving_) {
    save_again_ = true;
    return false;
  }
  saving_ = true;
  return true;
}

bool State::pending_save_again() {
  const std::lock_guard hold(save_lock_);
  saving_ = std::exchange(save_again_, false);
  return saving_;
}

bool State::pending_save_running() {
  const std::lock_guard hold(save_lock_);
  return saving_;
}

}  // namespace pos
