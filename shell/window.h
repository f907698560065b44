#pragma once
// Windows and their web views. Every window holds exactly one web view, and
// both carry the window's label. All of it lives on the main thread: call
// these only there (from elsewhere, post to Application::main_thread()).
// A Window& or WebView& handed to a hook is valid for that call; look a
// window up again by label rather than keeping the reference.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "shell/geometry.h"

namespace shell {

class Window;
class WebView;
struct WindowOptions;

// ---- Web-view hooks (all called on the main thread; keep them short) ----

struct NavigationRequest {
  std::string url;
  bool is_redirect = false;   // a server redirect of a navigation already under way
  bool user_gesture = false;  // started by a click or a key press
};
// true lets the navigation proceed; false stops it before any request is made.
// Asked for every navigation the engine reports, server redirects included.
// WebKitGTK 2.50 does not say which frame a navigation is for, so sub-frame
// navigations (an iframe's own page) are asked here too; see
// WebViewOptions::on_refused_top_level for a hook that speaks for the top
// document only.
using NavigationHook = std::function<bool(WebView& view, const NavigationRequest& request)>;

// Told that a navigation the view's hook refused was the top document's own;
// it was stopped before its request left. Called once per such navigation.
using RefusedNavigationHook = std::function<void(WebView& view, const NavigationRequest& request)>;

struct NewWindowRequest {
  std::string url;  // as the page asked for it; may be empty or about:blank
  bool user_gesture = false;
};
// Builds the window for a new-window request: related to the opener (the
// page's window.open returns it), created hidden until the engine knows the
// requested geometry, then shown as its options say.
class NewWindowBuilder {
 public:
  virtual ~NewWindowBuilder() = default;
  [[nodiscard]] virtual base::Result<Window*> build(WindowOptions options) = 0;
};
// Answer with the window the builder made, or nullptr to refuse (the page's
// window.open then returns null). The engine never opens a window by itself.
using NewWindowHook =
    std::function<Window*(WebView& opener, const NewWindowRequest& request, NewWindowBuilder& builder)>;

enum class PageLoadEvent {
  kStarted,     // a top-level load began; `url` is the view's address at that moment
  kRedirected,  // the server redirected it; `url` is the new address
  kCommitted,   // the new document replaced the old one; `url` is final
  kFinished,    // done, with or without an error
};
using PageLoadHook = std::function<void(Window& window, PageLoadEvent event, const std::string& url)>;

using TitleHook = std::function<void(Window& window, const std::string& title)>;

struct DownloadRequest {
  std::string source_url;
  std::string suggested_filename;  // from the server or the link; may be empty
};
struct DownloadEnd {
  std::string source_url;
  std::optional<std::string> path;  // where the file was written, when known
  bool success = false;
};
struct DownloadHooks {
  // The absolute destination path, or nothing to cancel the download. The
  // engine never overwrites an existing file there: the download then fails.
  std::function<std::optional<std::string>(Window& window, const DownloadRequest& request)> requested;
  // Exactly one call per download that was allowed, successful or not, also
  // when the window that started it is gone by then.
  std::function<void(const DownloadEnd& end)> finished;
  // Optional: asked when the chosen destination already exists. True when
  // that file is an empty placeholder the hook reserved there itself, which
  // the engine then replaces. Without it, or when it answers false, the
  // download fails and the existing file is left as it is.
  std::function<bool(const std::string& path)> replaces_placeholder;
};

struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<bool> secure;
  bool http_only = false;
  std::optional<std::int64_t> expires;  // Unix time; nothing for a session cookie
};

struct WebViewOptions {
  std::string url;  // the first address to load; nothing loads when empty
  // Run at the start of every top-level document, before the page's own
  // scripts, never in frames. The command bridge already exists then.
  std::vector<std::string> init_scripts;
  double zoom = 1.0;
  NavigationHook on_navigation;
  // When set, `on_navigation` speaks for the top document only and has no
  // effects of its own: a frame's navigation to a page that it refuses goes
  // ahead, as frames do in a browser, and a refused navigation of the top
  // document is stopped and then reported here, where the view acts on it.
  // A frame's mail or telephone link is reported too when a click started
  // it; every other address it refuses stays refused for every frame.
  // Without it every refusal stands.
  RefusedNavigationHook on_refused_top_level;
  NewWindowHook on_new_window;
  PageLoadHook on_page_load;
  TitleHook on_title_changed;
  DownloadHooks on_download;
};

struct WindowOptions {
  std::string label;  // unique among the open windows
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Position> position;  // ignored when `center` is set
  bool center = false;
  bool visible = true;
  bool maximized = false;
  // For a window built for a new-window request: take the size and position
  // that the page asked for (window.open features) once the engine knows them.
  bool take_requested_geometry = false;
  WebViewOptions web_view;
};

class WebView {
 public:
  virtual ~WebView() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;
  [[nodiscard]] virtual Window& window() = 0;

  virtual void load_url(const std::string& url) = 0;
  virtual void reload() = 0;
  // Opens the engine's print dialog for the page.
  virtual void print() = 0;
  // The top-level address the view shows (or is loading); empty before the first load.
  [[nodiscard]] virtual std::string url() const = 0;

  // Runs `script` in the top frame's page world. `done` (optional) receives the
  // completion value as JSON (undefined and functions become null) or the error.
  virtual void evaluate_script(const std::string& script,
                               std::function<void(base::Result<base::json::Value>)> done = {}) = 0;

  virtual void set_zoom(double factor) = 0;
  [[nodiscard]] virtual double zoom() const = 0;

  // Every cookie of the view's store, for all sites; the caller filters.
  virtual void read_cookies(std::function<void(base::Result<std::vector<Cookie>>)> done) = 0;
};

enum class WindowEventKind { kCloseRequested, kDestroyed, kFocused, kUnfocused };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  [[nodiscard]] WindowEventKind kind() const { return kind_; }
  // Only for kCloseRequested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  [[nodiscard]] bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;
  [[nodiscard]] virtual WebView& web_view() = 0;

  virtual void set_title(const std::string& title) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void set_full_screen(bool full_screen) = 0;
  virtual void request_user_attention() = 0;
  // Asks to close: the close-requested event runs and may keep the window.
  virtual void request_close() = 0;
  // Closes without asking. The window is gone once the main loop runs again.
  virtual void destroy() = 0;

  [[nodiscard]] virtual std::string title() const = 0;
  [[nodiscard]] virtual bool is_visible() const = 0;
  [[nodiscard]] virtual bool is_focused() const = 0;
  [[nodiscard]] virtual bool is_full_screen() const = 0;
  [[nodiscard]] virtual bool is_maximized() const = 0;
  [[nodiscard]] virtual bool is_minimized() const = 0;
  [[nodiscard]] virtual Size inner_size() const = 0;
  // Physical pixels, frame included; nothing while the window is not mapped.
  [[nodiscard]] virtual std::optional<Size> outer_size() const = 0;
  [[nodiscard]] virtual std::optional<Position> position() const = 0;
  // The work area (screen minus panels) of the monitor the window is on,
  // in physical pixels; nothing when the window is on no monitor.
  [[nodiscard]] virtual std::optional<Rect> monitor_work_area() const = 0;
  [[nodiscard]] virtual double scale_factor() const = 0;
};

}  // namespace shell
