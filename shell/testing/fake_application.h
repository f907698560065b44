#pragma once
// The shell's interface in memory, for fast unit tests of the application's
// logic: windows and views that only remember what was done to them, calls
// simulated from a chosen window, address and frame through the same road as
// real calls (authority, argument decoding, handler, refusals), and recorded
// dialogs, menus, clipboard text and exits. No main loop: work posted to the
// main thread waits until the test runs it with run_posted().

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/application.h"
#include "shell/call_router.h"

namespace shell::testing {

class FakeApplication;

// The thread that made it is the main thread.
class FakeMainThread final : public base::runtime::MainThread {
 public:
  [[nodiscard]] bool is_current() const override { return std::this_thread::get_id() == owner_; }
  void post(std::function<void()> work) override;
  // Runs queued work, and work that it queues, until none is left; answers how much ran.
  std::size_t run_posted();
  [[nodiscard]] std::size_t pending() const;

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class FakeWindow final : public Window, public WebView {
 public:
  FakeWindow(FakeApplication& app, WindowOptions options, FakeWindow* opener);

  // Window and WebView
  [[nodiscard]] const std::string& label() const override { return options_.label; }
  [[nodiscard]] WebView& web_view() override { return *this; }
  [[nodiscard]] Window& window() override { return *this; }
  void set_title(const std::string& title) override { title_ = title; }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  void focus() override;
  void minimize() override { minimized_ = true; }
  void unminimize() override { minimized_ = false; }
  void maximize() override { maximized_ = true; }
  void unmaximize() override { maximized_ = false; }
  void set_full_screen(bool full_screen) override { full_screen_ = full_screen; }
  void request_user_attention() override { ++attention_requests_; }
  void request_close() override;
  void destroy() override;
  [[nodiscard]] std::string title() const override { return title_; }
  [[nodiscard]] bool is_visible() const override { return visible_; }
  [[nodiscard]] bool is_focused() const override { return focused_; }
  [[nodiscard]] bool is_full_screen() const override { return full_screen_; }
  [[nodiscard]] bool is_maximized() const override { return maximized_; }
  [[nodiscard]] bool is_minimized() const override { return minimized_; }
  [[nodiscard]] Size inner_size() const override { return inner_size_; }
  [[nodiscard]] std::optional<Size> outer_size() const override { return outer_size_; }
  [[nodiscard]] std::optional<Position> position() const override { return position_; }
  [[nodiscard]] std::optional<Rect> monitor_work_area() const override { return work_area_; }
  [[nodiscard]] double scale_factor() const override { return 1.0; }
  // Loads through the navigation hooks, like a page's own navigation.
  void load_url(const std::string& url) override { navigate(url); }
  void reload() override { ++reloads_; }
  void print() override { ++prints_; }
  [[nodiscard]] std::string url() const override { return url_; }
  void evaluate_script(const std::string& script,
                       std::function<void(base::Result<base::json::Value>)> done) override;
  void set_zoom(double factor) override { zoom_ = factor; }
  [[nodiscard]] double zoom() const override { return zoom_; }
  void read_cookies(std::function<void(base::Result<std::vector<Cookie>>)> done) override;

  // ---- What the test sees ----
  [[nodiscard]] const WindowOptions& options() const { return options_; }
  [[nodiscard]] FakeWindow* opener() const { return opener_; }
  [[nodiscard]] const std::vector<std::string>& scripts() const { return scripts_; }
  [[nodiscard]] const std::vector<std::string>& navigations() const { return navigations_; }
  [[nodiscard]] int reloads() const { return reloads_; }
  [[nodiscard]] int prints() const { return prints_; }
  [[nodiscard]] int attention_requests() const { return attention_requests_; }

  // ---- What the test makes happen ----
  // A top-level navigation: plugin hooks, then the view's hook; when allowed,
  // the view shows `url` and reports started, committed and finished; when
  // the view's hook refused it, on_refused_top_level hears of it.
  bool navigate(const std::string& url, bool is_redirect = false, bool user_gesture = false);
  // A page's window.open: the view's new-window hook builds (or refuses) the window.
  Window* open_from_page(const std::string& url, bool user_gesture = true);
  void change_title_from_page(const std::string& title);
  // A download: the destination the hook chose, or nothing when it refused.
  std::optional<std::string> start_download(const std::string& source_url, const std::string& suggested_filename);
  void end_download(const std::string& source_url, std::optional<std::string> path, bool success);
  // The focus as the window manager moves it: raises the focus events.
  void set_focused(bool focused);
  // Answers of later evaluate_script calls (default: null); of read_cookies.
  void answer_scripts(std::function<base::Result<base::json::Value>(const std::string& script)> answer);
  void set_cookies(base::Result<std::vector<Cookie>> cookies) { cookies_ = std::move(cookies); }
  void set_geometry(Size inner, std::optional<Size> outer, std::optional<Position> position,
                    std::optional<Rect> work_area);

 private:
  FakeApplication& app_;
  WindowOptions options_;
  FakeWindow* opener_;
  std::string title_;
  std::string url_;
  bool visible_;
  bool focused_ = false;
  bool full_screen_ = false;
  bool maximized_;
  bool minimized_ = false;
  double zoom_;
  Size inner_size_;
  std::optional<Size> outer_size_;
  std::optional<Position> position_;
  std::optional<Rect> work_area_;
  int reloads_ = 0;
  int prints_ = 0;
  int attention_requests_ = 0;
  bool destroyed_ = false;
  std::vector<std::string> scripts_;
  std::vector<std::string> navigations_;
  std::function<base::Result<base::json::Value>(const std::string&)> script_answers_;
  base::Result<std::vector<Cookie>> cookies_ = std::vector<Cookie>{};
};

enum class Frame { kTop, kSubFrame };

// The outcome of one simulated call, filled when the call settles.
struct CallOutcome {
  bool settled = false;
  bool ok = false;
  base::json::Value value;  // the answer, when ok
  std::string text;         // the answer's JSON text as the page gets it, when ok
  std::string error;        // the error text, when not
};

struct RecordedDialog {
  MessageDialog dialog;
  MessageAnswer answer;
  bool answered = false;
};

class FakeApplication final : public Application {
 public:
  explicit FakeApplication(ApplicationOptions options = {});
  ~FakeApplication() override;

