/*
 * Ties one GTK application and its WebKit context to a set of labelled windows. GtkShell owns the
 * windows by label, and each ShellWindow keeps a reference back to it, through which it passes on
 * window events, page calls and its own destruction. A window is constructed first and then
 * started. When its native window is destroyed its widget pointers become null, but the object
 * lives on for a while, so methods test window_ before they touch a widget.
 */
#pragma once
// Inside the GTK shell: the application and the window classes. Only the
// files of shell/gtk include this (it brings GTK and WebKit in).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/call_router.h"
#include "shell/gtk/glib_main_thread.h"
#include "shell/gtk/webkit_compat.h"
#include "shell/window_state.h"

namespace shell::gtk {

// Declared ahead because the two classes refer to each other: a window holds its shell, the shell
// owns its windows.
class GtkShell;

// One native window and its one web view; both carry the label.
class ShellWindow final : public Window, public WebView {
 public:
  // Builds the widgets, connects the signals and sets the placement, but shows and loads nothing;
  // start() does that. A non-null `related` is the view of the page that opens this window, and
  // the new view is tied to it.
  ShellWindow(GtkShell& shell, WindowOptions options, WebKitWebView* related);
  ~ShellWindow() override;
  // The object's address is the data of its signal handlers and is stored on the view, so it can
  // be neither copied nor moved.
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // Window and WebView
  [[nodiscard]] const std::string& label() const override { return label_; }

  // Window
  [[nodiscard]] WebView& web_view() override { return *this; }
  void set_title(const std::string& title) override;
  void show() override;
  void hide() override;
  void focus() override;
  void minimize() override;
  void unminimize() override;
  void maximize() override;
  void unmaximize() override;
  void set_full_screen(bool full_screen) override;
  void request_user_attention() override;
  // Raises kCloseRequested first and destroys the window only if no hook prevented it; destroy()
  // below asks nobody.
  void request_close() override;
  void destroy() override;
  [[nodiscard]] std::string title() const override;
  [[nodiscard]] bool is_visible() const override;
  [[nodiscard]] bool is_focused() const override;
  // The three flags repeat what the last window-state event said. Right after maximize(), for
  // example, is_maximized() can still answer false until that event arrives.
  [[nodiscard]] bool is_full_screen() const override { return full_screen_; }
  [[nodiscard]] bool is_maximized() const override { return maximized_; }
  [[nodiscard]] bool is_minimized() const override { return minimized_; }
  [[nodiscard]] Size inner_size() const override;
  // Empty until the window is mapped, and again after it is closed.
  [[nodiscard]] std::optional<Size> outer_size() const override;
  [[nodiscard]] std::optional<Position> position() const override;
  [[nodiscard]] std::optional<Rect> monitor_work_area() const override;
  [[nodiscard]] double scale_factor() const override;

  // WebView
  [[nodiscard]] Window& window() override { return *this; }
  void load_url(const std::string& url) override;
  void reload() override;
  void print() override;
  [[nodiscard]] std::string url() const override;
  void evaluate_script(const std::string& script,
                       std::function<void(base::Result<base::json::Value>)> done) override;
  void set_zoom(double factor) override;
  [[nodiscard]] double zoom() const override;
  void read_cookies(std::function<void(base::Result<std::vector<Cookie>>)> done) override;

  // For the shell
  // Loads the first page and shows the window; a window opened by a page
  // waits for the engine instead.
  void start(bool opened_by_page);
  // Null once the window is destroyed, as are the other widget pointers.
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] GtkWindow* gtk_window() const { return window_; }
  [[nodiscard]] bool alive() const { return window_ != nullptr; }
  void install_menu(const Menu* menu);
  [[nodiscard]] WindowGeometry normal_geometry() const { return normal_geometry_; }
  // Refers into options_, so it must not be kept longer than the window object.
  [[nodiscard]] const DownloadHooks& download_hooks() const { return options_.web_view.on_download; }
  // Teardown at exit: destroys the widgets without raising window events.
  void destroy_quietly();

 private:
  void build_widgets(WebKitWebView* related);
  void connect_signals();
  void apply_placement();
  void activate_predefined(PredefinedItem which, const AboutMetadata& about);
  // For events whose outcome the window does not need; silent once quiet_ is set.
  void raise_event(WindowEventKind kind);

