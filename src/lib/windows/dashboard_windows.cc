#include "src/lib/windows/dashboard_windows.h"

namespace app {

shell::WindowOptions build_dashboard_window(shell::Application&, base::runtime::Runtime&,
                                            std::string label, const base::url::Url& url,
                                            const base::url::Url&) {
  shell::WindowOptions options;
  options.label = std::move(label);
  options.web_view.url = std::string(url.href());
  return options;
}

std::string script_call(std::string_view, const std::vector<base::json::Value>&) { return {}; }
void show_toast(shell::Window&, std::string_view, std::uint32_t) {}
void apply_saved_zoom(shell::Application&, shell::Window&) {}
void fit_window_to_monitor(shell::Window&) {}
void remember_workspace_page(shell::Application&) {}
base::runtime::Task<void> workspace_page_watch(shell::Application&, base::runtime::Runtime&) {
  co_return;
}
std::optional<base::url::Url> recorded_window_url(shell::Application&, std::string_view) {
  return std::nullopt;
}
void open_external(const base::url::Url&) {}

}  // namespace app
