// Opening the POS: from the launcher page's `open_pos` call through the real
// bridge (permission tables, gate, the command reading the business and the
// language on the runtime, the window created on the main thread) to the
// first paint of its sign-in screen; against a window of the same size
// created on the launcher's own page, from its creation to the first paint of
// its controls. Neither page paints anything before: the POS page's body is
// an empty mount point, and the launcher's is held out of layout until its
// faces are in. The real program (the assembled application and its setup)
// runs both, alternately, in one run. Prints "pos_open ratio=<pos/launcher
// window> goal=1.5", then each side's phases (below) as
// navigation/parsed/mounted/painted medians in ms.
//
// Each side's end is the engine's own time of the first contentful paint
// (performance.timeOrigin plus the paint entry's start, wall-clock
// milliseconds), so the polling that reads it back adds nothing to the
// figure. An animation frame requested once the screen is seen would not
// do: seen while the first frame is being drawn, the frame it gets is the
// next one, a whole frame later.

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "bench/support/page.h"
#include "bench/support/report.h"
#include "config/assets/asset_set.h"
#include "pos/native/store/store.h"
#include "shell/app_origin.h"
#include "shell/gtk/gtk_application.h"
#include "shell/gtk/main_loop.h"
#include "src/lib/launcher/launcher.h"
#include "src/lib/startup/context.h"
#include "src/lib/startup/startup.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 9;
constexpr std::string_view kBaselineLabel = "bench-launcher";

// Once `ready` holds in the page (its time kept as the screen seen mounted),
// the time of the page's first contentful paint, once the engine has one.
std::string paint_probe(const std::string& ready) {
  return "(() => { if (!window.__benchSeen && (" + ready + "))"
         " window.__benchSeen = performance.timeOrigin + performance.now();"
         " const paint = performance.getEntriesByName('first-contentful-paint')[0];"
         " return window.__benchSeen && paint ? performance.timeOrigin + paint.startTime : null; })()";
}

const std::string kPosMounted = paint_probe(
    "location.pathname === '/pos/index.html' && document.querySelector('#app .login h1') !== null");
// The launcher's page holds its layout back until its faces are in: it has
// its controls once they are laid out.
const std::string kLauncherMounted = paint_probe(
    "location.pathname === '/index.html' && document.readyState !== 'loading'"
    " && document.getElementById('open-pos') !== null"
    " && !document.documentElement.classList.contains('fonts-pending')");

// Where an opening's time went, in milliseconds from its start: the page's
// navigation start (window, view and web process), its document parsed (module
// scripts run), the screen seen mounted, and its first paint.
struct Phases {
  double navigation = 0;
  double parsed = 0;
  double mounted = 0;
  double painted = 0;
};

constexpr const char* kPageTimes =
    "(() => { const n = performance.getEntriesByType('navigation')[0];"
    " return [performance.timeOrigin, n ? n.domContentLoadedEventEnd : 0, window.__benchSeen]; })()";

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Evaluates `probe` again and again until it answers a number (at most 60 s).
std::optional<double> poll_number(shell::WebView& view, const std::string& probe) {
  std::optional<double> number;
  shell::gtk::run_main_loop_until(
      [&] {
        const auto value = bench::page_value(view, probe);
        if (value && value->is_number()) number = value->get<double>();
        return number.has_value();
      },
      60s);
  return number;
}

// The phases of an opening that started at `started` (wall-clock ms) and first painted at `painted`.
std::optional<Phases> phases_of(shell::WebView& view, double started, double painted) {
  const auto value = bench::page_value(view, kPageTimes);
  if (!value || !value->is_array() || value->size() != 3) return std::nullopt;
  const double origin = (*value)[0].get<double>();
  return Phases{origin - started, origin + (*value)[1].get<double>() - started,
                (*value)[2].get<double>() - started, painted - started};
}

bool wait_for(const std::function<bool()>& done) { return shell::gtk::run_main_loop_until(done, 60s); }

bool launcher_ready(shell::Application& app) {
  shell::Window* launcher = app.window(app::kLauncherLabel);
  if (!launcher) return false;
  const auto ready = bench::page_value(
      launcher->web_view(), "document.readyState === 'complete' && location.pathname === '/index.html'");
  return ready && ready->is_boolean() && ready->get<bool>();
}

