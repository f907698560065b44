#include "src/lib/menu/menu.h"

namespace app {

base::Result<shell::Menu> build_app_menu(shell::Application&) { return shell::Menu{}; }

void rebuild_menu(shell::Application&) {}

void request_menu_rebuild(shell::Application& app) {
  app.main_thread()->post([&app] { rebuild_menu(app); });
}

void handle_menu_event(shell::Application&, base::runtime::Runtime&, std::string_view) {}

base::Result<base::json::Value, std::string> set_language(shell::Application&, std::string_view,
                                                          std::string_view) {
  return base::unexpected(std::string("wrong-language"));
}

}  // namespace app
