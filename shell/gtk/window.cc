// One window with its web view: placement, window events, the web view's
// hooks, scripts, cookies, and windows opened by pages.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "shell/gtk/glib_util.h"
#include "shell/gtk/option_list.h"
#include "shell/gtk/protocol.h"
#include "shell/gtk/shell_impl.h"

namespace shell::gtk {
namespace {

// The name under which a view carries a pointer to its ShellWindow. build_widgets sets it and
// on_destroy clears it, since others may hold the view longer than the window lives.
constexpr const char* kWindowKey = "tavrenhold-window";

// Answers a new reference that the caller has to release.
WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // Pages may open windows from scripts; the new-window hook decides each one.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Only the first character counts: "1" turns the page console's output on, while "0", an empty
  // value or no variable leaves it off.
  if (const char* console = std::getenv("TAV_SHELL_CONSOLE"); console && console[0] == '1') {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  return settings;
}

// The scripts run in the top frame only, before the document's own scripts. The two null lists
// mean that no address is left out. The caller owns the manager returned.
WebKitUserContentManager* make_content_manager(const std::vector<std::string>& scripts) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const std::string& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference to the script, so this one can go.
    webkit_user_script_unref(script);
  }
  return manager;
}

// Every window and view call belongs on the main thread; a call from elsewhere
// would corrupt the toolkit's state, so it stops the program with a clear line.
void on_main_thread_only(const GtkShell& shell, const char* what) {
  if (shell.main_thread()->is_current()) return;
  std::fprintf(stderr, "shell: Window::%s called off the main thread\n", what);
  std::abort();
}

// Holds of navigations that never sent a request (stopped by a newer one),
// and frames' pages let through, would otherwise pile up while a document
// stays; the oldest go first.
void keep_bounded(std::vector<NavigationRequest>& list, NavigationRequest request) {
  constexpr std::size_t kMost = 32;
  // The list grows only by the push below, one at a time, so testing for equality is enough. With
  // 32 entries kept, a 33rd pushes out the first.
  if (list.size() == kMost) list.erase(list.begin());
  list.push_back(std::move(request));
}

bool has_scheme(const std::string& url, std::initializer_list<const char*> schemes) {
  // Null for a text without a valid scheme, which then matches none. As the answer is in lower
  // case, "HTTPS:" matches "https", and the names listed by the callers must be in lower case too.
  const char* scheme = g_uri_peek_scheme(url.c_str());  // lower case, interned
  return scheme && std::any_of(schemes.begin(), schemes.end(),
                               [scheme](const char* one) { return g_str_equal(scheme, one); });
}

// What a frame shows, and what only the system can open.
bool is_page_address(const std::string& url) { return has_scheme(url, {"https", "http", "data", "blob"}); }
bool is_system_address(const std::string& url) { return has_scheme(url, {"mailto", "tel"}); }

// Builds windows for one new-window request, related to the opener's view.
class RelatedWindowBuilder final : public NewWindowBuilder {
 public:
  RelatedWindowBuilder(GtkShell& shell, WebKitWebView* opener) : shell_(shell), opener_(opener) {}

  // One request gets at most one window. A failed attempt leaves built_ null, so the hook may try
  // again with other options.
  base::Result<Window*> build(WindowOptions options) override {
    if (built_) return base::unexpected(std::string("a window was already built for this request"));
    auto made = shell_.create_window_for(std::move(options), opener_);
    // Remembered apart from what the hook answers, so that on_create can destroy a window that was
    // built but not handed back.
    if (made) built_ = static_cast<ShellWindow*>(*made);
    return made;
  }
  [[nodiscard]] ShellWindow* built() const { return built_; }

 private:
  GtkShell& shell_;
  WebKitWebView* opener_;
  ShellWindow* built_ = nullptr;
};

}  // namespace

ShellWindow::ShellWindow(GtkShell& shell, WindowOptions options, WebKitWebView* related)
    : shell_(shell), label_(options.label), options_(std::move(options)), cancellable_(g_cancellable_new()) {
  // The order matters: the signals need the window and the view that build_widgets makes, and the
  // handlers are in place before the window is first placed.
  build_widgets(related);
  connect_signals();
  apply_placement();
}

ShellWindow::~ShellWindow() {
  // A window still open here is destroyed without events. This runs on_destroy, which uses
  // cancellable_, so the cancellable is released only afterwards.
  if (window_) destroy_quietly();
  if (accel_group_) g_object_unref(accel_group_);
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
}

