#pragma once
// The POS window (`pos` on pos/index.html): opened or raised from the
// launcher and the menu, handed a frozen description of its setting before
// any page script runs, and guarded on close while sales wait to sync.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "shell/application.h"

namespace pos {

inline constexpr std::string_view kPosFailed = "pos-failed";

// What the page finds in __TAVRENHOLD_DESKTOP_POS__.
struct DesktopConfig {
  std::optional<std::string> business;  // the business origin, a sign-in hint only
  std::string language;                 // the preference as stored
  std::string version;
};

// {"business","language","version"}, in that order.
[[nodiscard]] base::json::Value desktop_config_json(const DesktopConfig& config);

// The init script as the window receives it: the script function called with
// the configuration.
[[nodiscard]] std::string pos_init_script(const DesktopConfig& config);

// The origin of the connected business, else that of the saved address, else
// nothing (an unreadable saved address too). Reads connection.json: run it
// on the blocking pool.
[[nodiscard]] std::optional<std::string> pos_business(shell::Application& app);

// The window as it is created, titled in `language`.
[[nodiscard]] shell::WindowOptions pos_window_options(const DesktopConfig& config);

// Tells the launcher and hides it, then raises the POS window or creates it;
// "pos-failed" when it cannot be created (the launcher is then given back).
// Any task; window work goes to the main thread.
[[nodiscard]] base::runtime::Task<base::Result<void, std::string>> open_pos_window(
    shell::Application& app, base::runtime::Runtime& runtime);

// Every event of the `pos` window. Main thread.
void on_pos_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event);

// The close guard's answer for the window numbered `window_serial`: the
// button chosen (0 "Keep Open", 1 "Close"), or nothing when dismissed.
// Main thread.
void confirm_pos_close(shell::Application& app, std::uint64_t window_serial,
                       std::optional<std::size_t> chosen);

}  // namespace pos
