/*
 * Raises the launcher window after handing its page the pending POS count as a DOM event, and does
 * nothing when no such window exists.
 */
#include "src/lib/launcher/launcher.h"

#include "base/json/strict_json.h"
#include "src/pos/state.h"

namespace app {

std::string connection_shown_script(std::uint32_t pos_pending) {
  const base::json::Value detail = {{"posPending", pos_pending}};
  return "window.dispatchEvent(new CustomEvent('connection-shown', { detail: " + detail.dump() +
         " }))";
}

void show_connection_window(shell::Application& app) {
  shell::Window* launcher = app.window(kLauncherLabel);
  if (!launcher) return;
  const pos::State* pos_state = app.state<pos::State>();
  // Without a managed POS state the page is told 0.
  const std::uint32_t pending = pos_state ? pos_state->pending.load() : 0;
  launcher->web_view().evaluate_script(connection_shown_script(pending));
  launcher->show();
  launcher->unminimize();
  launcher->focus();
}

}  // namespace app
