// A command call from a page through the whole bridge (web-process extension,
// message, the product's permission tables with their origin matching, strict
// argument decoding, handler, reply) against a bare WebKitGTK user-message
// echo, timed in the same page in the same run.
// Prints "ipc_roundtrip ratio=<bridge/bare> goal=1.2".
//
// The page is the `pos` window on the application's own POS page, which the
// tables grant `platform_name`. The handler answers that call with its
// arguments, as the bare echo does, so both roads carry the same bytes.
//
// The page times the two roads in blocks of kCallsPerBlock calls, a block of
// one road and then one of the other, the road that goes first alternating:
// the machine's own swings, which moved the figure of a round of 300 calls
// of each road by half either way, reach both blocks of a pair alike. The
// figure is the median of the pairs' ratios. A block lasts some 40 ms, long
// against the page clock's millisecond.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "bench/support/page.h"
#include "bench/support/report.h"
#include "bench/support/switches.h"
#include "config/assets/asset_set.h"
#include "pos/native/store/store.h"
#include "shell/app_origin.h"
#include "shell/gtk/gtk_application.h"
#include "src/lib/startup/context.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCallsPerRound = 300;  // the warm-up, and the rounds that count the wakes
constexpr int kCallsPerBlock = 50;
constexpr int kPairsPerRound = 10;
constexpr int kRounds = 19;

class Page final : public shell::AssetSource {
 public:
  base::Result<shell::Asset> fetch(std::string_view) const override {
    return shell::Asset{"text/html", "<!doctype html><title>bench</title>", std::string("default-src 'self'")};
  }
};

constexpr const char* kLabel = "pos";
constexpr const char* kPagePath = "/pos/index.html";
constexpr const char* kCommand = "platform_name";

constexpr const char* kBenchScript = R"JS(
window.__bench = async (kind, n) => {
  const invoke = window.__TAVRENHOLD_SHELL__.core.invoke;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    const args = {n: i, text: 'receipt line'};
    if (kind === 'bridge') await invoke('platform_name', args);
    else JSON.parse(await window.__bareEcho(JSON.stringify(args)));
  }
  return (performance.now() - t0) / n;
};
window.__pairs = async (pairs, n) => {
  const out = [];
  for (let p = 0; p < pairs; p++) {
    const order = p % 2 === 0 ? ['bridge', 'bare'] : ['bare', 'bridge'];
    const took = {};
    for (const kind of order) took[kind] = await window.__bench(kind, n);
    out.push([took.bridge, took.bare]);
  }
  window.__pairsOut = out;
  return out.length;
};
)JS";

std::optional<double> run_in_page(shell::WebView& view, const std::string& kind) {
  return bench::page_number(view, "__bench('" + kind + "', " + std::to_string(bench::iterations(kCallsPerRound)) + ")",
                            60s, "ipc_roundtrip");
}

