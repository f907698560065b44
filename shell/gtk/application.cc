// The GTK application: one instance per user through GtkApplication on the
// D-Bus session bus, the persistent web context shared by every view, the
// embedded-asset scheme, the command bridge's native end, window bookkeeping
// and the desktop services (dialogs, clipboard).

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <system_error>
#include <utility>

#include "shell/app_origin.h"
#include "shell/gtk/glib_util.h"
#include "shell/gtk/gtk_application.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/protocol.h"
#include "shell/gtk/shell_impl.h"

namespace shell::gtk {
namespace {

// Aborts instead of returning an error: the window table and the GTK calls behind it are used
// without locks, so carrying on from another thread could corrupt them.
void require_main_thread(const GlibMainThread& main_thread, const char* what) {
  if (main_thread.is_current()) return;
  std::fprintf(stderr, "shell: %s called off the main thread\n", what);
  std::abort();
}

// The kernel's link names the running binary itself, whatever argv[0] says. An unreadable link
// gives an empty path, not an error.
std::filesystem::path executable_directory() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

// A directory that already exists is no error, so later starts pass here too. `what` serves only
// the message for an empty path.
base::Result<void> make_private_directory(const std::filesystem::path& directory, const char* what) {
  if (directory.empty()) return base::unexpected(std::string("no ") + what + " directory was given");
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return base::unexpected("cannot create " + directory.string() + ": " + error.message());
  // Asks for mode 0700 on the directory itself, also when it existed before. Parents created on
  // the way keep their default mode.
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
  return {};
}

// Compares the first nine characters without regard to case, so "Text/HTML; charset=utf-8" counts
// as HTML as well.
bool is_html(const std::string& content_type) {
  return g_ascii_strncasecmp(content_type.c_str(), "text/html", 9) == 0;
}

// A CR or LF inside a header value would end that header and start another one.
bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// What one download needs until it ends; the download object owns it. It keeps the window's label,
// not a pointer, because the window may close first, and its own copy of the hooks, so that the
// end can still be reported then. `allowed` stays false until the hook has named a destination,
// and a download that never got that far ends without a report.
struct DownloadState {
  GtkShell* shell = nullptr;
  std::string label;
  DownloadHooks hooks;
  std::string source_url;
  bool allowed = false;
  bool failed = false;
  bool existing = false;  // refused: the destination was taken
  bool reported = false;
};

// Asks the window's hook where to save. No window or no destination cancels the download silently;
// a taken destination cancels it but is reported as failed; otherwise the engine gets the path.
// Each way returns TRUE, which tells the engine that the decision has been made here.
gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  Window* window = state->shell->window(state->label);
  std::optional<std::string> destination;
  if (window) destination = state->hooks.requested(*window, DownloadRequest{state->source_url, suggested ? suggested : ""});
  if (!destination || destination->empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Set before the check for an existing file, so that on_download_finished also reports a
  // download refused for that reason.
  state->allowed = true;
  // The engine truncates a file that is already there even though it then
  // fails the download; an existing file is never touched, unless it is the
  // hook's own placeholder for this download.
  if (g_file_test(destination->c_str(), G_FILE_TEST_EXISTS)) {
    if (state->hooks.replaces_placeholder && state->hooks.replaces_placeholder(*destination)) {
      webkit_download_set_allow_overwrite(download, TRUE);
    } else {
      // Both flags are set before the cancel, so that the signals it leads to find them in place.
      state->failed = true;
      state->existing = true;
      webkit_download_cancel(download);
      return TRUE;
    }
  }
  compat::set_download_destination(download, destination->c_str());
  return TRUE;
}

// Keeps the mere fact of the failure; the error's text goes no further.
void on_download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadState*>(data)->failed = true; }

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  // The engine reports a failed download as "failed" and then "finished";
  // the application hears of it once.
  if (!state->allowed || state->reported) return;
  state->reported = true;
  DownloadEnd end{state->source_url, std::nullopt, !state->failed};
  const char* destination = webkit_download_get_destination(download);
  // A download refused over an existing file ends without a path, so that the older file is not
  // taken for its result.
  if (destination && !state->existing) end.path = destination;
  if (state->hooks.finished) state->hooks.finished(end);
}

