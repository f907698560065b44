#pragma once
// Downloads of the dashboard windows: where they go and how they are announced.

#include <filesystem>
#include <optional>

#include "shell/application.h"
#include "shell/window.h"

namespace downloads {

// The user's download folder, created when missing; none when there is none.
[[nodiscard]] std::optional<std::filesystem::path> downloads_directory();

// The download hook of every workspace and document window.
[[nodiscard]] shell::DownloadHooks download_hooks(shell::Application& app);

}  // namespace downloads