// One opening of the POS from the launcher, closed again afterwards.
std::optional<Phases> open_pos_once(shell::Application& app) {
  if (!wait_for([&] { return launcher_ready(app); })) return std::nullopt;
  const double started = wall_ms();
  app.window(app::kLauncherLabel)->web_view().evaluate_script(
      "window.__TAVRENHOLD_SHELL__.core.invoke('open_pos', {}); null", [](base::Result<base::json::Value>) {});
  if (!wait_for([&] { return app.window(app::kPosLabel) != nullptr; })) return std::nullopt;
  shell::WebView& view = app.window(app::kPosLabel)->web_view();
  const auto painted = poll_number(view, kPosMounted);
  auto phases = painted ? phases_of(view, started, *painted) : std::nullopt;
  if (shell::Window* pos = app.window(app::kPosLabel)) pos->request_close();
  if (!wait_for([&] { return app.window(app::kPosLabel) == nullptr; })) return std::nullopt;
  return phases;
}

// One window of the POS window's size on the launcher page, destroyed afterwards.
std::optional<Phases> open_launcher_window_once(shell::Application& app) {
  shell::WindowOptions window;
  window.label = std::string(kBaselineLabel);
  window.title = "Tavrenhold";
  window.inner_size = {1360, 900};
  window.web_view.url = shell::app_page_address("/index.html");
  const double started = wall_ms();
  auto made = app.create_window(std::move(window));
  if (!made) return std::nullopt;
  const auto painted = poll_number((*made)->web_view(), kLauncherMounted);
  auto phases = painted ? phases_of((*made)->web_view(), started, *painted) : std::nullopt;
  (*made)->destroy();
  wait_for([&] { return app.window(kBaselineLabel) == nullptr; });
  return phases;
}

struct Side {
  std::vector<double> navigation;
  std::vector<double> parsed;
  std::vector<double> mounted;
  std::vector<double> painted;

  void add(const Phases& phases) {
    navigation.push_back(phases.navigation);
    parsed.push_back(phases.parsed);
    mounted.push_back(phases.mounted);
    painted.push_back(phases.painted);
  }
  // "navigation/parsed/mounted/painted" medians in ms, for the ratio's line.
  [[nodiscard]] std::string phases() const {
    char text[80];
    (void)std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f/%.0f", bench::median(navigation), bench::median(parsed),
                        bench::median(mounted), bench::median(painted));
    return text;
  }
  void print(const char* name) const {
    std::fprintf(stderr,
                 "pos_open: %s: navigation %.1f ms, parsed %.1f ms, seen mounted %.1f ms, first paint %.1f ms "
                 "(medians)\n",
                 name, bench::median(navigation), bench::median(parsed), bench::median(mounted),
                 bench::median(painted));
  }
};

void run_rounds(shell::Application& app, int& status) {
  Side pos;
  Side baseline;
  // The first of each warms the engine up (web process, caches, fonts).
  auto warm_pos = open_pos_once(app);
  auto warm_baseline = open_launcher_window_once(app);
  if (!warm_pos || !warm_baseline) {
    std::fprintf(stderr, "pos_open: the first opening did not finish (pos %s, launcher window %s)\n",
                 warm_pos ? "ok" : "failed", warm_baseline ? "ok" : "failed");
    return;
  }
  for (int round = 0, rounds = bench::iterations(kRounds); round < rounds; ++round) {
    auto measured = open_pos_once(app);
    auto bare = open_launcher_window_once(app);
    if (!measured || !bare) {
      std::fprintf(stderr, "pos_open: round %d did not finish\n", round + 1);
      return;
    }
    pos.add(*measured);
    baseline.add(*bare);
  }
  pos.print("POS");
  baseline.print("launcher window");
  const std::string detail = "pos_ms=" + pos.phases() + " launcher_ms=" + baseline.phases();
  status = bench::report_ratio("pos_open", bench::median(pos.painted), bench::median(baseline.painted), "1.5", detail);
}

}  // namespace

int main(int argc, char** argv) {
  (void)store::keep_record_buffers_in_heap();  // as the program does at start-up
  auto context = app::build_context_on_thread(config::assets::AssetSet::embedded());
  if (!context) {
    std::fprintf(stderr, "pos_open: no context: %s\n", context.error().c_str());
    return 1;
  }
  auto options = app::application_options(*context);
  if (!options) {
    std::fprintf(stderr, "pos_open: no options: %s\n", options.error().c_str());
    return 1;
  }
  auto application = shell::gtk::create_application(std::move(*options));
  const auto main_thread = application->main_thread();
  int status = 1;
  base::runtime::Runtime runtime({.main_thread = main_thread.get()});
  app::assemble(*application, runtime);
  application->set_setup([&runtime, &status](shell::Application& started) {
    auto done = app::setup_app(started, runtime);
    if (!done) return done;
    started.main_thread()->post([&status, &started] {
      run_rounds(started, status);
      started.exit(status);
    });
    return done;
  });
  auto ran = application->run(argc, argv);
  if (!ran) {
    std::fprintf(stderr, "pos_open: the program did not start: %s\n", ran.error().c_str());
    return 1;
  }
  return status;
}