// Owned by the dialog widget. `answered` makes the answer run once, whether a response or the
// widget's destruction comes first.
struct DialogState {
  MessageAnswer answer;
  bool answered = false;
};

// The extension's folder: beside the program in a build tree, else where the
// package installs it relative to the program.
std::optional<std::filesystem::path> find_extension_directory(std::string& looked_in) {
  const std::filesystem::path self = executable_directory();
  for (const char* folder : {protocol::kExtensionFolder, protocol::kInstalledExtensionFolder}) {
    // Folds ".." by text alone: a folder "../lib/x" seen from /usr/bin becomes /usr/lib/x, which
    // also reads better in the error message.
    const std::filesystem::path directory = (self / folder).lexically_normal();
    // The module file is what counts; a folder without it is passed over and added to `looked_in`,
    // which grows to "A nor B".
    if (g_file_test((directory / protocol::kExtensionModule).c_str(), G_FILE_TEST_IS_REGULAR)) return directory;
    looked_in += looked_in.empty() ? directory.string() : " nor " + directory.string();
  }
  return std::nullopt;
}

// The images as the default icon list of every window: copies, since GTK keeps
// the list after the options are gone.
void set_default_window_icon(const std::vector<platform::icon::RgbaImage>& images) {
  GList* list = nullptr;
  for (const platform::icon::RgbaImage& image : images) {
    // g_bytes_new copies the pixels, and the pixbuf holds its own reference to the copy. Four
    // bytes make a pixel, red, green, blue and alpha, with no padding between rows: an image 32
    // wide has rows of 128 bytes.
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                  image.width * 4);
    g_bytes_unref(bytes);
    list = g_list_append(list, pixbuf);
  }
  gtk_window_set_default_icon_list(list);
  // GTK has copied the list and holds its own references to the images, so the local list and its
  // references are released here.
  g_list_free_full(list, g_object_unref);
}

}  // namespace

std::unique_ptr<Application> create_application(ApplicationOptions options) {
  return std::make_unique<GtkShell>(std::move(options));
}

// The window state is built from `options_`, because the parameter has been moved from by then.
// This needs `options_` to be declared before `window_state_`, as members are initialised in the
// order of their declaration.
GtkShell::GtkShell(ApplicationOptions options)
    : options_(std::move(options)),
      main_thread_(std::make_shared<GlibMainThread>()),
      window_state_(options_.config_directory) {
  router_.set_authority(options_.authority);
}

// After run this is the second pass through finish. The first one cleared the source ids and
// object pointers, so nothing is released twice.
GtkShell::~GtkShell() { finish(); }

