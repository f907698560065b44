#pragma once
// The application menu: built whole from the preferences' language, the
// release offer and the start-at-login state, and replaced whole on every
// change; its event handler; and the launcher's `set_language` command.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "platform/autostart/autostart.h"
#include "shell/application.h"
#include "shell/menu.h"
#include "src/lib/texts/ui_text.h"

namespace app {

inline constexpr std::uint32_t kZoomToastMs = 1200;
inline constexpr std::uint32_t kLinkToastMs = 1800;

// The whole menu in the language of `text`: the `updates` label names
// `offered_version` when one is held, `open-at-login` is ticked when
// `open_at_login`. Pure; build_app_menu gathers the three inputs.
[[nodiscard]] shell::Menu app_menu_model(const texts::UiText& text,
                                         const std::optional<std::string>& offered_version,
                                         bool open_at_login);

// The complete menu, or the first creation error. Main thread; changes nothing.
[[nodiscard]] base::Result<shell::Menu> build_app_menu(shell::Application& app);

// Builds and installs the menu; on failure writes one line to standard error.
// Main thread.
void rebuild_menu(shell::Application& app);

// Posts rebuild_menu to the main thread and returns at once. Any thread.
void request_menu_rebuild(shell::Application& app);

// The handler of every activated program and check item. Main thread.
void handle_menu_event(shell::Application& app, base::runtime::Runtime& runtime,
                       std::string_view id);

// `set_language` from the window labelled `caller_label`: null, or
// "wrong-window" / "wrong-language".
[[nodiscard]] base::Result<base::json::Value, std::string> set_language(
    shell::Application& app, std::string_view caller_label, std::string_view language);

// ---- The pieces of the handler; main thread ----

// The web-view window that has the keyboard focus, or none.
[[nodiscard]] shell::Window* focused_webview_window(shell::Application& app);

// The dashboard window the page actions act on: the focused window when it is
// a dashboard window, none when another window has the focus, the workspace
// when no window has it.
[[nodiscard]] shell::Window* menu_target_window(shell::Application& app);

// Reloads at once when no business is connected; otherwise after a check of
// the website, in a task.
void reload_page(shell::Application& app, base::runtime::Runtime& runtime, shell::Window& window);

// The workspace to the dashboard home of its locale, or the launcher when
// there is no workspace or no connected business.
void go_dashboard_home(shell::Application& app);

// The zoom step that `id` ("zoom-in", "zoom-out", "zoom-reset") leads to from
// `current`; a value that is no step counts as 1.0. Other ids leave it as is.
[[nodiscard]] double next_zoom(std::string_view id, double current);

// "110%": the zoom times 100, rounded half away from zero.
[[nodiscard]] std::string zoom_toast_text(double zoom);

// What start at login registers: this program, without arguments.
[[nodiscard]] platform::autostart::Entry login_entry();

}  // namespace app
