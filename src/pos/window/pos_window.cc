/*
 * Opens, raises and guards the POS window. An open is a task in three hops: the main thread
 * notifies and hides the launcher and raises a window already there, the blocking pool reads the
 * business address, and the main thread then creates the window. A close with sales pending is
 * held back while a dialog asks, and the answer Close repeats it with a one-time confirmation. The
 * flags and the window number in State tie these steps together.
 */
#include "src/pos/window/pos_window.h"

#include <utility>

#include "config/app/app_config.h"
#include "shell/app_origin.h"
#include "src/lib/connection/connection.h"
#include "src/lib/launcher/launcher.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/texts/ui_text.h"
#include "src/lib/windows/dashboard_windows.h"
#include "src/pos/state.h"
#include "src/thermal/connected.h"

namespace pos {
namespace {

using texts::Ui;

constexpr std::string_view kOpenedScript = "window.dispatchEvent(new Event('pos-opened'))";
constexpr std::string_view kClosedScript = "window.dispatchEvent(new Event('pos-closed'))";
// Matches the button order show_close_guard fills in; with the two swapped, Keep Open would close
// the window.
constexpr std::size_t kCloseButton = 1;  // buttons: Keep Open, Close

// The page-side twin of is_app_url: only our own pages get the description.
constexpr std::string_view kDesktopPosScript = R"JS(// The POS page's setting, fixed when the window was created: the business
// address is a starting point for the sign-in form, never a credential.
function (config) {
  if (location.protocol !== 'tavrenhold-app:' || location.hostname !== 'localhost') return;
  const given = config !== null && typeof config === 'object' ? config : {};
  const version = given.version === undefined || given.version === null ? '' : String(given.version);
  Object.defineProperty(window, '__TAVRENHOLD_DESKTOP_POS__', {
    value: Object.freeze({
      business: typeof given.business === 'string' ? given.business : null,
      language: given.language === 'ar' ? 'ar' : 'en',
      version: version,
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})JS";

prefs::Prefs preferences(shell::Application& app) {
  const prefs::Store* store = app.state<prefs::Store>();
  return store ? store->snapshot() : prefs::Prefs{};
}

const texts::UiText& current_text(shell::Application& app) {
  return texts::ui_text_for(preferences(app).language);
}

std::string origin_of(const base::url::Url& address) {
  return address.origin().serialization_unsafe_for_checks();
}

// True means the window exists and nothing needs creating. It may be both minimised and hidden, so
// showing or focusing alone would not bring it back.
bool raise_existing(shell::Application& app) {
  shell::Window* window = app.window(app::kPosLabel);
  if (!window) return false;
  window->unminimize();
  window->show();
  window->focus();
  return true;
}

struct Announced {
  bool raised = false;
  bool launcher_was_visible = false;
};

// Main thread: the launcher hears of the POS and steps aside.
Announced announce_and_raise(shell::Application& app) {
  Announced announced;
  if (shell::Window* launcher = app.window(app::kLauncherLabel)) {
    // Read before hide(), which would make it false; give_launcher_back needs the earlier state.
    announced.launcher_was_visible = launcher->is_visible();
    launcher->web_view().evaluate_script(std::string(kOpenedScript));
    launcher->hide();
  }
  announced.raised = raise_existing(app);
  return announced;
}

// Main thread: undoes announce_and_raise after a failed creation, so that the
// user is never left without a window.
void give_launcher_back(shell::Application& app, bool was_visible) {
  shell::Window* launcher = app.window(app::kLauncherLabel);
  if (!launcher) return;
  launcher->web_view().evaluate_script(std::string(kClosedScript));
  if (was_visible || !app.window(app::kWorkspaceLabel)) app::show_connection_window(app);
}

base::Result<void, std::string> create_pos_window(shell::Application& app, const DesktopConfig& config,
                                                  bool launcher_was_visible) {
  if (raise_existing(app)) return {};  // an earlier open got there while we read the configuration
  // The new number makes an answer meant for an earlier window fail the comparison in
  // confirm_pos_close. It is used up even when creation fails, as numbers are compared for
  // equality alone.
  if (State* state = app.state<State>()) {
    state->close_confirmed = false;
    state->guard_shown = false;
    state->window_serial.fetch_add(1);
  }
  auto made = app.create_window(pos_window_options(config));
  if (!made) {
    give_launcher_back(app, launcher_was_visible);
    return base::unexpected(std::string(kPosFailed));
  }
  app::fit_window_to_monitor(**made);
  return {};
}

void show_close_guard(shell::Application& app, State& state, std::uint32_t pending) {
  const texts::UiText& text = current_text(app);
  const std::string count = std::to_string(pending);
  shell::MessageDialog dialog;
  dialog.kind = shell::MessageKind::kWarning;
  dialog.title = std::string(text[Ui::kPosPendingTitle]);
  dialog.message = texts::fill_template(text[Ui::kPosPendingMessage], {{"count", count}});
  dialog.buttons = {std::string(text[Ui::kPosKeepOpen]), std::string(text[Ui::kPosClose])};
  dialog.parent_label = std::string(app::kPosLabel);
  // Set before show_message, so that an answer given during that call is not overwritten and the
  // guard left marked as up.
  state.guard_shown = true;
  const std::uint64_t serial = state.window_serial.load();
  app.show_message(std::move(dialog), [&app, serial](std::optional<std::size_t> chosen) {
    confirm_pos_close(app, serial, chosen);
  });
}

void on_close_requested(shell::Application& app, shell::WindowEvent& event) {
  // Without State there is no count to guard, and the close goes ahead. The guard check comes
  // before the count, so a close stays blocked while the dialog is up even if the count has
  // dropped to 0 meanwhile.
  State* state = app.state<State>();
  if (!state) return;
  // One guard at a time: a further close while it is up waits for its answer.
  if (state->guard_shown) return event.prevent_close();
  const std::uint32_t pending = state->pending.load();
  // Returning here leaves a confirmation unused; on_destroyed clears it.
  if (pending == 0) return;
  // Reading and clearing in one step lets a confirmation pass one close: with 3 sales waiting, the
  // first close asks, Close repeats it and gets through here, and a later window asks again.
  if (state->close_confirmed.exchange(false)) return;
  event.prevent_close();
  show_close_guard(app, *state, pending);
}

void on_destroyed(shell::Application& app) {
  if (State* state = app.state<State>()) {
    // A confirmation belongs to the window it was given for.
    state->close_confirmed = false;
    state->guard_shown = false;
  }
  if (shell::Window* launcher = app.window(app::kLauncherLabel)) {
    launcher->web_view().evaluate_script(std::string(kClosedScript));
  }
  if (!app.window(app::kWorkspaceLabel)) app::show_connection_window(app);
}

}  // namespace

base::json::Value desktop_config_json(const DesktopConfig& config) {
  // The members are written in key order, which is the order the page expects.
  base::json::Value value = base::json::Value::object();
  // No business is written as null instead of being left out, so the object keeps its three
  // members.
  value["business"] = config.business ? base::json::Value(*config.business) : base::json::Value(nullptr);
  value["language"] = config.language;
  value["version"] = config.version;
  return value;
}

std::string pos_init_script(const DesktopConfig& config) {
  return app::script_call(kDesktopPosScript, {desktop_config_json(config)});
}

std::optional<std::string> pos_business(shell::Application& app) {
  if (auto connected = thermal::connected_origin(app)) return origin_of(*connected);
  auto saved = app::load_saved_connection();
  // Two tests: the load itself may fail, and a load that worked may hold no address.
  if (!saved || !*saved) return std::nullopt;
  return origin_of(**saved);
}

shell::WindowOptions pos_window_options(const DesktopConfig& config) {
  shell::WindowOptions options;
  options.label = std::string(app::kPosLabel);
  options.title = std::string(texts::ui_text_for(config.language)[Ui::kPosWindowTitle]);
  options.inner_size = {1360, 900};
  options.min_inner_size = shell::Size{360, 640};
  options.web_view.url = shell::app_page_address("pos/index.html");
  options.web_view.init_scripts = {pos_init_script(config)};
  return options;
}

base::runtime::Task<base::Result<void, std::string>> open_pos_window(shell::Application& app,
                                                                    base::runtime::Runtime& runtime) {
  // Callables are named before each co_await: GCC 12 mishandles lambda
  // temporaries inside a co_await expression.
  auto announce = [&app] { return announce_and_raise(app); };
  // Between this call and the last one the main thread is free, so a second open may create the
  // window first; create_pos_window therefore tries raising again.
  const Announced announced = co_await runtime.run_on_main(announce);
  if (announced.raised) co_return base::Result<void, std::string>{};

  auto read_business = [&app] { return pos_business(app); };
  DesktopConfig config;
  config.business = co_await runtime.run_blocking(read_business);
  config.language = preferences(app).language;
  config.version = std::string(config::kVersionText);

  auto create = [&app, &config, visible = announced.launcher_was_visible] {
    return create_pos_window(app, config, visible);
  };
  co_return co_await runtime.run_on_main(create);
}

void on_pos_window_event(shell::Application& app, shell::Window& /*window*/, shell::WindowEvent& event) {
  switch (event.kind()) {
    case shell::WindowEventKind::kCloseRequested:
      return on_close_requested(app, event);
    case shell::WindowEventKind::kDestroyed:
      return on_destroyed(app);
    default:
      return;
  }
}

void confirm_pos_close(shell::Application& app, std::uint64_t window_serial,
                       std::optional<std::size_t> chosen) {
  // After a window is destroyed its number stays current until the next creation, so the number
  // alone may not catch a late answer; the window lookup below does.
  State* state = app.state<State>();
  if (!state || state->window_serial.load() != window_serial) return;  // for a window now gone
  // Cleared for Keep Open and a dismissal too, or the next close would be blocked with no dialog
  // to answer.
  state->guard_shown = false;
  shell::Window* window = app.window(app::kPosLabel);
  // An empty answer is not equal to kCloseButton, so dismissing the dialog keeps the window open.
  if (!window || chosen != kCloseButton) return;
  // Set before request_close, whose close event goes back through on_close_requested and takes the
  // confirmation there.
  state->close_confirmed = true;
  window->request_close();
}

}  // namespace pos