void GtkShell::add_plugin(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
void GtkShell::set_command_handler(CommandHandler handler) { router_.set_handler(std::move(handler)); }
void GtkShell::set_setup(SetupHook setup) { setup_ = std::move(setup); }
void GtkShell::set_window_event_hook(WindowEventHook hook) { window_event_hook_ = std::move(hook); }
void GtkShell::set_run_event_hook(RunEventHook hook) { run_event_hook_ = std::move(hook); }
void GtkShell::set_menu_event_hook(MenuEventHook hook) { menu_event_hook_ = std::move(hook); }
void GtkShell::set_second_instance_hook(SecondInstanceHook hook) { second_instance_hook_ = std::move(hook); }

base::Result<int> GtkShell::run(int argc, char** argv) {
  require_main_thread(*main_thread_, "Application::run");
  if (application_) return base::unexpected(std::string("the application already ran"));
  arguments_.assign(argv, argv + argc);
  // Checked first because GTK accepts nothing but a valid id when the application object is made.
  if (!g_application_id_is_valid(options_.application_id.c_str())) {
    return base::unexpected("\"" + options_.application_id + "\" is not a valid application id");
  }
  // With this flag GApplication hands the arguments of a later start to the instance already
  // running, where on_command_line receives them.
  application_ = gtk_application_new(options_.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application_, "command-line", as_callback(&GtkShell::on_command_line), this);
  // Blocks until the application quits. In a second start it returns once the first instance has
  // dealt with the arguments, and `started_` is still false.
  const int status = g_application_run(G_APPLICATION(application_), argc, argv);
  finish();
  if (start_error_) return base::unexpected(*start_error_);
  // A second start: the running instance has the arguments, this one is done.
  if (!started_) return status;
  return exit_status_;
}

// Runs in the first instance, both for its own start and for the arguments of later ones, which go
// to the second-instance hook. The returned number becomes the exit status of the process that
// sent the command line.
gint GtkShell::on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (g_application_command_line_get_is_remote(command_line)) {
    shell->second_instance(command_line);
    return 0;
  }
  if (shell->started_) return 0;
  shell->started_ = true;
  // The hold keeps the main loop running even when GTK knows of no window. exit gives it back, or
  // the failure branch below; `held_` records that it is still owed.
  g_application_hold(application);
  shell->held_ = true;
  if (auto started = shell->start_primary(); !started) {
    shell->start_error_ = started.error();
    // Also keeps window_destroyed from calling exit when the windows of a half-finished start are
    // torn down.
    shell->exiting_ = true;  // no run events: the application never ran
    shell->held_ = false;
    g_application_release(application);
    g_application_quit(application);
  }
  return 0;
}

void GtkShell::second_instance(GApplicationCommandLine* command_line) {
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  // Copied, so that the array from GLib can be freed before the hook runs.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  // The working directory may be unknown, in which case the hook gets an empty text.
  if (second_instance_hook_) second_instance_hook_(*this, args, cwd ? cwd : "");
}

// The order matters: windows need the web context, create_window reads the saved places, and the
// default icon is set before the first window appears. Plugins start before the configured windows
// exist, the setup hook runs after they do. The first failure ends the start, and on_command_line
// then quits.
base::Result<void> GtkShell::start_primary() {
  if (auto context = create_web_context(); !context) return context;
  // GLib calls this from the main loop and not inside the signal handler, so exit may run hooks
  // and write files. The source stays installed after a signal, which keeps its id valid for
  // finish to remove.
  sigterm_source_ = g_unix_signal_add(
      SIGTERM, [](gpointer self) -> gboolean { static_cast<GtkShell*>(self)->exit(0); return G_SOURCE_CONTINUE; },
      this);
  sigint_source_ = g_unix_signal_add(
      SIGINT, [](gpointer self) -> gboolean { static_cast<GtkShell*>(self)->exit(0); return G_SOURCE_CONTINUE; },
      this);
  if (!options_.window_state_labels.empty()) {
    // A damaged file only costs the saved places; it is replaced on the next save.
    if (auto loaded = window_state_.load(); !loaded) {
      std::fprintf(stderr, "Could not read the window state: %s\n", loaded.error().c_str());
    }
  }
  for (Plugin& plugin : plugins_) {
    // A plugin may have no start function and still take part through on_navigation.
    if (!plugin.start) continue;
    if (auto started = plugin.start(*this); !started) {
      return base::unexpected("plugin " + plugin.name + ": " + started.error());
    }
  }
  if (!options_.default_window_icon.empty()) set_default_window_icon(options_.default_window_icon);
  for (const WindowOptions& configured : options_.windows) {
    if (auto made = create_window(configured); !made) return base::unexpected(made.error());
  }
  if (setup_) return setup_(*this);
  return {};
}

