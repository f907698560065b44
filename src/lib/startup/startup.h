#pragma once
// The program's spine: the shell assembled with its plugins and hooks, the
// setup step that creates every managed state, and the operations that bring
// the launcher forward.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "base/url/url.h"
#include "shell/application.h"
#include "src/lib/launcher/launcher.h"

namespace app {

// Plugins in order, the command handler, the setup step and the window and
// second-start hooks. `runtime` must outlive the application's run.
void assemble(shell::Application& app, base::runtime::Runtime& runtime);

// Creates the managed states in order, opens thermal.sqlite in the data
// folder, takes over the links of this start and starts the launcher watch.
[[nodiscard]] base::Result<void> setup_app(shell::Application& app,
                                           base::runtime::Runtime& runtime);

// Once, 4 seconds after setup: shows the launcher when nothing else did.
base::runtime::Task<void> launcher_watch(shell::Application& app, base::runtime::Runtime& runtime);

// The launcher and the POS window stay on the application's own pages.
[[nodiscard]] bool connection_boundary_navigation(std::string_view label, std::string_view url);

void on_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event);

// Deep links and second starts. Main thread.
void focus_main_window(shell::Application& app);
void handle_launch_link(shell::Application& app, const base::url::Url& link);
void on_deep_link_event(shell::Application& app, std::string_view payload);
void on_second_instance(shell::Application& app, const std::vector<std::string>& arguments);


}  // namespace app
