#include "src/printer_approvals/approvals_window.h"

namespace printer_approvals {

base::Result<void, std::string> open_printer_settings(shell::Application&) {
  return base::unexpected(std::string("Cannot open printer approvals."));
}

}  // namespace printer_approvals
