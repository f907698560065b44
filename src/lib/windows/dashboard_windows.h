#pragma once
// The business dashboard's native windows: the one `workspace` window and the
// `document-N` windows its pages open. Every such window is described here the
// same way (page scripts, hooks, title rule), and the small window services the
// menu and the connection use live here too.
//
// Threads: functions taking a shell::Window& run on the main thread; the
// others say where they may run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/strict_json.h"
#include "base/runtime/runtime.h"
#include "base/url/url.h"
#include "shell/application.h"

namespace app {

inline constexpr std::string_view kDocumentLabelPrefix = "document-";

// The description of a dashboard window labelled `label` showing `url`, for
// the business whose address is `origin`. Not built yet: the caller builds it.
[[nodiscard]] shell::WindowOptions build_dashboard_window(shell::Application& app,
                                                          base::runtime::Runtime& runtime,
                                                          std::string label, const base::url::Url& url,
                                                          const base::url::Url& origin);

// "(" function ")(" compact JSON arguments joined by "," ");".
[[nodiscard]] std::string script_call(std::string_view function,
                                      const std::vector<base::json::Value>& arguments);

// A short notice at the bottom of the window's page; text is set as text only.
void show_toast(shell::Window& window, std::string_view text, std::uint32_t duration_ms);

// The saved page zoom, when it is not 1.0.
void apply_saved_zoom(shell::Application& app, shell::Window& window);

// Maximises a window whose frame does not fit its monitor's work area.
void fit_window_to_monitor(shell::Window& window);

// Saves the workspace's dashboard page as the next start's first page. Main thread.
void remember_workspace_page(shell::Application& app);

// Every 30 seconds, remember_workspace_page; never ends.
base::runtime::Task<void> workspace_page_watch(shell::Application& app,
                                               base::runtime::Runtime& runtime);

// The address the window labelled `label` last started to load. Any thread.
[[nodiscard]] std::optional<base::url::Url> recorded_window_url(shell::Application& app,
                                                                std::string_view label);

// At most one hand-over to the system a second, for one window: a page that
// goes to outside addresses in a loop must not flood the desktop with
// browser windows. The first call always passes.
class HandOverGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kSpacing = std::chrono::seconds(1);
  [[nodiscard]] bool admit(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

// Hands an accepted outside address (https, mailto, tel; no credentials) to
// the system opener; drops any other. Any thread.
void open_external(const base::url::Url& address);

}  // namespace app
