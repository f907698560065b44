#pragma once
// The application shell: what the application sees of windows, web views,
// the command bridge, the menu and the desktop services. The GTK + WebKitGTK
// implementation is made by shell::gtk::create_application (shell/gtk); an
// in-memory one for unit tests is shell::testing::FakeApplication.
//
// Threads: run() runs the main loop on the calling thread, which becomes the
// main thread. Every method below except main_thread(), manage() and state()
// must be called on the main thread; from other threads, post the work with
// main_thread().post (or the runtime's run_on_main) and await its answer there.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result/result.h"
#include "base/runtime/main_thread.h"
#include "platform/icon/icon.h"
#include "shell/assets.h"
#include "shell/commands.h"
#include "shell/menu.h"
#include "shell/window.h"

namespace shell {

class Application;

// A plugin: started in registration order before the setup hook; a failed
// start ends start-up with its error. A navigation hook of a plugin is asked
// for every web view, before the view's own hook; the first refusal decides.
struct Plugin {
  std::string name;
  std::function<base::Result<void>(Application& app)> start;
  NavigationHook on_navigation;
};

enum class RunEvent {
  kExitRequested,  // exit() was called, the last window closed, or the process got SIGTERM/SIGINT
  kExit,           // the main loop is about to end; the windows still exist
};

struct MenuEvent {
  std::string id;            // the activated program or check item
  std::string window_label;  // the window whose menu was used
};

enum class MessageKind { kInfo, kWarning, kQuestion };

struct MessageDialog {
  MessageKind kind = MessageKind::kInfo;
  std::string title;                 // empty: the product name
  std::string message;
  std::vector<std::string> buttons;  // left to right; empty: one "OK"
  std::string parent_label;          // the window it is attached to; empty: none
};
// The index of the chosen button, or nothing when the dialog was dismissed.
using MessageAnswer = std::function<void(std::optional<std::size_t> chosen)>;

using SetupHook = std::function<base::Result<void>(Application& app)>;
using WindowEventHook = std::function<void(Window& window, WindowEvent& event)>;
using RunEventHook = std::function<void(Application& app, RunEvent event)>;
using MenuEventHook = std::function<void(Application& app, const MenuEvent& event)>;
// Arguments (program name first) and working directory of a second start,
// which then exits; the running instance keeps going.
using SecondInstanceHook =
    std::function<void(Application& app, const std::vector<std::string>& args, const std::string& cwd)>;

struct ApplicationOptions {
  // Reverse-domain name; also the D-Bus name that keeps one instance per user.
  std::string application_id;
  std::string product_name;            // default title of message dialogs
  std::filesystem::path config_directory;  // holds .window-state.json
  std::filesystem::path data_directory;    // the web views' persistent store (cookies, local storage)
  std::filesystem::path cache_directory;   // the web views' cache
  std::shared_ptr<const AssetSource> assets;
  std::shared_ptr<const PermissionAuthority> authority;
  // Windows whose size, position and maximised state are kept across runs.
  std::vector<std::string> window_state_labels;
  // Created, in order, after the plugins started and before the setup hook.
  std::vector<WindowOptions> windows;
  // The icon of every window, one image a size (the desktop picks the size it
  // draws); empty: the desktop's generic one.
  std::vector<platform::icon::RgbaImage> default_window_icon;
};

class Application {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  virtual ~Application() = default;

  // ---- Assembly, before run() ----
  virtual void add_plugin(Plugin plugin) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_setup(SetupHook setup) = 0;
  virtual void set_window_event_hook(WindowEventHook hook) = 0;
  virtual void set_run_event_hook(RunEventHook hook) = 0;
  virtual void set_menu_event_hook(MenuEventHook hook) = 0;
  virtual void set_second_instance_hook(SecondInstanceHook hook) = 0;

  // Starts the plugins, creates the configured windows, runs the setup hook and
  // then the main loop until the application exits. Returns the exit status, or
  // the start-up error (a plugin or the setup hook failed; no window was shown).
  // A second start hands its arguments to the running instance and returns 0.
  [[nodiscard]] virtual base::Result<int> run(int argc, char** argv) = 0;
  // Ends the main loop: kExitRequested, then kExit, then run() returns `status`.
  virtual void exit(int status) = 0;

  // The arguments of this start, program name first.
  [[nodiscard]] virtual const std::vector<std::string>& arguments() const = 0;
  [[nodiscard]] virtual const ApplicationOptions& options() const = 0;
  [[nodiscard]] virtual std::shared_ptr<base::runtime::MainThread> main_thread() const = 0;

  // ---- Windows ----
  [[nodiscard]] virtual base::Result<Window*> create_window(WindowOptions options) = 0;
  [[nodiscard]] virtual Window* window(std::string_view label) = 0;
  [[nodiscard]] virtual std::vector<std::string> window_labels() const = 0;

  // ---- Menu: replaces the menu of every window, or changes nothing on error ----
  [[nodiscard]] virtual base::Result<void> set_menu(const Menu& menu) = 0;

  // ---- Services ----
  // Shown without blocking; `answer` runs on the main thread. Laid out in the
  // direction of the installed menu, which speaks the interface language.
  virtual void show_message(MessageDialog dialog, MessageAnswer answer) = 0;
  [[nodiscard]] virtual base::Result<void> write_clipboard_text(const std::string& text) = 0;
  virtual void read_clipboard_text(std::function<void(std::optional<std::string>)> done) = 0;

  // ---- Managed state: created once, looked up by type, from any thread ----
  // The first value of a type stays; a later one is dropped. Returns the kept one.
  template <class T>
  T& manage(std::unique_ptr<T> value) {
    std::unique_lock lock(states_mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>());
    if (inserted) it->second = std::shared_ptr<T>(std::move(value));
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  [[nodiscard]] T* state() const {
    std::shared_lock lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::shared_mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
