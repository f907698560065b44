#pragma once
// The managed states of downloads, attention and release offers, as start-up
// creates them: empty. Their subsystems own what goes into them; each lock is
// held only around one update of what it guards.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace downloads {

// Which file a path named when it was looked at: a path that now names
// another file (replaced, or a link put in its place) is not the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct State {
  // Downloads under way: the download address -> the destination chosen for
  // it, and the empty files reserved at those destinations until the engine
  // writes them.
  std::mutex destinations_lock;
  std::map<std::string, std::filesystem::path> destinations;
  std::map<std::filesystem::path, FileIdentity> placeholders;
  // The latest download that finished successfully; a failed one leaves it.
  std::mutex last_finished_lock;
  std::optional<std::filesystem::path> last_finished;
};

}  // namespace downloads

namespace attention {

struct State {
  std::mutex lock;
  // The monotonic instants of the notifications admitted lately, oldest first.
  std::vector<std::chrono::steady_clock::time_point> recent_notifications;
  // Set when an update of the list failed half-way; the list is not used again.
  bool broken = false;
};

}  // namespace attention

namespace updates {

struct ReleaseOffer {
  std::string version;  // as the release manifest writes it
  std::string installer_address;
  friend bool operator==(const ReleaseOffer&, const ReleaseOffer&) = default;
};

struct State {
  std::mutex lock;
  std::optional<ReleaseOffer> offer;
  // Asks for the menu to be built again from the stored offer; returns at
  // once. Set by start-up before any check runs; empty: nothing to rebuild.
  std::function<void()> request_menu_rebuild;
};

}  // namespace updates
