#include "src/lib/connection/connection.h"

namespace app {

base::runtime::Task<CommandResult> connect(shell::Application&, base::runtime::Runtime&, std::string,
                                           std::string) {
  co_return base::unexpected(std::string("connection-init"));
}

CommandResult saved_connection(shell::Application&, std::string_view) {
  return base::unexpected(std::string("settings-unavailable"));
}

base::Result<std::optional<base::url::Url>, std::string> load_saved_connection() {
  return std::optional<base::url::Url>();
}

base::runtime::Task<base::Result<void, std::string>> verify_workspace_address(
    base::runtime::Runtime&, base::url::Url, std::chrono::milliseconds) {
  co_return base::unexpected(std::string("connection-init"));
}

base::runtime::Task<void> reload_after_check(shell::Application&, base::runtime::Runtime&,
                                             std::string, base::url::Url) {
  co_return;
}

}  // namespace app
