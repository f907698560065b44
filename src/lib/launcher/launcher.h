#pragma once
// Bringing the launcher window forward. Start-up, the menu, deep links and the
// POS window all do it, so it sits below each of them.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/application.h"

namespace app {

inline constexpr std::string_view kLauncherLabel = "connection";
inline constexpr std::string_view kWorkspaceLabel = "workspace";
inline constexpr std::string_view kPosLabel = "pos";

// Tells the launcher page how many POS sales wait, then brings it forward.
// Main thread.
void show_connection_window(shell::Application& app);

// The script that hands the launcher its connection-shown event.
[[nodiscard]] std::string connection_shown_script(std::uint32_t pos_pending);

}  // namespace app