// One round of pairs: appends each block's milliseconds per call to `bridge`
// and `bare`; false when the round did not finish. Quick mode runs fewer
// pairs, never shorter blocks: the page's clock counts whole milliseconds,
// and a block of a few calls read 0 ms.
bool run_pairs(shell::WebView& view, std::vector<double>& bridge, std::vector<double>& bare) {
  const int pairs = bench::iterations(kPairsPerRound);
  const auto done = bench::page_number(
      view, "__pairs(" + std::to_string(pairs) + ", " + std::to_string(kCallsPerBlock) + ")", 60s,
      "ipc_roundtrip");
  if (!done || *done != pairs) return false;
  const auto out = bench::page_value(view, "window.__pairsOut");
  if (!out || !out->is_array()) return false;
  for (const auto& pair : *out) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) return false;
    bridge.push_back(pair[0].get<double>());
    bare.push_back(pair[1].get<double>());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  (void)store::keep_record_buffers_in_heap();  // as the program does at start-up
  // The tables exactly as the program builds them.
  auto context = app::build_app_context(config::assets::AssetSet::embedded());
  if (!context) {
    std::fprintf(stderr, "ipc_roundtrip: %s\n", context.error().c_str());
    return 1;
  }
  shell::ApplicationOptions options;
  options.application_id = "org.tavrenhold.BenchIpcRoundtrip";
  options.product_name = "Tavrenhold";
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "bench-ipc-roundtrip";
  options.config_directory = root / "config";
  options.data_directory = root / "data";
  options.cache_directory = root / "cache";
  options.assets = std::make_shared<Page>();
  options.authority = context->authority;
  auto app = shell::gtk::create_application(std::move(options));
  app->set_command_handler([](shell::CommandCall& call) {
    if (call.command != kCommand) return false;
    call.reply.resolve(call.args);
    return true;
  });
  int status = 1;
  app->set_setup([&status](shell::Application& running) -> base::Result<void> {
    running.main_thread()->post([&status, &running] {
      shell::WindowOptions window;
      window.label = kLabel;
      window.web_view.url = shell::app_page_address(kPagePath);
      window.web_view.init_scripts = {kBenchScript};
      shell::Window* bench_window = bench::open_loaded_window(running, std::move(window), "ipc_roundtrip");
      if (bench_window == nullptr) {
        running.exit(1);
        return;
      }
      // The bare baseline answers on the same view, bypassing the shell.
      bench::install_bare_echo(*bench_window);
      // Warms both roads up, and proves the tables let the call through.
      if (!run_in_page(bench_window->web_view(), "bridge") || !run_in_page(bench_window->web_view(), "bare")) {
        std::fprintf(stderr, "ipc_roundtrip: the first round did not finish (was the call refused?)\n");
        running.exit(1);
        return;
      }
      shell::WebView& view = bench_window->web_view();
      std::vector<double> bridge;
      std::vector<double> bare;
      const int rounds = bench::iterations(kRounds);
      for (int round = 0; round < rounds; ++round) {
        if (!run_pairs(view, bridge, bare)) {
          std::fprintf(stderr, "ipc_roundtrip: a round did not finish\n");
          running.exit(1);
          return;
        }
      }
      // Each side's thread wakes, in this process and the web process, per call, counted
      // over rounds of one road each: both roads cross the same two processes, so any
      // extra here is a hop of the bridge.
      bench::Switches bridge_switches;
      bench::Switches bare_switches;
      const auto counted = [&view](const char* kind, bench::Switches& switches) {
        const auto before = bench::switches_with_children();
        const bool finished = run_in_page(view, kind).has_value();
        switches += bench::switches_with_children() - before;
        return finished;
      };
      constexpr int kCountedRounds = 3;
      for (int round = 0; round < kCountedRounds; ++round) {
        if (!counted("bridge", bridge_switches) || !counted("bare", bare_switches)) {
          std::fprintf(stderr, "ipc_roundtrip: a counted round did not finish\n");
          running.exit(1);
          return;
        }
      }
      const auto per_call = [calls = static_cast<double>(kCountedRounds) * bench::iterations(kCallsPerRound)](
                                std::uint64_t count) { return static_cast<double>(count) / calls; };
      std::fprintf(stderr, "ipc_roundtrip: bridge %.4f ms, bare %.4f ms per call (medians of %zu blocks)\n",
                   bench::median(bridge), bench::median(bare), bridge.size());
      char detail[120];
      (void)std::snprintf(detail, sizeof detail, "wakes=%.2f/%.2f preempted=%.2f/%.2f",
                          per_call(bridge_switches.voluntary), per_call(bare_switches.voluntary),
                          per_call(bridge_switches.involuntary), per_call(bare_switches.involuntary));
      status = bench::report_paired("ipc_roundtrip", bridge, bare, "1.2", detail);
      running.exit(status);
    });
    return {};
  });
  auto ran = app->run(argc, argv);
  if (!ran) {
    std::fprintf(stderr, "ipc_roundtrip: %s\n", ran.error().c_str());
    return 1;
  }
  return status;
}
