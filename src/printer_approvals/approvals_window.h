#pragma once
// The printer approvals window (`printer-settings` on printers.html).

#include <string>

#include "base/result/result.h"
#include "shell/application.h"

namespace printer_approvals {

// Brings the window forward, or creates it; "Cannot open printer approvals."
// when it cannot be created. Main thread.
[[nodiscard]] base::Result<void, std::string> open_printer_settings(shell::Application& app);

}  // namespace printer_approvals