void ShellWindow::build_widgets(WebKitWebView* related) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK keeps an application running while it has windows, so this window now counts towards its
  // life.
  gtk_application_add_window(shell_.gtk_application(), window_);
  gtk_window_set_title(window_, valid_utf8(options_.title).c_str());
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);

  WebKitSettings* settings = make_settings();
  WebKitUserContentManager* content = make_content_manager(options_.web_view.init_scripts);
  // These properties can only be given when the view is made. A related view takes the context and
  // web process of its opener, which WebKit requires of a view answered to "create"; any other
  // view is given the shell's context.
  if (related) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                         "user-content-manager", content, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.context(), "settings",
                                         settings, "user-content-manager", content, nullptr));
  }
  // The view holds references of its own to both objects, so the ones from the make functions are
  // released here.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_set_data(G_OBJECT(view_), kWindowKey, this);
  // 1.0 is the engine's own level, so only another value needs setting. set_zoom drops a value
  // that is not finite or not above zero.
  if (options_.web_view.zoom != 1.0) set_zoom(options_.web_view.zoom);
  // Packed from the end with expand and fill: the view takes all the room that widgets packed from
  // the start leave.
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  // The contents are made visible now, while the window itself is not, so show() has only the
  // window left to show.
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(box_);
}

// `this` goes along as each handler's last argument and comes back as `self`. The view's handlers
// must be connected before start() loads the first page, or its first navigation would pass
// without the hooks.
void ShellWindow::connect_signals() {
  g_signal_connect(window_, "delete-event", as_callback(&ShellWindow::on_delete), this);
  g_signal_connect(window_, "destroy", as_callback(&ShellWindow::on_destroy), this);
  g_signal_connect(window_, "notify::is-active", as_callback(&ShellWindow::on_active_changed), this);
  g_signal_connect(window_, "window-state-event", as_callback(&ShellWindow::on_window_state), this);
  g_signal_connect(window_, "configure-event", as_callback(&ShellWindow::on_configure), this);
  g_signal_connect(view_, "decide-policy", as_callback(&ShellWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", as_callback(&ShellWindow::on_create), this);
  g_signal_connect(view_, "ready-to-show", as_callback(&ShellWindow::on_ready_to_show), this);
  g_signal_connect(view_, "load-changed", as_callback(&ShellWindow::on_load_changed), this);
  g_signal_connect(view_, "load-failed", as_callback(&ShellWindow::on_load_failed), this);
  g_signal_connect(view_, "notify::title", as_callback(&ShellWindow::on_title_changed), this);
  g_signal_connect(view_, "user-message-received", as_callback(&ShellWindow::on_user_message), this);
  g_signal_connect(view_, "close", as_callback(&ShellWindow::on_page_close), this);
  draw_option_lists(view_);
}

void ShellWindow::apply_placement() {
  const Size size = options_.inner_size;
  // GTK reads -1 as no default size, so both sides are raised to at least 1: 0 by -1 becomes 1 by
  // 1.
  gtk_window_set_default_size(window_, std::max(1, size.width), std::max(1, size.height));
  if (options_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = options_.min_inner_size->width;
    hints.min_height = options_.min_inner_size->height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // Centring wins when a position is given as well.
  if (options_.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (options_.position) {
    gtk_window_move(window_, options_.position->x, options_.position->y);
  }
  // The window is not shown yet; GTK remembers the request and applies it when the window appears.
  if (options_.maximized) gtk_window_maximize(window_);
  // Starts from the options, since no configure event has come yet. A window opened maximized with
  // an inner size of 1000 by 700 thus keeps 1000 by 700 as its normal size. Without a position it
  // starts at 0, 0 until on_configure reads the real one.
  normal_geometry_ = WindowGeometry{options_.position ? options_.position->x : 0,
                                    options_.position ? options_.position->y : 0, size.width, size.height,
                                    options_.maximized};
}

// Called once after construction. The load starts before the window is shown; an empty address
// loads nothing and still shows the window.
void ShellWindow::start(bool opened_by_page) {
  if (opened_by_page) {
    // The engine loads the page's target itself and says when to show.
    waiting_to_show_ = true;
    return;
  }
  if (!options_.web_view.url.empty()) load_url(options_.web_view.url);
  if (options_.visible) show();
}

// ---- Window ----

void ShellWindow::set_title(const std::string& title) {
  on_main_thread_only(shell_, "set_title");
  if (window_) gtk_window_set_title(window_, valid_utf8(title).c_str());
}

// Reading makes no thread check, unlike the calls that change the window. A closed window answers
// an empty title.
std::string ShellWindow::title() const {
  const char* title = window_ ? gtk_window_get_title(window_) : nullptr;
  return title ? title : "";
}

void ShellWindow::show() {
  on_main_thread_only(shell_, "show");
  if (!window_) return;
  // Only the wish is noted while the engine has not said it is ready; on_ready_to_show then shows
  // the window, after applying the size the page asked for.
  if (waiting_to_show_) {
    options_.visible = true;
    return;
  }
  gtk_widget_show(GTK_WIDGET(window_));
}

void ShellWindow::hide() {
  on_main_thread_only(shell_, "hide");
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

void ShellWindow::focus() {
  on_main_thread_only(shell_, "focus");
  // Presenting a window also shows it, so a window still waiting for the engine must not be
  // presented.
  if (window_ && !waiting_to_show_) gtk_window_present(window_);
}

// This and the next three only ask the window manager. The matching flag changes when
// on_window_state hears of it, not here.
void ShellWindow::minimize() {
  on_main_thread_only(shell_, "minimize");
  if (window_) gtk_window_iconify(window_);
}

void ShellWindow::unminimize() {
  on_main_thread_only(shell_, "unminimize");
  if (window_) gtk_window_deiconify(window_);
}

void ShellWindow::maximize() {
  on_main_thread_only(shell_, "maximize");
  if (window_) gtk_window_maximize(window_);
}

void ShellWindow::unmaximize() {
  on_main_thread_only(shell_, "unmaximize");
  if (window_) gtk_window_unmaximize(window_);
}

void ShellWindow::set_full_screen(bool full_screen) {
  on_main_thread_only(shell_, "set_full_screen");
  if (!window_) return;
  if (full_screen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

void ShellWindow::request_user_attention() {
  on_main_thread_only(shell_, "request_user_attention");
  // No hint for a window that already has the focus: it is cleared when the window becomes active,
  // which would not happen again until the focus had left.
  if (window_ && !gtk_window_is_active(window_)) gtk_window_set_urgency_hint(window_, TRUE);
}

// The single way to close politely, used by the window's close button and by the page's own close.
// It raises the event directly instead of through raise_event because it must read back whether a
// hook prevented the close. If a hook already destroyed the window, destroy() finds window_ null
// and does nothing.
void ShellWindow::request_close() {
  on_main_thread_only(shell_, "request_close");
  if (!window_) return;
  WindowEvent event(WindowEventKind::kCloseRequested);
  shell_.raise_window_event(*this, event);
  if (!event.close_prevented()) destroy();
}

// GTK emits "destroy" during this call, so on_destroy has run and window_ is null when it returns.
// A second call has no effect.
void ShellWindow::destroy() {
  on_main_thread_only(shell_, "destroy");
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void ShellWindow::destroy_quietly() {
  // Must come before destroy(), because on_destroy raises its event inside that call.
  quiet_ = true;
  destroy();
}

bool ShellWindow::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool ShellWindow::is_focused() const { return window_ && gtk_window_is_active(window_); }

// In GTK's logical pixels, not multiplied by the scale factor as outer_size is. A closed window
// answers a default Size.
Size ShellWindow::inner_size() const {
  Size size;
  if (window_) gtk_window_get_size(window_, &size.width, &size.height);
  return size;
}

// The size with the frame, in device pixels: a frame of 800 by 600 at scale 2 answers 1600 by
// 1200. Without a mapped native window there is no frame to measure, so the answer is empty.
std::optional<Size> ShellWindow::outer_size() const {
  GdkWindow* native = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (!native || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return std::nullopt;
  GdkRectangle frame;
  gdk_window_get_frame_extents(native, &frame);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return Size{frame.width * scale, frame.height * scale};
}

// The point that gtk_window_move would need to put the window where it is now, in logical pixels;
// on_configure saves the same reading.
std::optional<Position> ShellWindow::position() const {
  if (!window_) return std::nullopt;
  Position position;
  gtk_window_get_position(window_, &position.x, &position.y);
  return position;
}

// The monitor's area without panels and docks, in device pixels. The origin is scaled too: a
// monitor starting at x 1920 with scale 2 answers 3840. Empty until the window has a native window
// to find the monitor by.
std::optional<Rect> ShellWindow::monitor_work_area() const {
  GdkWindow* native = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (!native) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), native);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return Rect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

double ShellWindow::scale_factor() const {
  return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
}

// ---- WebView ----

void ShellWindow::load_url(const std::string& url) {
  on_main_thread_only(shell_, "load_url");
  // on_destroy sets view_ and window_ to null together, so a load asked for after the close is
  // dropped.
  if (view_ && window_) webkit_web_view_load_uri(view_, url.c_str());
}

void ShellWindow::reload() {
  on_main_thread_only(shell_, "reload");
  if (view_ && window_) webkit_web_view_reload(view_);
}

void ShellWindow::print() {
  on_main_thread_only(shell_, "print");
  if (!view_ || !window_) return;
  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  webkit_print_operation_run_dialog(operation, window_);
  g_object_unref(operation);
}

std::string ShellWindow::url() const {
  const char* uri = view_ && window_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

// `done` is called once, or not at all when it is empty. For a closed window that happens before
// this returns, otherwise later from the main loop.
void ShellWindow::evaluate_script(const std::string& script,
                                  std::function<void(base::Result<base::json::Value>)> done) {
  on_main_thread_only(shell_, "evaluate_script");
  using Done = std::function<void(base::Result<base::json::Value>)>;
  if (!view_ || !window_) {
    if (done) done(base::unexpected(std::string("the window is closed")));
    return;
  }
  // Moved to the heap because the answer comes after this call has returned. The callback takes it
  // back into a unique_ptr, which frees it on each way out.
  auto* pending = new Done(std::move(done));
  // The length is passed, so the script is not cut at a NUL. The null world means the page's own
  // script world, where the script sees the page's variables. Destroying the window cancels the
  // call, and `done` then gets an error.
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finished(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "the script failed";
          g_clear_error(&error);
          if (*finished) (*finished)(base::unexpected(valid_utf8(message)));
          return;
        }
        base::Result<base::json::Value> answer = base::json::Value();  // null for undefined, functions and the like
        if (!jsc_value_is_undefined(value) && !jsc_value_is_function(value)) {
          // A value that has no JSON form gives null here and leaves the answer at JSON null. Text
          // that parse_strict refuses reaches the caller as an error.
          if (char* json = jsc_value_to_json(value, 0)) {
            answer = base::json::parse_strict(json);
            g_free(json);
          }
        }
        g_object_unref(value);
        if (*finished) (*finished)(std::move(answer));
      },
      pending);
}

void ShellWindow::set_zoom(double factor) {
  on_main_thread_only(shell_, "set_zoom");
  // NaN, infinity, zero and negative factors are ignored and the present zoom stays. 1.0 is the
  // normal size.
  if (view_ && std::isfinite(factor) && factor > 0) webkit_web_view_set_zoom_level(view_, factor);
}

double ShellWindow::zoom() const { return view_ ? webkit_web_view_get_zoom_level(view_) : 1.0; }

// Reads the cookies of the whole web context, so those of all windows sharing it and not just of
// this page. No cancellable is passed and the callback does not touch the window, so the answer
// comes even if the window closes meanwhile.
void ShellWindow::read_cookies(std::function<void(base::Result<std::vector<Cookie>>)> done) {
  on_main_thread_only(shell_, "read_cookies");
  using Done = std::function<void(base::Result<std::vector<Cookie>>)>;
  auto* pending = new Done(std::move(done));
  WebKitCookieManager* cookies = compat::cookie_manager(shell_.context());
  webkit_cookie_manager_get_all_cookies(
      cookies, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finished(static_cast<Done*>(data));
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        // The error is tested, not the list: a null list is simply one without cookies.
        if (error) {
          std::string message = error->message;
          g_clear_error(&error);
          if (*finished) (*finished)(base::unexpected(valid_utf8(message)));
          return;
        }
        std::vector<Cookie> cookies_read;
        for (GList* node = list; node; node = node->next) {
          auto* cookie = static_cast<SoupCookie*>(node->data);
          Cookie read;
          read.name = soup_cookie_get_name(cookie);
          read.value = soup_cookie_get_value(cookie);
          // A missing domain or path leaves the field as Cookie makes it. The same goes for
          // `expires` below, which a session cookie does not have.
          if (const char* domain = soup_cookie_get_domain(cookie)) read.domain = domain;
          if (const char* path = soup_cookie_get_path(cookie)) read.path = path;
          read.secure = soup_cookie_get_secure(cookie) != FALSE;
          read.http_only = soup_cookie_get_http_only(cookie) != FALSE;
          if (GDateTime* expires = soup_cookie_get_expires(cookie)) read.expires = g_date_time_to_unix(expires);
          cookies_read.push_back(std::move(read));
        }
        // Both the list and the cookies in it belong to the caller; the texts were copied above.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        if (*finished) (*finished)(std::move(cookies_read));
      },
      pending);
}

// ---- Signals ----

void ShellWindow::raise_event(WindowEventKind kind) {
  if (quiet_) return;
  WindowEvent event(kind);
  shell_.raise_window_event(*this, event);
}

// Answering TRUE keeps GTK from destroying the window itself, so a prevented close leaves it open.
gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<ShellWindow*>(self)->request_close();
  return TRUE;  // request_close destroyed the window unless the close was prevented
}

// The order matters. The view's back pointer is cleared while view_ is still known, and kDestroyed
// is raised while the window still has its widgets. Only then do the pointers become null, and the
// shell hears last, when alive() already answers false.
void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  g_cancellable_cancel(window->cancellable_);
  if (window->view_) g_object_set_data(G_OBJECT(window->view_), kWindowKey, nullptr);
  window->raise_event(WindowEventKind::kDestroyed);
  window->window_ = nullptr;
  window->view_ = nullptr;
  window->menu_bar_ = nullptr;
  window->box_ = nullptr;
  window->shell_.window_destroyed(*window);  // may free `window` on the next idle
}

void ShellWindow::on_active_changed(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  if (!window->window_) return;
  const bool active = gtk_window_is_active(window->window_);
  // Ends the hint set by request_user_attention, now that the user has come to the window.
  if (active) gtk_window_set_urgency_hint(window->window_, FALSE);
  window->raise_event(active ? WindowEventKind::kFocused : WindowEventKind::kUnfocused);
}

// The only place that sets the three state flags. FALSE lets GTK go on handling the event.
gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  const unsigned state = event->new_window_state;
  window->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->full_screen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  window->normal_geometry_.maximized = window->maximized_;
  return FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  // A size or position taken now would not be the normal one. A window of 1000 by 700 maximized to
  // 1920 by 1050 keeps 1000 by 700 in normal_geometry_, so that is the size it can be given back.
  if (!window->window_ || window->maximized_ || window->full_screen_ || window->minimized_) return FALSE;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  gtk_window_get_size(window->window_, &width, &height);
  gtk_window_get_position(window->window_, &x, &y);
  window->normal_geometry_ = WindowGeometry{x, y, width, height, false};
  return FALSE;
}

// Answers TRUE when the decision was made here and FALSE to leave it to the engine. A navigation
// is put to the plugins first, then to the window's own hook.
gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  // Responses keep the engine's defaults (attachments and what it cannot
  // show become downloads) but for a refused load being stopped; new-window
  // actions lead to the "create" signal.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return window->on_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)) ? TRUE : FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The address is copied, as the request is kept in held_ after the engine's action is gone.
  NavigationRequest request{uri ? uri : "", webkit_navigation_action_is_redirect(action) != FALSE,
                            webkit_navigation_action_is_user_gesture(action) != FALSE};
  // A plugin's refusal stands for every frame.
  if (!window->shell_.plugins_allow(*window, request)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const WebViewOptions& web_view = window->options_.web_view;
  // Without a hook everything the plugins allow goes ahead. A refusal by the hook counts for the
  // top document alone if on_refused_top_level is set, and for every frame if it is not.
  if (!web_view.on_navigation || web_view.on_navigation(*window, request)) {
    webkit_policy_decision_use(decision);
  } else if (web_view.on_refused_top_level) {
    window->refuse_for_top_level(decision, std::move(request));
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The engine does not say here which frame the navigation is for. A server
// redirect of the top document's load is the one whose new address the view
// already shows; any other redirect is a frame's. A page or a mail or
// telephone address goes ahead as a hold: the web process stops it if it
// proves to be the top document's own load (the hold is sent first, on the
// same channel as the answer, and every page of a view stays in one web
// process: the context does not swap processes per site), and on_response
// refuses it should it get that far. Any other address (the program's own
// pages, files, other schemes) is stopped here for every frame. (A page that
// the back-forward cache serves without a request was shown in this window
// before.)
void ShellWindow::refuse_for_top_level(WebKitPolicyDecision* decision, NavigationRequest request) {
  const char* shown = webkit_web_view_get_uri(view_);
  const bool top_redirect = request.is_redirect && shown && request.url == shown;
  // Known to be a frame's, so it needs no hold and goes ahead at once.
  if (request.is_redirect && !top_redirect && is_page_address(request.url)) {
    webkit_policy_decision_use(decision);
    return;
  }
  if (request.is_redirect || !(is_page_address(request.url) || is_system_address(request.url))) {
    webkit_policy_decision_ignore(decision);
    // Only the top document's redirect is reported. For the other addresses stopped here the frame
    // is unknown or is not the top one, so the hook, which speaks for the top document, stays
    // silent.
    if (top_redirect) report_refused(request);
    return;
  }
  GVariant* address = g_variant_new(protocol::kAddressFormat, request.url.c_str());
  WebKitUserMessage* hold = webkit_user_message_new(protocol::kHoldMessage, address);
  // The floating address goes to the message, and the message to the call, so nothing is released
  // here. No reply is awaited: the outcome comes back as a message of its own, which settle_hold
  // handles.
  webkit_web_view_send_message_to_page(view_, hold, nullptr, nullptr, nullptr);
  // The message has its own copy of the address, so the request can be moved. It is listed before
  // the navigation is let go, so that the outcome finds it.
  keep_bounded(held_, std::move(request));
  webkit_policy_decision_use(decision);
}

// Should a held load of the top document have passed as a frame's after
// all, its response is refused: the page it was to replace stays.
bool ShellWindow::on_response(WebKitResponsePolicyDecision* decision) {
  // Responses for frames and for resources inside a page keep the engine's own handling.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  // passed_ is searched too: if a frame and the top document ask for the same address, the hold
  // may have been settled as the frame's.
  for (std::vector<NavigationRequest>* list : {&held_, &passed_}) {
    const auto found = std::find_if(list->begin(), list->end(), [uri](const NavigationRequest& request) {
      return uri && request.url == uri;
    });
    if (found == list->end()) continue;
    // Taken out of the list before it is reported, because the hook may start another load and so
    // change the lists.
    const NavigationRequest request = std::move(*found);
    list->erase(found);
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    report_refused(request);
    return true;
  }
  return false;
}

// What the web process made of a hold: the top document's own load, now
// stopped, or a frame's page, let through.
void ShellWindow::settle_hold(const char* name, GVariant* parameters) {
  // g_variant_get needs a value of exactly the type its format names, so anything else is dropped
  // first.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kAddressFormat))) return;
  const char* address = nullptr;
  // "&s" lends the text without copying it; it is valid only as long as `parameters`.
  g_variant_get(parameters, "(&s)", &address);
  // Finds the oldest hold of that address. Two navigations to one address make two entries,
  // settled one message at a time.
  const auto held = std::find_if(held_.begin(), held_.end(), [address](const NavigationRequest& request) {
    return request.url == address;
  });
  // Nothing to settle: the hold was pushed out by newer ones, or a new document has been committed
  // since.
  if (held == held_.end()) return;
  NavigationRequest request = std::move(*held);
  held_.erase(held);
  if (g_strcmp0(name, protocol::kPassedMessage) == 0) {
    // A frame's mail or telephone link goes to the system after a click, as
    // in a browser; a frame cannot start programs by itself.
    if (is_system_address(request.url) && request.user_gesture) report_refused(request);
    // A passed address may yet come back as the top document's response, and on_response looks for
    // it here.
    keep_bounded(passed_, std::move(request));
    return;
  }
  // The other name on_user_message lets through is kStoppedMessage. The flag is set before the
  // hook runs and makes on_load_failed keep the present page; on_load_changed clears it when the
  // load has finished.
  stopping_load_ = true;
  report_refused(request);
}

void ShellWindow::report_refused(const NavigationRequest& request) {
  if (options_.web_view.on_refused_top_level) options_.web_view.on_refused_top_level(*this, request);
}

GtkWidget* ShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  const NewWindowHook& hook = window->options_.web_view.on_new_window;
  // Without a hook the page gets no window: the engine never opens one itself.
  if (!hook || !window->window_) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NewWindowRequest request{uri ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE};
  RelatedWindowBuilder builder(window->shell_, window->view_);
  Window* answer = hook(*window, request, builder);
  ShellWindow* built = builder.built();
  // The hook must answer the window its builder made, since only that one is related to the
  // opener. With null or another window the page gets none, and a window built in vain goes
  // without a kDestroyed event.
  if (!answer || answer != built) {
    if (built) built->destroy_quietly();
    return nullptr;
  }
  // The engine takes a reference of its own to the view it is handed.
  return GTK_WIDGET(g_object_ref(built->view_));
}

void ShellWindow::on_ready_to_show(WebKitWebView*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  // Acts once per window; closing the window before the engine is ready ends the wait as well.
  if (!window->window_ || !window->waiting_to_show_) return;
  window->waiting_to_show_ = false;
  if (window->options_.take_requested_geometry) {
    GdkRectangle requested{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(window->view_), &requested);
    // A size the page did not give stays 0, and the window then keeps its default. The normal
    // geometry is set by hand because no configure event has reported the new size yet.
    if (requested.width > 0 && requested.height > 0) {
      gtk_window_resize(window->window_, requested.width, requested.height);
      window->normal_geometry_.width = requested.width;
      window->normal_geometry_.height = requested.height;
    }
    // 0, 0 counts as no position. A page asking for 600 by 400 and no place is resized but not
    // moved.
    if (requested.x != 0 || requested.y != 0) gtk_window_move(window->window_, requested.x, requested.y);
  }
  // `visible` may have become true through a show() during the wait. The waiting flag is already
  // cleared, so show() now really shows the window.
  if (window->options_.visible) window->show();
}

void ShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  if (!window->window_) return;
  // WebKit reports a load as finished after a failure too, so the flag lasts through
  // on_load_failed and does not reach the next load.
  if (event == WEBKIT_LOAD_FINISHED) window->stopping_load_ = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The frames of the document that goes have no more navigations to settle.
    window->held_.clear();
    window->passed_.clear();
  }
  const char* uri = webkit_web_view_get_uri(view);
  const PageLoadHook& hook = window->options_.web_view.on_page_load;
  // Comes after the upkeep above, which is needed whether or not there is a hook.
  if (!hook) return;
  PageLoadEvent kind = PageLoadEvent::kStarted;
  switch (event) {
    case WEBKIT_LOAD_STARTED: kind = PageLoadEvent::kStarted; break;
    case WEBKIT_LOAD_REDIRECTED: kind = PageLoadEvent::kRedirected; break;
    case WEBKIT_LOAD_COMMITTED: kind = PageLoadEvent::kCommitted; break;
    case WEBKIT_LOAD_FINISHED: kind = PageLoadEvent::kFinished; break;
  }
  hook(*window, kind, uri ? uri : "");
}

void ShellWindow::on_title_changed(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  const TitleHook& hook = window->options_.web_view.on_title_changed;
  if (!hook || !window->window_) return;
  const char* title = webkit_web_view_get_title(window->view_);
  // A page without a title is reported with an empty text.
  hook(*window, title ? title : "");
}

// Sorts the web process's messages by name: outcomes of holds go to settle_hold, calls to the
// shell. FALSE for any other name lets WebKit tell the sender that nobody handled it.
gboolean ShellWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, protocol::kPassedMessage) == 0 || g_strcmp0(name, protocol::kStoppedMessage) == 0) {
    window->settle_hold(name, webkit_user_message_get_parameters(message));
    return TRUE;
  }
  if (g_strcmp0(name, protocol::kCallMessage) != 0) return FALSE;
  window->shell_.deliver_call(*window, message);
  return TRUE;
}

// The stopped load's failure is no page of its own: the engine would show
// an error page in place of the page that stays.
gboolean ShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  // TRUE means the failure has been dealt with. Other failures answer FALSE and get the engine's
  // usual error page.
  return static_cast<ShellWindow*>(self)->stopping_load_ ? TRUE : FALSE;
}

// A page closing itself takes the same way as the close button, so a hook can prevent it.
void ShellWindow::on_page_close(WebKitWebView*, gpointer self) { static_cast<ShellWindow*>(self)->request_close(); }

}  // namespace shell::gtk
