#pragma once
// The printer approvals window (`printer-settings` on printers.html).

#include <string>
#include <string_view>

#include "base/result/result.h"
#include "shell/application.h"

namespace printer_approvals {

inline constexpr std::string_view kWindowLabel = "printer-settings";

// Brings the window forward, or creates it; "Cannot open printer approvals."
// when it cannot be created. Main thread.
[[nodiscard]] base::Result<void, std::string> open_printer_settings(shell::Application& app);

// The window's title in the interface language ("ar" or any other for English).
[[nodiscard]] std::string_view window_title(std::string_view language);

// The window as it is created: the approvals page, its title in the language
// given and its sizes, and a navigation rule that keeps it on the
// application's own pages.
[[nodiscard]] shell::WindowOptions printer_settings_window(std::string_view language = "en");

}  // namespace printer_approvals