  // Application
  void add_plugin(Plugin plugin) override { plugins_.push_back(std::move(plugin)); }
  void set_command_handler(CommandHandler handler) override;
  void set_setup(SetupHook setup) override { setup_ = std::move(setup); }
  void set_window_event_hook(WindowEventHook hook) override { window_event_hook_ = std::move(hook); }
  void set_run_event_hook(RunEventHook hook) override { run_event_hook_ = std::move(hook); }
  void set_menu_event_hook(MenuEventHook hook) override { menu_event_hook_ = std::move(hook); }
  void set_second_instance_hook(SecondInstanceHook hook) override { second_instance_hook_ = std::move(hook); }
  // Starts as the real shell does (plugins, configured windows, setup) and
  // returns at once: 0, or the status exit() was given during start-up.
  [[nodiscard]] base::Result<int> run(int argc, char** argv) override;
  void exit(int status) override;
  [[nodiscard]] const std::vector<std::string>& arguments() const override { return arguments_; }
  [[nodiscard]] const ApplicationOptions& options() const override { return options_; }
  [[nodiscard]] std::shared_ptr<base::runtime::MainThread> main_thread() const override { return main_thread_; }
  [[nodiscard]] base::Result<Window*> create_window(WindowOptions options) override;
  [[nodiscard]] Window* window(std::string_view label) override;
  [[nodiscard]] std::vector<std::string> window_labels() const override;
  [[nodiscard]] base::Result<void> set_menu(const Menu& menu) override;
  void show_message(MessageDialog dialog, MessageAnswer answer) override;
  [[nodiscard]] base::Result<void> write_clipboard_text(const std::string& text) override;
  void read_clipboard_text(std::function<void(std::optional<std::string>)> done) override;

  // ---- What the test makes happen ----
  // A call from the page in `label` whose top document is at `address`. A
  // sub-frame has no bridge: nothing is sent and the handler never hears of it.
  std::shared_ptr<CallOutcome> call(const std::string& label, const std::string& address,
                                    const std::string& command, const std::string& args_json = "{}",
                                    Frame frame = Frame::kTop);
  void second_start(std::vector<std::string> args, std::string cwd = "/");
  // Activates the program or check item with `id` from the menu of window
  // `label`; false when the current menu has no such item.
  bool activate_menu_item(const std::string& id, const std::string& label);
  void answer_dialog(std::size_t index, std::optional<std::size_t> chosen);
  void set_clipboard_text(std::optional<std::string> text) { clipboard_ = std::move(text); }
  void fail_clipboard(bool fail) { clipboard_fails_ = fail; }
  // While set, every window creation fails as the engine's would.
  void fail_window_creation(bool fail) { window_creation_fails_ = fail; }
  std::size_t run_posted() { return main_thread_->run_posted(); }

  // ---- What the test sees ----
  [[nodiscard]] FakeWindow* fake_window(std::string_view label);
  [[nodiscard]] const std::optional<Menu>& menu() const { return menu_; }
  [[nodiscard]] const std::vector<RecordedDialog>& dialogs() const { return dialogs_; }
  [[nodiscard]] const std::optional<std::string>& clipboard_text() const { return clipboard_; }
  [[nodiscard]] std::optional<int> exit_status() const { return exit_status_; }
  [[nodiscard]] const std::vector<RunEvent>& run_events() const { return run_events_; }

  // For the windows
  bool plugins_allow(WebView& view, const NavigationRequest& request);
  void raise_window_event(FakeWindow& window, WindowEvent& event);
  void remove_window(FakeWindow& window);
  base::Result<Window*> create_related(WindowOptions options, FakeWindow* opener);

 private:
  ApplicationOptions options_;
  std::shared_ptr<FakeMainThread> main_thread_ = std::make_shared<FakeMainThread>();
  std::vector<Plugin> plugins_;
  CallRouter router_;
  SetupHook setup_;
  WindowEventHook window_event_hook_;
  RunEventHook run_event_hook_;
  MenuEventHook menu_event_hook_;
  SecondInstanceHook second_instance_hook_;
  std::vector<std::string> arguments_;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<FakeWindow>> closed_;  // kept so references in a finished hook stay valid
  std::optional<Menu> menu_;
  std::vector<RecordedDialog> dialogs_;
  std::optional<std::string> clipboard_;
  bool clipboard_fails_ = false;
  bool window_creation_fails_ = false;
  std::optional<int> exit_status_;
  std::vector<RunEvent> run_events_;
};

}  // namespace shell::testing