// Looks for the extension before creating any directory, so an incomplete installation fails
// without leaving traces. The context made here is shared by the windows and released in finish.
base::Result<void> GtkShell::create_web_context() {
  std::string looked_in;
  const std::optional<std::filesystem::path> found = find_extension_directory(looked_in);
  if (!found) return base::unexpected("the web-process extension is missing: not in " + looked_in);
  const std::filesystem::path& extension_directory = *found;
  if (auto made = make_private_directory(options_.data_directory, "data"); !made) return made;
  if (auto made = make_private_directory(options_.cache_directory, "cache"); !made) return made;

  // One persistent store for every view: cookies and local storage survive
  // restarts, and views opened from one another share them.
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", options_.data_directory.c_str(), "base-cache-directory",
      options_.cache_directory.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context holds its own reference to the data manager.
  g_object_unref(data_manager);
  // WebKit keeps cookies in memory unless it is given a file, even with a data directory set.
  webkit_cookie_manager_set_persistent_storage(compat::cookie_manager(context_),
                                               (options_.data_directory / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  // The signal comes later, when a web process is about to start, and the found path is a local of
  // this function. The handler therefore gets its own copy, freed together with the closure.
  g_signal_connect_data(
      context_, "initialize-web-extensions",
      as_callback(+[](WebKitWebContext* context, gpointer directory) {
        webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(directory));
      }),
      g_strdup(extension_directory.c_str()), [](gpointer directory, GClosure*) { g_free(directory); },
      G_CONNECT_DEFAULT);

  // The application's own pages, in this one place. Secure, so that they are
  // a secure context like https pages (the features that need one work, and
  // the mixed-content rules treat them as https). CORS-enabled, because the
  // engine refuses module scripts and fetches from schemes it does not know
  // to take part in CORS, and the pages are ES modules.
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { GtkShell::on_scheme_request(request, self); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // Connected on the context, so one handler serves the downloads of its views and has to find the
  // window itself.
  g_signal_connect(context_, "download-started", as_callback(&GtkShell::on_download_started), this);
  return {};
}

// Answers one request for an application page: parse the address, check the host, fetch the asset,
// check its headers, send it. Each early return goes through `fail`, so the request is finished
// exactly once and the page is not left loading.
void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto fail = [request](GIOErrorEnum code, const std::string& message) {
    // GError messages are meant to be UTF-8, and the text from the asset source may hold other
    // bytes.
    GError* error = g_error_new_literal(G_IO_ERROR, code, valid_utf8(message).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // The flag leaves percent escapes as they are, which AssetSource promises: "/a%2Fb" must not
  // turn into "/a/b". A query is not part of the path, so "/a?x=1" asks for "/a".
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return fail(G_IO_ERROR_INVALID_ARGUMENT, "not a valid address");
  const char* host = g_uri_get_host(uri);
  // The null check comes first, because a string_view must not be built from a null pointer.
  const bool our_host = host && std::string_view(host) == kAppHost;
  // Path and host belong to `uri`, so the path is copied and the host compared before it is
  // released.
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  if (!our_host) return fail(G_IO_ERROR_NOT_FOUND, "no such host");
  if (!shell->options_.assets) return fail(G_IO_ERROR_NOT_FOUND, "no assets");
  if (path.empty()) path = "/";

  base::Result<Asset> asset = shell->options_.assets->fetch(path);
  if (!asset) return fail(G_IO_ERROR_NOT_FOUND, asset.error());
  const std::optional<std::string>& policy = asset->content_security_policy;
  // An empty policy counts as none. Other content types may go without one.
  if (is_html(asset->content_type) && (!policy || policy->empty())) {
    return fail(G_IO_ERROR_PERMISSION_DENIED, "an HTML page without a content security policy");
  }
  if (has_line_break(asset->content_type) || (policy && has_line_break(*policy))) {
    return fail(G_IO_ERROR_INVALID_DATA, "a header with a line break");
  }

  // The bytes are a copy of the body, kept alive by the stream and the response, because the
  // engine may still be reading after `asset` is gone.
  GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The headers replace everything set before them, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  // Tells the engine to go by the declared type and not to guess one from the content.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes over the headers, so they are not released here, unlike the three objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitWebView* view = webkit_download_get_web_view(download);
  ShellWindow* window = view ? window_of(view) : nullptr;
  // A download without a view, from a view with no window here, or from a window that has no hook
  // to ask, is cancelled at the start.
  if (!window || !window->download_hooks().requested) {
    webkit_download_cancel(download);
    return;
  }
  auto* state = new DownloadState;
  state->shell = shell;
  state->label = window->label();
  state->hooks = window->download_hooks();
  state->source_url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // Ties the state to the download's lifetime: it is deleted with the download, so the three
  // handlers below can use the plain pointer.
  g_object_set_data_full(G_OBJECT(download), "tavrenhold-download", state,
                         [](gpointer data) { delete static_cast<DownloadState*>(data); });
  g_signal_connect(download, "decide-destination", as_callback(&on_decide_destination), state);
  g_signal_connect(download, "failed", as_callback(&on_download_failed), state);
  g_signal_connect(download, "finished", as_callback(&on_download_finished), state);
}

// Ends a running application: hooks first, then the places of the open windows, then the main
// loop. run continues after that and calls finish. A call before run or a second call does
// nothing, so the first status stands.
void GtkShell::exit(int status) {
  require_main_thread(*main_thread_, "Application::exit");
  if (exiting_ || !application_) return;
  // Set before the hooks run, so that a hook which calls exit or closes the last window does not
  // start this again.
  exiting_ = true;
  exit_status_ = status;
  if (run_event_hook_) run_event_hook_(*this, RunEvent::kExitRequested);
  if (run_event_hook_) run_event_hook_(*this, RunEvent::kExit);
  for (const auto& [label, window] : windows_) save_window_state(*window);
  // Gives back the hold taken in on_command_line, once.
  if (held_) {
    held_ = false;
    g_application_release(G_APPLICATION(application_));
  }
  g_application_quit(G_APPLICATION(application_));
}

// Releases what the shell holds, users before the things they use: windows go before the web
// context, and that before the application. It also runs when start_primary failed halfway, so
// each part may be absent.
void GtkShell::finish() {
  main_thread_->close();
  if (sigterm_source_) g_source_remove(sigterm_source_);
  if (sigint_source_) g_source_remove(sigint_source_);
  sigterm_source_ = sigint_source_ = 0;
  // Stops window_destroyed from calling exit when the loop below removes the last window.
  exiting_ = true;
  // Starts from the front each time, because destroying a window removes its entry from the map
  // and would break an ordinary loop. Entries no longer alive are erased here, so the map does
  // shrink.
  while (!windows_.empty()) {
    auto first = windows_.begin();
    if (first->second->alive()) {
      first->second->destroy_quietly();  // moves itself to closed_windows_
    } else {
      windows_.erase(first);
    }
  }
  // The idle source holds a pointer to this object and must not fire after it is gone; its work is
  // done directly below.
  if (free_source_) g_source_remove(free_source_);
  free_source_ = 0;
  closed_windows_.clear();
  if (context_) g_object_unref(context_);
  context_ = nullptr;
  if (application_) g_object_unref(application_);
  application_ = nullptr;
}

base::Result<Window*> GtkShell::create_window(WindowOptions options) {
  return create_window_for(std::move(options), nullptr);
}

// Common path for new windows; `related` is an existing view that the new one belongs to, or null.
// The map owns the window, and the caller gets a borrowed pointer.
base::Result<Window*> GtkShell::create_window_for(WindowOptions options, WebKitWebView* related) {
  require_main_thread(*main_thread_, "Application::create_window");
  if (!context_ || exiting_) return base::unexpected(std::string("the application is not running"));
  if (options.label.empty()) return base::unexpected(std::string("a window needs a label"));
  // The label is the key for lookups, replies and saved places, so two windows cannot share one.
  if (windows_.count(options.label) != 0) {
    return base::unexpected("a window labelled \"" + options.label + "\" is already open");
  }
  // A window related to another view keeps the geometry it was given; saved places apply to the
  // others.
  if (!related) restore_geometry(options);
  // Copied because the options are moved into the window before the map needs the label.
  const std::string label = options.label;
  auto made = std::make_unique<ShellWindow>(*this, std::move(options), related);
  ShellWindow* window = made.get();
  // Entered in the map before it starts, so that code run during the start can already find it by
  // label.
  windows_.emplace(label, std::move(made));
  window->install_menu(menu());
  window->start(related != nullptr);
  return static_cast<Window*>(window);
}

Window* GtkShell::window(std::string_view label) {
  require_main_thread(*main_thread_, "Application::window");
  auto it = windows_.find(label);
  // An entry may still be in the map when its window is no longer alive; callers get null for it,
  // as for an unknown label.
  return it == windows_.end() || !it->second->alive() ? nullptr : it->second.get();
}

std::vector<std::string> GtkShell::window_labels() const {
  require_main_thread(*main_thread_, "Application::window_labels");
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) {
    if (window->alive()) labels.push_back(label);
  }
  return labels;
}

// Reads back the pointer stored on the view under this key; a view without one gives null, which
// callers must check.
ShellWindow* GtkShell::window_of(WebKitWebView* view) {
  return static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(view), "tavrenhold-window"));
}

