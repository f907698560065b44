#include "src/printer_approvals/approvals_window.h"

#include "base/url/url.h"
#include "config/permissions/permissions.h"
#include "shell/app_origin.h"
#include "src/lib/prefs/prefs.h"

namespace printer_approvals {
namespace {

constexpr std::string_view kTitle = "Tavrenhold \u00b7 Thermal printers";
// The page's own heading in Arabic; the product name stays in Latin letters.
constexpr std::string_view kTitleArabic = "Tavrenhold \u00b7 اعتماد الطابعات الحرارية";
constexpr std::string_view kCannotOpen = "Cannot open printer approvals.";
constexpr std::string_view kShownScript = "window.dispatchEvent(new Event('printer-settings-shown'))";

// The approvals page has no reason to leave the application's own pages; a
// navigation elsewhere is refused, so that this window only ever shows ours.
bool stays_on_app_pages(shell::WebView& /*view*/, const shell::NavigationRequest& request) {
  auto target = base::url::parse(request.url);
  return target && config::is_app_url(*target);
}

}  // namespace

std::string_view window_title(std::string_view language) {
  return language == "ar" ? kTitleArabic : kTitle;
}

shell::WindowOptions printer_settings_window(std::string_view language) {
  shell::WindowOptions options;
  options.label = std::string(kWindowLabel);
  options.title = std::string(window_title(language));
  options.inner_size = {760, 800};
  options.min_inner_size = shell::Size{560, 600};
  options.web_view.url = shell::app_page_address("printers.html");
  options.web_view.on_navigation = &stays_on_app_pages;
  return options;
}

base::Result<void, std::string> open_printer_settings(shell::Application& app) {
  if (shell::Window* existing = app.window(kWindowLabel)) {
    existing->web_view().evaluate_script(std::string(kShownScript));
    existing->show();
    existing->focus();
    return {};
  }
  // The title is chosen as the window is made; a window already shown keeps its words.
  const prefs::Store* store = app.state<prefs::Store>();
  const std::string language = store ? store->snapshot().language : std::string("en");
  if (!app.create_window(printer_settings_window(language))) {
    return base::unexpected(std::string(kCannotOpen));
  }
  return {};
}

}  // namespace printer_approvals
