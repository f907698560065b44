// Process start to the first window shown with its page loaded: a program on
// the shell against a bare GTK + WebKitGTK program loading the same page,
// started alternately in the same run. One binary plays all three parts:
//
//   bench_startup            the driver; prints "startup ratio=<shell/bare> goal=1.2"
//   bench_startup shell      a start on the shell
//   bench_startup bare       a start on GTK + WebKitGTK alone
//
// A started program prints "ready" once its window is mapped and its page
// has finished loading; the driver times the start up to that line.

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "shell/app_origin.h"
#include "shell/gtk/gtk_application.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 9;

constexpr const char* kPage =
    "<!doctype html><html><head><title>Tavrenhold</title><style>body{font:16px sans-serif}</style></head>"
    "<body><h1>Tavrenhold</h1><p>Connect to your business.</p></body></html>";

struct Ready {
  bool mapped = false;
  bool loaded = false;
  bool said = false;
  void check() {
    if (mapped && loaded && !said) {
      said = true;
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
};

class Page final : public shell::AssetSource {
 public:
  base::Result<shell::Asset> fetch(std::string_view) const override {
    return shell::Asset{"text/html", kPage, std::string("default-src 'self'; style-src 'unsafe-inline'")};
  }
};

int run_shell(int argc, char** argv) {
  shell::ApplicationOptions options;
  options.application_id = "org.tavrenhold.BenchStartup";
  options.product_name = "Tavrenhold";
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "bench-startup-shell";
  options.config_directory = root / "config";
  options.data_directory = root / "data";
  options.cache_directory = root / "cache";
  options.assets = std::make_shared<Page>();
  auto app = shell::gtk::create_application(std::move(options));
  Ready ready;
  app->set_setup([&ready](shell::Application& running) -> base::Result<void> {
    shell::WindowOptions window;
    window.label = "connection";
    window.title = "Tavrenhold";
    window.inner_size = {620, 760};
    window.center = true;
    window.web_view.url = shell::app_page_address("/index.html");
    window.web_view.on_page_load = [&ready](shell::Window& shown, shell::PageLoadEvent event, const std::string&) {
      if (event != shell::PageLoadEvent::kFinished) return;
      ready.loaded = true;
      ready.mapped = shown.outer_size().has_value();
      ready.check();
    };
    auto made = running.create_window(std::move(window));
    if (!made) return base::unexpected(made.error());
    // Mapping may come after the load.
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
          auto* state = static_cast<std::pair<Ready*, shell::Application*>*>(data);
          shell::Window* shown = state->second->window("connection");
          if (shown && shown->outer_size()) state->first->mapped = true;
          state->first->check();
          return state->first->said ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        new std::pair<Ready*, shell::Application*>(&ready, &running));
    return {};
  });
  auto ran = app->run(argc, argv);
  return ran ? *ran : 1;
}

int run_bare(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Ready ready;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tavrenhold");
  gtk_window_set_default_size(GTK_WINDOW(window), 620, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "map-event", reinterpret_cast<GCallback>(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* state = static_cast<Ready*>(data);
                     state->mapped = true;
                     state->check();
                     return FALSE;
                   }),
                   &ready);
  g_signal_connect(view, "load-changed", reinterpret_cast<GCallback>(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* state = static_cast<Ready*>(data);
                     state->loaded = true;
                     state->check();
                   }),
                   &ready);
  g_signal_connect(window, "destroy", reinterpret_cast<GCallback>(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_main();
  return 0;
}

// Starts `self mode` and answers the seconds until it said "ready", or a negative number.
double time_start(const std::string& self, const char* mode) {
  const char* argv[] = {self.c_str(), mode, nullptr};
  GError* error = nullptr;
  const Clock::time_point start = Clock::now();
  GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!process) {
    std::fprintf(stderr, "startup: cannot start %s: %s\n", mode, error->message);
    g_clear_error(&error);
    return -1;
  }
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  double seconds = -1;
  for (;;) {
    char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    if (!line) break;
    const bool is_ready = std::string(line) == "ready";
    g_free(line);
    if (is_ready) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  g_subprocess_send_signal(process, SIGTERM);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(lines);
  g_object_unref(process);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int drive() {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<double> shell_starts;
  std::vector<double> bare_starts;
  // The first start of each warms the page cache; it is not counted.
  time_start(self, "shell");
  time_start(self, "bare");
  for (int round = 0; round < kRounds; ++round) {
    const double measured = time_start(self, "shell");
    const double baseline = time_start(self, "bare");
    if (measured < 0 || baseline < 0) {
      std::fprintf(stderr, "startup: a start did not get ready\n");
      return 1;
    }
    shell_starts.push_back(measured);
    bare_starts.push_back(baseline);
  }
  std::fprintf(stderr, "startup: shell %.1f ms, bare %.1f ms (medians)\n", median(shell_starts) * 1000,
               median(bare_starts) * 1000);
  bench::report_ratio("startup", median(shell_starts), median(bare_starts), "1.2");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "shell") return run_shell(argc, argv);
  if (mode == "bare") return run_bare(argc, argv);
  return drive();
}
