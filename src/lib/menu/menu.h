#pragma once
// The application menu: built whole from the preferences' language, the
// release offer and the start-at-login state, and replaced whole on every
// change; its event handler; and the launcher's `set_language` command.

#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "shell/application.h"
#include "shell/menu.h"

namespace app {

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

}  // namespace app
