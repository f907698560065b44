#pragma once
// The shell's own managed states: the address each dashboard window last
// started to load, and the record of pending deep-link work and connection
// attempts.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/runtime/async_mutex.h"
#include "base/url/url.h"

namespace app {

struct TopLevel {
  std::mutex lock;  // held for one insert, lookup or removal only
  std::map<std::string, base::url::Url, std::less<>> urls;
  // Set when a holder failed while holding the lock; the map is then left alone.
  std::atomic<bool> broken{false};
};

struct Launch {
  // The business address of the latest connect link, waiting for the launcher.
  std::mutex pending_prefill_lock;
  std::optional<base::url::Url> pending_prefill;
  // The dashboard path of the latest open link that came while nothing was connected.
  std::mutex pending_path_lock;
  std::optional<std::string> pending_path;
  // The number of the latest connection attempt; changed by atomic addition only.
  std::atomic<std::uint64_t> generation{0};
  // Set once, by exchange, by the first connection that opens a workspace.
  std::atomic<bool> release_check_started{false};
  std::atomic<bool> page_watch_started{false};
  // Held by a connection attempt from its second generation check until its
  // window is open, so two attempts cannot interleave their saves, grants and
  // windows. Only tasks take it, never the main thread.
  base::runtime::AsyncMutex connect_lock;
};

}  // namespace app
