#include "src/downloads/downloads.h"

namespace downloads {

std::optional<std::filesystem::path> downloads_directory() { return std::nullopt; }

shell::DownloadHooks download_hooks(shell::Application&) {
  shell::DownloadHooks hooks;
  hooks.requested = [](shell::Window&, const shell::DownloadRequest&) -> std::optional<std::string> {
    return std::nullopt;
  };
  hooks.finished = [](const shell::DownloadEnd&) {};
  return hooks;
}

}  // namespace downloads
