/*
 * Connects the shell to the program's own behaviour. Assembling only registers plugins and hooks;
 * the states are created later, when the shell runs the setup step. The device key plugin has to
 * start before setup, because setup looks up the key it manages and builds the session services
 * from it. Once running, window events go either to the POS handler or to the bookkeeping here,
 * which remembers the workspace page, forgets destroyed windows and returns to the launcher when
 * the workspace is gone.
 */
#include "src/lib/startup/startup.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/url/url.h"
#include "config/app/app_config.h"
#include "config/assets/asset_set.h"
#include "config/permissions/permissions.h"
#include "platform/folders/folders.h"
#include "platform/url_scheme/url_scheme.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/session_state.h"
#include "src/lib/dispatch/dispatch.h"
#include "src/lib/dispatch/session_services.h"
#include "src/lib/menu/menu.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/startup/context.h"
#include "src/lib/states/launch.h"
#include "src/lib/states/service_states.h"
#include "src/lib/windows/dashboard_windows.h"
#include "src/policy/launch_link.h"
#include "src/pos/state.h"
#include "src/pos/window/pos_window.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"

namespace app {
namespace {

constexpr std::chrono::seconds kLauncherWatchDelay{4};

// Handed to prefs::Store::load as a function, not as a finished path. Without a usable
// configuration folder it gives no path at all.
std::optional<std::filesystem::path> preferences_path() {
  auto directory = platform::folders::config_dir(config::kIdentifier);
  if (!directory) return std::nullopt;
  return *directory / "preferences.json";
}

// The state is managed only after the database has opened, so a thermal::State found in the
// application has a store behind it.
base::Result<void> open_printer_store(shell::Application& app) {
  auto data_dir = platform::folders::data_dir(config::kIdentifier);
  if (!data_dir) return base::unexpected("the data directory is unusable: " + data_dir.error());
  auto store = thermal::open_printer_store(*data_dir);
  if (!store) return base::unexpected("cannot open thermal.sqlite: " + store.error().detail);
  app.manage(std::make_unique<thermal::State>(std::move(*store)));
  return {};
}

// The program's own path, which the desktop entry starts with the link.
std::optional<std::string> program_path() {
  // The link names the running executable whatever argv[0] or PATH says. The error_code overload
  // turns a failed read into an empty result, not an exception.
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

void register_link_scheme() {
  auto program = program_path();
  if (!program) return;
  platform::url_scheme::Handler handler;
  handler.scheme = std::string(config::kDeepLinkScheme);
  handler.desktop_id = std::string(config::kIdentifier);
  handler.name = std::string(config::kProductName);
  handler.command = {*program};
  // A registration that fails changes nothing; links then just do not reach us.
  (void)platform::url_scheme::register_handler(handler);
}

shell::Plugin devicekey_plugin() {
  shell::Plugin plugin;
  plugin.name = std::string(keychain::kPluginName);
  // Runs when the shell starts the plugin, not when the plugin is built, so no DeviceKey exists
  // before then.
  plugin.start = [](shell::Application& app) -> base::Result<void> {
    app.manage(std::make_unique<keychain::DeviceKey>(
        keychain::DeviceKey{std::string(config::kIdentifier)}));
    return {};
  };
  return plugin;
}

shell::Plugin connection_boundary_plugin() {
  shell::Plugin plugin;
  plugin.name = "connection-boundary";
  plugin.on_navigation = [](shell::WebView& view, const shell::NavigationRequest& request) {
    return connection_boundary_navigation(view.label(), request.url);
  };
  return plugin;
}

}  // namespace

// The coroutine keeps references across its waits, so both arguments must live until it finishes.
base::runtime::Task<void> launcher_watch(shell::Application& app, base::runtime::Runtime& runtime) {
  co_await base::runtime::sleep_for(kLauncherWatchDelay);
  // Windows are handled on the main thread. Checking and showing in one posted step leaves no gap
  // in which other work on that thread could open the workspace.
  co_await runtime.run_on_main([&app] {
    if (app.window(kWorkspaceLabel)) return;
    shell::Window* launcher = app.window(kLauncherLabel);
    // A launcher that is missing or already visible is left alone.
    if (!launcher || launcher->is_visible()) return;
    show_connection_window(app);
  });
}

bool connection_boundary_navigation(std::string_view label, std::string_view url) {
  // Windows with other labels may go anywhere. The comparison is exact, so "Pos" is not held to
  // the rule.
  if (label != kPosLabel && label != kLauncherLabel) return true;
  auto parsed = base::url::parse(url);
  // An address that does not parse is refused, not let through.
  return parsed && config::is_app_url(*parsed);
}

void on_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event) {
  const std::string& label = window.label();
  // The POS window's events belong to the POS window alone.
  if (label == kPosLabel) return pos::on_pos_window_event(app, window, event);
  const shell::WindowEventKind kind = event.kind();
  // The page is saved while the window still exists; at kDestroyed it would be too late to ask it.
  // Losing focus saves it as well, without waiting for a close.
  if (label == kWorkspaceLabel &&
      (kind == shell::WindowEventKind::kCloseRequested || kind == shell::WindowEventKind::kUnfocused)) {
    return remember_workspace_page(app);
  }
  if (kind != shell::WindowEventKind::kDestroyed) return;
  if (TopLevel* top_level = app.state<TopLevel>(); top_level && !top_level->broken) {
    // The lock ends with this block, before show_connection_window runs. Erasing a label that has
    // no entry does nothing.
    std::lock_guard lock(top_level->lock);
    top_level->urls.erase(label);
  }
  if (label == kWorkspaceLabel) show_connection_window(app);
}

base::Result<void> setup_app(shell::Application& app, base::runtime::Runtime& runtime) {
  // Preferences come first because the POS state starts from the pending count saved in them.
  prefs::Store& preferences = app.manage(prefs::Store::load(&preferences_path));
  app.manage(std::make_unique<pos::State>(preferences.snapshot().pos_pending));
  app.manage(std::make_unique<pos::session::SessionState>());
  // Without a managed device key the session services are left out and setup carries on.
  if (const auto* device_key = app.state<keychain::DeviceKey>()) {
    app.manage(std::make_unique<SessionServices>(runtime, *device_key));
  }
  app.manage(std::make_unique<store::StoreState>());
  // The one failure that ends setup: the states below, the menu, the links and the launcher watch
  // are then not reached.
  if (auto opened = open_printer_store(app); !opened) return opened;
  app.manage(std::make_unique<downloads::State>());
  app.manage(std::make_unique<attention::State>());
  updates::State& offers = app.manage(std::make_unique<updates::State>());
  // The release checks ask for the menu through this; they cannot link the menu.
  offers.request_menu_rebuild = [&app] { request_menu_rebuild(app); };
  app.manage(std::make_unique<TopLevel>());
  app.manage(std::make_unique<Launch>());
  // Already on the main thread: the first menu is in place before any link of
  // this start is handled.
  rebuild_menu(app);
  register_link_scheme();
  // Launch must be managed by now, since handle_launch_link stores a pending path or prefill there
  // and skips storing when it finds none.
  if (auto link = policy::start_link_from_arguments(app.arguments())) handle_launch_link(app, *link);
  runtime.spawn([&app, &runtime]() { return launcher_watch(app, runtime); });
  return {};
}

void assemble(shell::Application& app, base::runtime::Runtime& runtime) {
  app.set_second_instance_hook(
      [](shell::Application& application, const std::vector<std::string>& arguments,
         const std::string& /*cwd*/) { on_second_instance(application, arguments); });
  app.add_plugin(devicekey_plugin());
  app.set_command_handler([&app, &runtime](shell::CommandCall& call) {
    CommandContext context{app, runtime};
    return dispatch_command(context, call);
  });
  app.set_setup([&runtime](shell::Application& application) { return setup_app(application, runtime); });
  app.add_plugin(connection_boundary_plugin());
  app.set_menu_event_hook([&runtime](shell::Application& application, const shell::MenuEvent& event) {
    handle_menu_event(application, runtime, event.id);
  });
  // This hook receives no application argument, unlike the menu and run hooks, so it captures
  // `app` by reference.
  app.set_window_event_hook([&app](shell::Window& window, shell::WindowEvent& event) {
    on_window_event(app, window, event);
  });
  app.set_run_event_hook([](shell::Application& application, shell::RunEvent) {
    // Both the exit request and the exit itself: the second finds nothing new.
    remember_workspace_page(application);
  });
}

}  // namespace app
