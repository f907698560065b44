// Links of the application's scheme, from this start or a second one.

#include "src/lib/startup/startup.h"

#include <optional>

#include "src/lib/states/launch.h"
#include "src/policy/launch_link.h"
#include "src/thermal/connected.h"

namespace app {
namespace {

// Focus comes last, because a window that is hidden or minimised cannot usefully take it.
void bring_forward(shell::Window& window) {
  window.show();
  window.unminimize();
  window.focus();
}

}  // namespace

// The workspace wins over the POS window, and the launcher is shown only when neither exists.
void focus_main_window(shell::Application& app) {
  shell::Window* window = app.window(kWorkspaceLabel);
  if (!window) window = app.window(kPosLabel);
  if (window) return bring_forward(*window);
  show_connection_window(app);
}

// Gathers what is open and connected, lets the policy choose one action from that, then carries it
// out on the windows.
void handle_launch_link(shell::Application& app, const base::url::Url& link) {
  const std::optional<base::url::Url> connected = thermal::connected_origin(app);
  shell::Window* workspace = app.window(kWorkspaceLabel);
  std::optional<base::url::Url> workspace_address;
  if (workspace) {
    auto parsed = base::url::parse(workspace->web_view().url());
    if (parsed) workspace_address = std::move(*parsed);
  }
  // The state points into the locals above, so they must outlive the decision call. A workspace
  // whose address does not parse still counts as open, with a null address.
  const policy::LaunchState state{workspace != nullptr, connected ? &*connected : nullptr,
                                  workspace_address ? &*workspace_address : nullptr};
  const policy::LinkDecision decision = policy::decide_launch_link(link, state);
  Launch* launch = app.state<Launch>();
  switch (decision.action) {
    case policy::LinkAction::kIgnore:
      return;
    case policy::LinkAction::kNavigateWorkspace:
      if (workspace && decision.address) workspace->web_view().load_url(std::string(decision.address->href()));
      return focus_main_window(app);
    case policy::LinkAction::kFocusMainWindow:
      return focus_main_window(app);
    case policy::LinkAction::kKeepPendingPath:
      if (launch) {
        // A newer link replaces a path still waiting here; there is no queue.
        std::lock_guard lock(launch->pending_path_lock);
        launch->pending_path = decision.path;
      }
      return;
    case policy::LinkAction::kPrefillLauncher:
      if (!decision.address) return;
      if (launch) {
        std::lock_guard lock(launch->pending_prefill_lock);
        launch->pending_prefill = *decision.address;
      }
      // The address is kept in Launch and also sent to a launcher window that already exists;
      // without one, only the kept copy remains.
      if (shell::Window* launcher = app.window(kLauncherLabel)) {
        launcher->web_view().evaluate_script(policy::connection_prefill_script(*decision.address));
      }
      return show_connection_window(app);
  }
}

// A payload that yields no links is dropped silently. Several links are handled in order, so a
// later one can overwrite what an earlier one left pending.
void on_deep_link_event(shell::Application& app, std::string_view payload) {
  auto links = policy::deep_link_event_links(payload);
  if (!links) return;
  for (const base::url::Url& link : *links) handle_launch_link(app, link);
}

void on_second_instance(shell::Application& app, const std::vector<std::string>& arguments) {
  // Only a start whose one argument is a link of our scheme carries a link;
  // it arrives as the deep-link event a running instance gets.
  if (auto link = policy::start_link_from_arguments(arguments)) {
    on_deep_link_event(app, base::json::Value::array({std::string(link->href())}).dump());
  }
  // Runs with or without a link, so a plain second start still brings a window forward.
  focus_main_window(app);
}

}  // namespace app
