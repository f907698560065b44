#pragma once
// The managed states of downloads, attention and release offers, as start-up
// creates them: empty. Their subsystems own what goes into them.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace downloads {

struct State {
  std::mutex in_progress_lock;
  std::map<std::string, std::filesystem::path> in_progress;  // download address -> chosen path
  std::mutex last_finished_lock;
  std::optional<std::filesystem::path> last_finished;  // the latest successful download
};

}  // namespace downloads

namespace attention {

struct State {
  std::mutex lock;
  std::vector<std::chrono::steady_clock::time_point> recent_notifications;
};

}  // namespace attention

namespace updates {

struct ReleaseOffer {
  std::string version;  // as the release manifest writes it
  std::string installer_address;
};

struct State {
  std::mutex lock;
  std::optional<ReleaseOffer> offer;
};

}  // namespace updates
