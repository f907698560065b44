#include "src/pos/state.h"

#include <algorithm>

namespace pos {

std::uint32_t capped_pending(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxPending));
}

}  // namespace pos
