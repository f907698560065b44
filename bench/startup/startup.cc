// Process start to the first window shown with its page loaded: the real
// program (run and setup_app: assets, permission tables, thermal.sqlite,
// preferences, menu) until its launcher is on screen, against a bare GTK +
// WebKitGTK program that shows its window once its page has loaded. Both are
// started alternately in the same run, in the GUI runner's session.
//
//   bench_startup PROGRAM    the driver; prints "startup ratio=<program/bare> goal=1.2"
//   bench_startup bare       a start on GTK + WebKitGTK alone
//
// The launcher's own page shows it once it has loaded and found no saved
// business, so the window appearing marks both. The driver watches the X
// server for a mapped window of the started process (_NET_WM_PID), the same
// way for both sides.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/report.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 9;
constexpr auto kStartLimit = std::chrono::seconds(60);

constexpr const char* kPage =
    "<!doctype html><html><head><title>Tavrenhold</title><style>body{font:16px sans-serif}</style></head>"
    "<body><h1>Tavrenhold</h1><p>Connect to your business.</p></body></html>";

int run_bare(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tavrenhold");
  gtk_window_set_default_size(GTK_WINDOW(window), 620, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  // Hidden until the page has loaded, as the launcher is.
  g_signal_connect(view, "load-changed",
                   reinterpret_cast<GCallback>(+[](WebKitWebView*, WebKitLoadEvent event, gpointer shown) {
                     if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show(GTK_WIDGET(shown));
                   }),
                   window);
  g_signal_connect(window, "destroy", reinterpret_cast<GCallback>(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  g_unix_signal_add(
      SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_main();
  return 0;
}

// Watches the X server for a viewable top-level window of one process.
class WindowWatch {
 public:
  WindowWatch() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    // Windows come and go while the tree is read; a vanished one is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    // Every map below the root: the window manager's frames and the clients in them.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~WindowWatch() {
    if (display_) XCloseDisplay(display_);
  }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  [[nodiscard]] bool usable() const { return display_ != nullptr; }

  // True once a window of `pid` is viewable, false when `deadline` passes.
  bool wait_for(unsigned long pid, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      if (viewable_window_of(DefaultRootWindow(display_), pid, 0)) return true;
      // Sleep until something is mapped (or a short while passes).
      const int fd = ConnectionNumber(display_);
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd, &readable);
      timeval wait{0, 20000};
      if (XPending(display_) == 0) select(fd + 1, &readable, nullptr, nullptr, &wait);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
      }
    }
    return false;
  }

 private:
  bool viewable_window_of(Window window, unsigned long pid, int depth) {
    if (depth > 0 && owner_of(window) == pid) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable) return true;
    }
    if (depth == 3) return false;  // root, frame, client (and one more for safety)
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) found = viewable_window_of(children[i], pid, depth + 1);
    if (children) XFree(children);
    return found;
  }

  unsigned long owner_of(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    unsigned long pid = 0;
    if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                           &data) == Success &&
        data && format == 32 && items == 1) {
      pid = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return pid;
  }

  Display* display_;
  Atom pid_atom_ = 0;
};

// Starts `argv` and answers the seconds until a window of it was on screen,
// or a negative number.
double time_start(WindowWatch& watch, const std::vector<std::string>& command) {
  std::vector<const char*> argv;
  for (const std::string& part : command) argv.push_back(part.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  const Clock::time_point start = Clock::now();
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
  if (!process) {
    std::fprintf(stderr, "startup: cannot start %s: %s\n", command.front().c_str(), error->message);
    g_clear_error(&error);
    return -1;
  }
  const unsigned long pid = std::stoul(g_subprocess_get_identifier(process));
  double seconds = -1;
  if (watch.wait_for(pid, start + kStartLimit)) {
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } else {
    std::fprintf(stderr, "startup: %s showed no window within %lld s\n", command.front().c_str(),
                 static_cast<long long>(kStartLimit.count()));
  }
  g_subprocess_send_signal(process, SIGTERM);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
  return seconds;
}

int drive(const std::string& program) {
  WindowWatch watch;
  if (!watch.usable()) {
    std::fprintf(stderr, "startup: no X display (run it through the GUI runner)\n");
    return 1;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> real = {program};
  const std::vector<std::string> bare = {self, "bare"};
  // The first start of each warms the page cache and creates the program's
  // files; it is not counted.
  if (time_start(watch, real) < 0 || time_start(watch, bare) < 0) return 1;
  std::vector<double> program_starts;
  std::vector<double> bare_starts;
  const int rounds = bench::iterations(kRounds);
  for (int round = 0; round < rounds; ++round) {
    const double measured = time_start(watch, real);
    const double baseline = time_start(watch, bare);
    if (measured < 0 || baseline < 0) return 1;
    program_starts.push_back(measured);
    bare_starts.push_back(baseline);
  }
  std::fprintf(stderr, "startup: program %.1f ms, bare %.1f ms (medians)\n", bench::median(program_starts) * 1000,
               bench::median(bare_starts) * 1000);
  return bench::report_ratio("startup", bench::median(program_starts), bench::median(bare_starts), "1.2");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "bare") return run_bare(argc, argv);
  if (mode.empty()) {
    std::fprintf(stderr, "usage: bench_startup PROGRAM | bare\n");
    return 2;
  }
  return drive(mode);
}
