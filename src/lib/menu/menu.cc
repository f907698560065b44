/*
 * Turns the current language, release offer and start-at-login state into one complete menu, and
 * turns the id of an activated item into an action. The menu is not patched in place: a change of
 * language or of start at login posts a rebuild, which reads the three inputs again, validates the
 * result and installs it on the main thread. On activation, handle_menu_event first takes the ids
 * that choose their own windows and hands the rest to act_on_target, which works on the window
 * menu_target_window picks. Slow work goes to the runtime as tasks that hold the application by
 * reference, so it must outlive them.
 */
#include "src/lib/menu/menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/url/url.h"
#include "config/app/app_config.h"
#include "platform/opener/opener.h"
#include "src/downloads/downloads.h"
#include "src/lib/connection/connection.h"
#include "src/lib/launcher/launcher.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/states/service_states.h"
#include "src/lib/windows/dashboard_windows.h"
#include "src/policy/navigation.h"
#include "src/pos/window/pos_window.h"
#include "src/printer_approvals/approvals_window.h"
#include "src/thermal/connected.h"
#include "src/updates/release_check.h"

namespace app {
namespace {

using shell::MenuEntry;
using shell::PredefinedItem;
using texts::Ui;

// An index into prefs::kZoomSteps, not a factor. It must keep pointing at the 1.0 entry when steps
// are added or removed, or next_zoom would count an unknown zoom from another step.
constexpr std::size_t kDefaultZoomStep = 5;  // 1.0

// Hands out a copy, so callers hold no link to the store while they work. Without a managed store
// the defaults stand in.
prefs::Prefs preferences(shell::Application& app) {
  const prefs::Store* store = app.state<prefs::Store>();
  return store ? store->snapshot() : prefs::Prefs{};
}

const texts::UiText& current_text(shell::Application& app) {
  return texts::ui_text_for(preferences(app).language);
}

std::string label(const texts::UiText& text, Ui id) { return std::string(text[id]); }

MenuEntry item(const texts::UiText& text, std::string id, Ui label_id, std::string accelerator = {}) {
  return MenuEntry::item(std::move(id), label(text, label_id), std::move(accelerator));
}

MenuEntry predefined(const texts::UiText& text, PredefinedItem which, Ui label_id) {
  return MenuEntry::predefined_item(which, label(text, label_id));
}

// An offer changes only the label of the updates item, not its id, so the handler needs no second
// case. With 1.4.0 on offer the English label reads "Update Available… (1.4.0)".
MenuEntry application_submenu(const texts::UiText& text, const std::optional<std::string>& offered_version,
                              bool open_at_login) {
  std::string updates = offered_version ? label(text, Ui::kUpdateAvailable) + " (" + *offered_version + ")"
                                        : label(text, Ui::kCheckForUpdates);
  shell::AboutMetadata about{label(text, Ui::kProductName), std::string(config::kVersionText)};
  return MenuEntry::submenu(
      label(text, Ui::kProductName),
      {MenuEntry::about_item(label(text, Ui::kAbout), std::move(about)), MenuEntry::separator(),
       MenuEntry::item("updates", std::move(updates)),
       MenuEntry::check("open-at-login", label(text, Ui::kOpenAtLogin), open_at_login),
       MenuEntry::separator(), predefined(text, PredefinedItem::kQuit, Ui::kQuit)});
}

MenuEntry edit_submenu(const texts::UiText& text) {
  return MenuEntry::submenu(label(text, Ui::kEdit),
                            {predefined(text, PredefinedItem::kUndo, Ui::kUndo),
                             predefined(text, PredefinedItem::kRedo, Ui::kRedo), MenuEntry::separator(),
                             predefined(text, PredefinedItem::kCut, Ui::kCut),
                             predefined(text, PredefinedItem::kCopy, Ui::kCopy),
                             predefined(text, PredefinedItem::kPaste, Ui::kPaste),
                             predefined(text, PredefinedItem::kSelectAll, Ui::kSelectAll)});
}

MenuEntry view_submenu(const texts::UiText& text) {
  return MenuEntry::submenu(
      label(text, Ui::kView),
      {item(text, "reload", Ui::kReload, "CmdOrCtrl+R"), MenuEntry::separator(),
       item(text, "zoom-in", Ui::kZoomIn, "CmdOrCtrl+="), item(text, "zoom-out", Ui::kZoomOut, "CmdOrCtrl+-"),
       item(text, "zoom-reset", Ui::kActualSize, "CmdOrCtrl+0"), MenuEntry::separator(),
       item(text, "full-screen", Ui::kFullScreen, "F11")});
}

MenuEntry go_submenu(const texts::UiText& text) {
  return MenuEntry::submenu(
      label(text, Ui::kGo),
      {item(text, "back", Ui::kBack, "Alt+Left"), item(text, "forward", Ui::kForward, "Alt+Right"),
       item(text, "home", Ui::kDashboardHome, "CmdOrCtrl+Shift+H"), MenuEntry::separator(),
       item(text, "copy-link", Ui::kCopyPageLink), item(text, "browser", Ui::kOpenInBrowser)});
}

MenuEntry workspace_submenu(const texts::UiText& text) {
  return MenuEntry::submenu(
      label(text, Ui::kWorkspace),
      {item(text, "pos", Ui::kPointOfSale), MenuEntry::separator(), item(text, "print", Ui::kPrint, "CmdOrCtrl+P"),
       item(text, "downloads", Ui::kShowDownloads), item(text, "thermal-settings", Ui::kThermalPrinterApprovals),
       MenuEntry::separator(), item(text, "connection-settings", Ui::kConnectionSettings)});
}

MenuEntry window_submenu(const texts::UiText& text) {
  return MenuEntry::submenu(label(text, Ui::kWindow),
                            {predefined(text, PredefinedItem::kMinimize, Ui::kMinimize),
                             predefined(text, PredefinedItem::kMaximize, Ui::kZoom), MenuEntry::separator(),
                             predefined(text, PredefinedItem::kCloseWindow, Ui::kCloseWindow)});
}

// The offer's version text, copied under the lock; none without an offer.
std::optional<std::string> offered_version(shell::Application& app) {
  updates::State* state = app.state<updates::State>();
  if (!state) return std::nullopt;
  try {
    std::lock_guard lock(state->lock);
    if (!state->offer) return std::nullopt;
    return state->offer->version;
  } catch (const std::system_error&) {
    return std::nullopt;  // a lock that cannot be taken holds no offer
  }
}

// A state that cannot be read counts as off, so the tick shows only when the platform positively
// confirms it.
bool open_at_login_enabled() {
  auto enabled = platform::autostart::is_enabled(config::kIdentifier);
  return enabled && *enabled;
}

bool is_dashboard_label(std::string_view label) {
  return label == kWorkspaceLabel || label.starts_with(kDocumentLabelPrefix);
}

// Gives none both before a page has loaded, when the address is empty, and when the address does
// not parse, so callers need a single check.
std::optional<base::url::Url> current_address(shell::Window& window) {
  const std::string address = window.web_view().url();
  if (address.empty()) return std::nullopt;
  auto parsed = base::url::parse(address);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// ---- Actions without a target ----

void change_zoom(shell::Application& app, std::string_view id) {
  double zoom = 1.0;  // what a missing or poisoned store gives
  if (prefs::Store* store = app.state<prefs::Store>()) {
    // The next step is worked out inside update, from the record being changed, so two activations
    // in a row each move one step: 1.0 to 1.1, then 1.25. The factor applied below is the one
    // update returns, not one worked out a second time.
    zoom = store->update([id](prefs::Prefs& record) { record.zoom = next_zoom(id, record.zoom); }).zoom;
  }
  for (const std::string& window_label : app.window_labels()) {
    if (!is_dashboard_label(window_label)) continue;
    if (shell::Window* window = app.window(window_label)) window->web_view().set_zoom(zoom);
  }
  if (shell::Window* target = menu_target_window(app)) show_toast(*target, zoom_toast_text(zoom), kZoomToastMs);
}

// The path is copied while the lock is held, and the caller then touches the disk with the lock
// released. No state, no finished download and a failed lock all come back as none.
std::optional<std::filesystem::path> last_download(shell::Application& app) {
  downloads::State* state = app.state<downloads::State>();
  if (!state) return std::nullopt;
  try {
    std::lock_guard lock(state->last_finished_lock);
    return state->last_finished;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void open_downloads_folder() {
  if (auto folder = downloads::downloads_directory()) (void)platform::opener::open_folder(*folder);
}

void show_downloads(shell::Application& app) {
  const auto path = last_download(app);
  std::error_code error;
  // The error_code overload keeps exists from throwing; a failed query reads as not there. A file
  // deleted or moved since its download therefore leads to the folder instead.
  if (!path || !std::filesystem::exists(*path, error)) return open_downloads_folder();
  // The reveal answers later, on this (the main) thread's loop.
  platform::opener::reveal(*path, [](base::Result<platform::opener::Revealed> revealed) {
    if (!revealed) open_downloads_folder();
  });
}

void toggle_full_screen(shell::Application& app) {
  shell::Window* focused = focused_webview_window(app);
  // The POS window is no dashboard window, so menu_target_window alone would give none while it
  // has the focus; it is picked out first.
  shell::Window* window = focused && focused->label() == kPosLabel ? focused : menu_target_window(app);
  if (!window) return;
  window->set_full_screen(!window->is_full_screen());
}

void toggle_open_at_login(shell::Application& app) {
  // The direction comes from the registered state at this moment, not from the tick in the menu,
  // which may be stale. An unreadable state counts as off and leads to enable.
  const auto enabled = platform::autostart::is_enabled(config::kIdentifier);
  if (enabled && *enabled) {
    (void)platform::autostart::disable(config::kIdentifier);
  } else {
    (void)platform::autostart::enable(login_entry());
  }
  // The rebuild reads the state again, so the tick shows what was really registered even when the
  // call above failed.
  request_menu_rebuild(app);
}

base::runtime::Task<void> open_printer_settings_task(shell::Application& app, base::runtime::Runtime& runtime) {
  co_await runtime.run_on_main([&app] { (void)printer_approvals::open_printer_settings(app); });
}

// The menu has no one to tell of a failure: the result is dropped.
base::runtime::Task<void> open_pos_task(shell::Application& app, base::runtime::Runtime& runtime) {
  (void)co_await pos::open_pos_window(app, runtime);
}

// ---- Actions on the target ----

void copy_link(shell::Application& app, shell::Window& target) {
  const auto address = current_address(target);
  if (!address) return;
  // Addresses such as about:blank, data: and blob: parse well but lead nowhere when pasted
  // elsewhere, so only web schemes pass.
  if (address->scheme() != "http" && address->scheme() != "https") return;
  // No toast after a refused clipboard, since the toast tells the user that the link was copied.
  if (!app.write_clipboard_text(std::string(address->href()))) return;
  show_toast(target, current_text(app)[Ui::kPageLinkCopied], kLinkToastMs);
}

void open_in_browser(shell::Window& target) {
  if (const auto address = current_address(target)) open_external(*address);
}

void act_on_target(shell::Application& app, base::runtime::Runtime& runtime, std::string_view id) {
  shell::Window* target = menu_target_window(app);
  if (!target) return;
  if (id == "back") {
    target->web_view().evaluate_script("history.back()");
  } else if (id == "forward") {
    target->web_view().evaluate_script("history.forward()");
  } else if (id == "print") {
    target->web_view().print();
  } else if (id == "reload") {
    reload_page(app, runtime, *target);
  } else if (id == "browser") {
    open_in_browser(*target);
  } else if (id == "copy-link") {
    copy_link(app, *target);
  }
}

}  // namespace

shell::Menu app_menu_model(const texts::UiText& text, const std::optional<std::string>& offered,
                           bool open_at_login) {
  shell::Menu menu;
  menu.submenus.push_back(application_submenu(text, offered, open_at_login));
  menu.submenus.push_back(edit_submenu(text));
  menu.submenus.push_back(view_submenu(text));
  menu.submenus.push_back(go_submenu(text));
  menu.submenus.push_back(workspace_submenu(text));
  menu.submenus.push_back(window_submenu(text));
  // The direction is decided by the address of the table, not by its contents, so `text` must be
  // the object that arabic_text() returns; a copy of it would give a left-to-right menu.
  menu.direction = &text == &texts::arabic_text() ? shell::TextDirection::kRightToLeft
                                                  : shell::TextDirection::kLeftToRight;
  return menu;
}

base::Result<shell::Menu> build_app_menu(shell::Application& app) {
  const texts::UiText& text = current_text(app);
  shell::Menu menu = app_menu_model(text, offered_version(app), open_at_login_enabled());
  // Validation comes before the menu leaves this function, so rebuild_menu never installs one that
  // failed it.
  if (auto valid = shell::validate_menu(menu); !valid) return base::unexpected(valid.error());
  return menu;
}

void rebuild_menu(shell::Application& app) {
  auto menu = build_app_menu(app);
  if (!menu) {
    std::fprintf(stderr, "Could not build the menu: %s\n", menu.error().c_str());
    return;
  }
  (void)app.set_menu(*menu);
}

void request_menu_rebuild(shell::Application& app) {
  // The inputs are read when the posted call runs, not now, so several requests in a row all end
  // at the latest state. `app` is captured by reference and must still exist by then.
  app.main_thread()->post([&app] { rebuild_menu(app); });
}

shell::Window* focused_webview_window(shell::Application& app) {
  for (const std::string& window_label : app.window_labels()) {
    shell::Window* window = app.window(window_label);
    if (window && window->is_focused()) return window;
  }
  return nullptr;
}

// Two cases give null: another window has the focus, or nothing has it and no workspace is open.
// Falling back to the workspace in the first case would let a command typed in the launcher act on
// a page behind it.
shell::Window* menu_target_window(shell::Application& app) {
  if (shell::Window* focused = focused_webview_window(app)) {
    return is_dashboard_label(focused->label()) ? focused : nullptr;
  }
  return app.window(kWorkspaceLabel);
}

void reload_page(shell::Application& app, base::runtime::Runtime& runtime, shell::Window& window) {
  auto business = thermal::connected_origin(app);
  if (!business) return window.web_view().reload();
  // The task gets the window's label rather than a pointer, because the window can close while the
  // website is being checked. The origin is moved in because the local is gone once this returns.
  runtime.spawn([&app, &runtime, window_label = window.label(), business = std::move(*business)]() {
    return reload_after_check(app, runtime, window_label, business);
  });
}

void go_dashboard_home(shell::Application& app) {
  shell::Window* workspace = app.window(kWorkspaceLabel);
  const auto business = thermal::connected_origin(app);
  if (!workspace || !business) return show_connection_window(app);
  std::string locale;
  // The locale is kept only from a page of the business itself. From /ar/dashboard/sales it leads
  // to /ar/dashboard; from another origin, or a path without a locale, it stays empty and gives
  // /dashboard.
  if (const auto current = current_address(*workspace); current && policy::same_origin(*business, *current)) {
    locale = policy::locale_prefix(current->pathname());
  }
  if (const auto home = policy::resolve_dashboard_path(*business, locale + "/dashboard")) {
    workspace->web_view().load_url(std::string(home->href()));
  }
  workspace->focus();
}

void handle_menu_event(shell::Application& app, base::runtime::Runtime& runtime, std::string_view id) {
  if (id == "pos") {
    return runtime.spawn([&app, &runtime]() { return open_pos_task(app, runtime); });
  }
  if (id == "home") return go_dashboard_home(app);
  if (id == "updates") {
    return runtime.spawn([&app, &runtime]() { return updates::check_release_with_dialog(app, runtime); });
  }
  if (id == "zoom-in" || id == "zoom-out" || id == "zoom-reset") return change_zoom(app, id);
  if (id == "downloads") return show_downloads(app);
  if (id == "full-screen") return toggle_full_screen(app);
  if (id == "open-at-login") return toggle_open_at_login(app);
  if (id == "thermal-settings") {
    return runtime.spawn([&app, &runtime]() { return open_printer_settings_task(app, runtime); });
  }
  if (id == "connection-settings") return show_connection_window(app);
  act_on_target(app, runtime, id);
}

base::Result<base::json::Value, std::string> set_language(shell::Application& app, std::string_view caller_label,
                                                          std::string_view language) {
  // The window is checked first, so a wrong language from another window answers "wrong-window".
  if (caller_label != kLauncherLabel) return base::unexpected(std::string("wrong-window"));
  if (language != "en" && language != "ar") return base::unexpected(std::string("wrong-language"));
  prefs::Store* store = app.state<prefs::Store>();
  if (!store) return base::json::Value();
  if (store->snapshot().language == language) return base::json::Value();
  store->save_language(std::string(language));
  // Requested only after the save, because the rebuild reads the language back from the store.
  request_menu_rebuild(app);
  return base::json::Value();
}

double next_zoom(std::string_view id, double current) {
  const auto& steps = prefs::kZoomSteps;
  // Exact equality: every stored zoom is one of the steps as written.
  const auto found = std::find(steps.begin(), steps.end(), current);
  // 1.25 is found at its own place and "zoom-in" gives 1.5; 1.3 is not found, counts as 1.0, and
  // "zoom-in" gives 1.1.
  const std::size_t position =
      found == steps.end() ? kDefaultZoomStep : static_cast<std::size_t>(found - steps.begin());
  if (id == "zoom-reset") return 1.0;
  if (id == "zoom-in") return steps[std::min(position + 1, steps.size() - 1)];
  // The position is unsigned, so 0 - 1 would wrap to a huge index; the test holds it at the first
  // step.
  if (id == "zoom-out") return steps[position == 0 ? 0 : position - 1];
  return current;
}

std::string zoom_toast_text(double zoom) { return std::to_string(std::lround(zoom * 100.0)) + "%"; }

platform::autostart::Entry login_entry() {
  platform::autostart::Entry entry;
  entry.desktop_id = std::string(config::kIdentifier);
  entry.name = std::string(config::kProductName);
  std::error_code error;
  // The link names the running executable on Linux. If it cannot be read, `command` stays empty
  // while the id and name are still filled in.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) entry.command = {program.string()};
  return entry;
}

}  // namespace app
