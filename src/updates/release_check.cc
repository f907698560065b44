#include "src/updates/release_check.h"

namespace updates {

void start_release_checks(shell::Application&, base::runtime::Runtime&) {}

base::runtime::Task<void> check_release_and_notify(shell::Application&, base::runtime::Runtime&) {
  co_return;
}

base::runtime::Task<void> check_release_with_dialog(shell::Application&, base::runtime::Runtime&) {
  co_return;
}

}  // namespace updates