  // The handlers are static because GTK calls them as plain functions; `self` is the ShellWindow
  // given when they were connected.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  void refuse_for_top_level(WebKitPolicyDecision* decision, NavigationRequest request);
  [[nodiscard]] bool on_response(WebKitResponsePolicyDecision* decision);
  void settle_hold(const char* name, GVariant* parameters);
  void report_refused(const NavigationRequest& request);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_ready_to_show(WebKitWebView*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_title_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static void on_page_close(WebKitWebView*, gpointer self);
  static void on_menu_item(GtkMenuItem*, gpointer self);
  static void on_menu_hidden(GtkWidget*, gpointer self);

  GtkShell& shell_;
  // Must stay declared before options_: the constructor copies the label out of the options and
  // then moves them, and members are initialized in the order of their declaration.
  std::string label_;
  WindowOptions options_;
  // Null means closed. on_destroy clears it, and alive() and the guards in the methods rest on it.
  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  // A reference of the window's own, released in the destructor and not when the widgets go.
  GtkAccelGroup* accel_group_ = nullptr;
  // Belongs to the widget tree, not to this object; on_destroy sets it to null together with
  // window_.
  WebKitWebView* view_ = nullptr;
  // Cancelled when the window is destroyed, which ends script evaluations still under way.
  GCancellable* cancellable_ = nullptr;
  bool maximized_ = false;
  bool minimized_ = false;
  bool full_screen_ = false;
  bool waiting_to_show_ = false;  // a new-window view waits for ready-to-show
  // Navigations the hook refused for the top document that went ahead as
  // holds (see WebViewOptions::on_refused_top_level), oldest first, and
  // those the web process let through as a frame's; both for the document
  // now shown.
  std::vector<NavigationRequest> held_;
  // Kept so that on_response can still refuse such an address if it turns out to be the top
  // document's.
  std::vector<NavigationRequest> passed_;
  bool stopping_load_ = false;  // the top document's load of a held address fails; the page stays
  // Set by destroy_quietly and not reset, so that the kDestroyed event is not raised.
  bool quiet_ = false;
  // The placement while neither maximized, minimized nor full screen. Only its `maximized` member
  // follows the state, so a maximized window still knows the size to go back to.
  WindowGeometry normal_geometry_;
};

// The application side: keeps the hooks, the plugins and the windows, and is what the windows call
// back into. Its main_thread() is what the windows check their callers against.
class GtkShell final : public Application {
 public:
  explicit GtkShell(ApplicationOptions options);
  ~GtkShell() override;

  // Application
  void add_plugin(Plugin plugin) override;
  void set_command_handler(CommandHandler handler) override;
  void set_setup(SetupHook setup) override;
  void set_window_event_hook(WindowEventHook hook) override;
  void set_run_event_hook(RunEventHook hook) override;
  void set_menu_event_hook(MenuEventHook hook) override;
  void set_second_instance_hook(SecondInstanceHook hook) override;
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

  // For the windows
  [[nodiscard]] WebKitWebContext* context() const { return context_; }
  [[nodiscard]] GtkApplication* gtk_application() const { return application_; }
  // Like create_window, but for a window a page asks for; `related` is the opener's view.
  [[nodiscard]] base::Result<Window*> create_window_for(WindowOptions options, WebKitWebView* related);
  void deliver_call(ShellWindow& window, WebKitUserMessage* message);
  // Asked before the window's own navigation hook; a false answer ends the navigation without that
  // hook being called.
  [[nodiscard]] bool plugins_allow(WebView& view, const NavigationRequest& request);
  // The event is passed by reference because a hook may prevent a close, and request_close reads
  // that back from the same object.
  void raise_window_event(ShellWindow& window, WindowEvent& event);
  void raise_menu_event(const std::string& id, const std::string& window_label);
  // Called at the end of a window's destroy handler, when its widget pointers are already null.
  void window_destroyed(ShellWindow& window);
  // Null while no menu has been set. The pointer leads into menu_, so it does not outlast a change
  // of it.
  [[nodiscard]] const Menu* menu() const { return menu_ ? &*menu_ : nullptr; }
  [[nodiscard]] static ShellWindow* window_of(WebKitWebView* view);

 private:
  base::Result<void> start_primary();
  base::Result<void> create_web_context();
  void second_instance(GApplicationCommandLine* command_line);
  void restore_geometry(WindowOptions& options) const;
  void save_window_state(const ShellWindow& window);
  void finish();

  static gint on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  ApplicationOptions options_;
  std::shared_ptr<GlibMainThread> main_thread_;
  std::vector<Plugin> plugins_;
  CallRouter router_;
  SetupHook setup_;
  WindowEventHook window_event_hook_;
  RunEventHook run_event_hook_;
  MenuEventHook menu_event_hook_;
  SecondInstanceHook second_instance_hook_;
  std::vector<std::string> arguments_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // std::less<> allows a lookup by string_view without building a string.
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  // A window can be destroyed from within its own methods, such as request_close, so the object
  // has to outlive that call.
  std::vector<std::unique_ptr<ShellWindow>> closed_windows_;  // freed on the next idle
  std::optional<Menu> menu_;
  WindowStateFile window_state_;
  std::optional<std::string> start_error_;
  bool started_ = false;
  bool exiting_ = false;
  bool held_ = false;
  int exit_status_ = 0;
  // GLib gives no source the id 0, so 0 can stand for no source here and in the two below.
  guint free_source_ = 0;
  guint sigterm_source_ = 0;
  guint sigint_source_ = 0;
};

}  // namespace shell::gtk