void GtkShell::raise_window_event(ShellWindow& window, WindowEvent& event) {
  if (window_event_hook_) window_event_hook_(window, event);
}

void GtkShell::raise_menu_event(const std::string& id, const std::string& window_label) {
  if (menu_event_hook_) menu_event_hook_(*this, MenuEvent{id, window_label});
}

// Asks the plugins in the order they were added and stops at the first refusal. Those without a
// navigation hook have no say, and with no plugins everything passes.
bool GtkShell::plugins_allow(WebView& view, const NavigationRequest& request) {
  for (const Plugin& plugin : plugins_) {
    if (plugin.on_navigation && !plugin.on_navigation(view, request)) return false;
  }
  return true;
}

// Called while the window is being destroyed. It saves the place, takes the window out of the map
// so that its label is free again, and puts off deleting the object, whose code may still be on
// the call stack.
void GtkShell::window_destroyed(ShellWindow& window) {
  save_window_state(window);
  auto it = windows_.find(window.label());
  if (it == windows_.end()) return;
  // Freed once the engine has finished with this signal.
  closed_windows_.push_back(std::move(it->second));
  windows_.erase(it);
  // One idle run serves all windows closed before it: if two close in a row, the second finds the
  // source set and both are freed together.
  if (free_source_ == 0) {
    free_source_ = g_idle_add(
        [](gpointer self) -> gboolean {
          auto* shell = static_cast<GtkShell*>(self);
          // Cleared because the source ends with this run; finish must not remove an id that no
          // longer exists.
          shell->free_source_ = 0;
          shell->closed_windows_.clear();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  // Closing the last window ends the application with status 0, unless it is ending already.
  if (windows_.empty() && !exiting_) exit(0);
}

void GtkShell::restore_geometry(WindowOptions& options) const {
  const auto& tracked = options_.window_state_labels;
  if (std::find(tracked.begin(), tracked.end(), options.label) == tracked.end()) return;
  const std::optional<WindowGeometry> saved = window_state_.get(options.label);
  if (!saved) return;
  // Size and maximised state are restored in any case; the position must first pass the monitor
  // check.
  options.inner_size = Size{saved->width, saved->height};
  options.maximized = saved->maximized;
  // A place on no monitor (one unplugged since) is left to the window manager.
  GdkDisplay* display = gdk_display_get_default();
  const int monitors = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < monitors; ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    // Any overlap with a work area will do. With an area from x 0 to 1920, a window 800 wide at
    // 1900 passes, since 1900 < 1920 and 2700 > 0, while one at 1920 does not. The vertical test
    // works the same way, and both must hold on one monitor.
    if (saved->x < area.x + area.width && saved->x + saved->width > area.x && saved->y < area.y + area.height &&
        saved->y + saved->height > area.y) {
      options.position = Position{saved->x, saved->y};
      options.center = false;
      return;
    }
  }
}

// Runs for a closing window and, from exit, for those still in the map. Labels that are not
// tracked are skipped.
void GtkShell::save_window_state(const ShellWindow& window) {
  const auto& tracked = options_.window_state_labels;
  if (std::find(tracked.begin(), tracked.end(), window.label()) == tracked.end()) return;
  window_state_.put(window.label(), window.normal_geometry());
  // Failures to keep window places cost nothing but the places.
  (void)window_state_.save();
}

namespace {

// The command name, sent as a JSON string so that it arrives whole. A name
// that is not well-formed text (a lone surrogate) does not decode.
std::optional<std::string> command_name(std::string_view json) {
  auto name = base::json::parse_strict(json);
  // The name must be a JSON string: "echo" in quotes gives echo, while the bare word or a number
  // gives nothing.
  if (!name || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

// A reply's "(s)" parameters: `text` and its closing NUL are the value's
// data. `text` was checked to be GLib text, so GLib need not check it again.
GVariant* checked_text_parameters(std::string text) {
  // The size is taken before the move empties the text. It counts the closing NUL, so "ok" makes 3
  // bytes.
  const std::size_t size = text.size() + 1;
  return protocol::value_holding(std::move(text), size, protocol::kReplyFormat, /*trusted=*/true);
}

}  // namespace

// Turns a message from a web view into a routed call. The layout is checked first, then the
// command name and the address; a message that fails is refused directly. After that the sender
// belongs to the Reply, and the router or the command answers.
void GtkShell::deliver_call(ShellWindow& window, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The answer may come long after this function has returned, so the sender keeps the message
  // alive until it is gone itself.
  auto reply_to = share_ref(message);
  auto sender = [reply_to](bool ok, std::string text) {
    // An answer of megabytes is checked in place, copied only to be mended.
    if (!is_glib_text(text)) text = valid_utf8(text);
    webkit_user_message_send_reply(
        reply_to.get(),
        webkit_user_message_new(ok ? protocol::kReplyMessage : protocol::kRefusalMessage,
                                checked_text_parameters(std::move(text))));
  };
  // The type must match before the raw bytes are read, because read_call relies on that layout.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kCallFormat))) {
    sender(false, "The call could not be read.");
    return;
  }
  // The arguments' UTF-8 is checked once, by the strict JSON reader that
  // decodes them; the other two texts are checked here.
  const auto* data = static_cast<const char*>(g_variant_get_data(parameters));
  const auto texts = protocol::read_call({data, data ? g_variant_get_size(parameters) : 0});
  std::optional<std::string> name = texts ? command_name((*texts)[1]) : std::nullopt;
  if (!name || !base::text::is_valid_utf8((*texts)[0])) {
    sender(false, "The call could not be read.");
    return;
  }
  // These are views into the message's data, which the reference held by the sender keeps alive.
  // route makes its own copy of the arguments.
  const auto& [address, command, args] = *texts;
  Caller caller{window.label(), window.label(), std::string(address)};
  // The name is copied here and moved in the next line; the other order would give the reply an
  // empty name.
  Reply reply(main_thread_, *name, std::move(sender));
  router_.route(std::move(caller), std::move(*name), args, std::move(reply));
}

// Both checks come before the menu is stored, so a refused menu leaves the current one in place.
base::Result<void> GtkShell::set_menu(const Menu& menu) {
  require_main_thread(*main_thread_, "Application::set_menu");
  if (auto valid = validate_menu(menu); !valid) return valid;
  if (auto keys = check_menu_keys(menu); !keys) return keys;
  menu_ = menu;
  // Windows get the shell's own copy, not the caller's menu, which may not last. Windows opened
  // later receive it in create_window_for.
  for (const auto& [label, window] : windows_) window->install_menu(&*menu_);
  return {};
}

// Shows the dialog and returns at once; the answer comes later through the callback, with the
// index of the chosen button or nothing.
void GtkShell::show_message(MessageDialog dialog, MessageAnswer answer) {
  require_main_thread(*main_thread_, "Application::show_message");
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.kind == MessageKind::kWarning) type = GTK_MESSAGE_WARNING;
  if (dialog.kind == MessageKind::kQuestion) type = GTK_MESSAGE_QUESTION;
  ShellWindow* parent = nullptr;
  if (!dialog.parent_label.empty()) {
    auto it = windows_.find(dialog.parent_label);
    // A parent that is unknown or already closed is no error: the dialog then stands alone and is
    // not modal.
    if (it != windows_.end() && it->second->alive()) parent = it->second.get();
  }
  // The message goes through "%s", so a percent sign in it is shown and not read as a format.
  GtkWidget* widget = gtk_message_dialog_new(parent ? parent->gtk_window() : nullptr,
                                             parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags{}, type,
                                             GTK_BUTTONS_NONE, "%s", valid_utf8(dialog.message).c_str());
  const std::string title = dialog.title.empty() ? options_.product_name : dialog.title;
  gtk_window_set_title(GTK_WINDOW(widget), valid_utf8(title).c_str());
  if (parent) gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  if (dialog.buttons.empty()) dialog.buttons.emplace_back("OK");
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    // The index is the response id: with "Cancel" and "Delete", choosing "Delete" answers 1.
    gtk_dialog_add_button(GTK_DIALOG(widget), valid_utf8(dialog.buttons[i]).c_str(), static_cast<gint>(i));
  }
  auto* state = new DialogState{std::move(answer)};
  g_object_set_data_full(G_OBJECT(widget), "tavrenhold-dialog", state, [](gpointer data) {
    auto* finished = static_cast<DialogState*>(data);
    // Destroyed without a choice (its window closed): the answer is "dismissed".
    if (!finished->answered && finished->answer) finished->answer(std::nullopt);
    delete finished;
  });
  g_signal_connect(widget, "response", as_callback(+[](GtkDialog* shown, gint response, gpointer data) {
                     auto* answering = static_cast<DialogState*>(data);
                     if (!answering->answered) {
                       // Set before the answer runs, because the answer may itself cause the
                       // dialog to be destroyed, and the cleanup above would then answer again.
                       answering->answered = true;
                       std::optional<std::size_t> chosen;
                       // GTK's own responses are negative, such as the one for closing the
                       // dialog's window, and count as no choice.
                       if (response >= 0) chosen = static_cast<std::size_t>(response);
                       if (answering->answer) answering->answer(chosen);
                     }
                     gtk_widget_destroy(GTK_WIDGET(shown));
                   }),
                   state);
  // The dialog follows the menu's text direction, and runs left to right while no menu is set.
  set_text_direction(widget, menu_ ? menu_->direction : TextDirection::kLeftToRight);
  gtk_widget_show(widget);
}

base::Result<void> GtkShell::write_clipboard_text(const std::string& text) {
  require_main_thread(*main_thread_, "Application::write_clipboard_text");
  // With an explicit length GLib also refuses a NUL byte inside the text, so "a", NUL, "b" is an
  // error and is not cut short.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return base::unexpected(std::string("the text is not valid UTF-8"));
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return base::unexpected(std::string("no clipboard"));
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Asks the desktop's clipboard manager to keep the text, so that it can outlast the program.
  gtk_clipboard_store(clipboard);
  return {};
}

void GtkShell::read_clipboard_text(std::function<void(std::optional<std::string>)> done) {
  require_main_thread(*main_thread_, "Application::read_clipboard_text");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The clipboard answers later, after this function has returned, so the callback lives on the
  // heap. The lambda below deletes it after its one call.
  auto* pending = new std::function<void(std::optional<std::string>)>(std::move(done));
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const char* text, gpointer data) {
        auto* callback = static_cast<std::function<void(std::optional<std::string>)>*>(data);
        // A null text means that the clipboard held no text or could not be read; an empty text is
        // passed on as a value.
        if (*callback) (*callback)(text ? std::optional<std::string>(text) : std::nullopt);
        delete callback;
      },
      pending);
}

}  // namespace shell::gtk
