// rasterizeReceipt of a 576 × 3000 capture against a bare loop that reads
// every pixel's luminance, in a page of the real engine (a hidden `pos`
// window of the real shell): the application's raster module as the POS page
// runs it, and the same input and baseline as the Node run of receipt_raster.
// Prints "receipt_raster_engine ratio=<raster/bare> goal=1.5".

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/page.h"
#include "bench/support/report.h"
#include "shell/app_origin.h"
#include "shell/gtk/gtk_application.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRounds = 21;
constexpr int kRunsPerRound = 20;

std::optional<std::string> read_source(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page, its timing module, and the two modules it times, read from the
// source tree as they are.
class Page final : public shell::AssetSource {
 public:
  base::Result<shell::Asset> fetch(std::string_view path) const override {
    const std::string policy = "default-src 'self'";
    if (path == "/bench.html") {
      return shell::Asset{"text/html", "<!doctype html><title>bench</title><script type=\"module\" src=\"/bench.js\"></script>",
                          policy};
    }
    if (path == "/bench.js") return shell::Asset{"text/javascript", kTiming, policy};
    const fs::path file = path == "/raster.js"    ? fs::path(TAV_ROOT_DIR) / "pos/web/src/printing/raster.js"
                          : path == "/capture.js" ? fs::path(TAV_ROOT_DIR) / "bench/receipt_raster/capture.mjs"
                                                  : fs::path();
    if (file.empty()) return base::unexpected(std::string("no asset ") + std::string(path));
    auto source = read_source(file);
    if (!source) return base::unexpected("cannot read " + file.string());
    return shell::Asset{"text/javascript", std::move(*source), policy};
  }

 private:
  // Milliseconds per run of `kind` ("raster" or "bare"), over n runs.
  static constexpr const char* kTiming = R"JS(
import { rasterizeReceipt } from './raster.js';
import { bareLuminance, receiptCapture } from './capture.js';
const image = receiptCapture();
let sink = 0;
const work = { raster: () => { sink += rasterizeReceipt(image).length; }, bare: () => { sink += bareLuminance(image); } };
window.__rasterTime = async (kind, n) => {
  const t0 = performance.now();
  for (let i = 0; i < n; i += 1) work[kind]();
  const each = (performance.now() - t0) / n;
  if (sink === 0) throw new Error('nothing was rasterised');
  return each;
};
)JS";
};

class AllowNothing final : public shell::PermissionAuthority {
 public:
  bool allows(const shell::PermissionQuery&) const override { return false; }
};

std::optional<double> time_in_page(shell::WebView& view, const std::string& kind, int runs) {
  return bench::page_number(view, "window.__rasterTime('" + kind + "', " + std::to_string(runs) + ")", 120s,
                            "receipt_raster_engine");
}

// Module scripts run after the load event may have fired: wait for the timing module.
bool page_ready(shell::WebView& view) {
  const auto ready = bench::page_number(
      view,
      "new Promise((resolve) => { const look = () => typeof window.__rasterTime === 'function' ? resolve(1)"
      " : setTimeout(look, 20); look(); })",
      30s, "receipt_raster_engine");
  return ready && *ready == 1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = fs::temp_directory_path() / "bench-receipt-raster";
  shell::ApplicationOptions options = bench::bench_options("org.tavrenhold.BenchReceiptRaster", root);
  options.assets = std::make_shared<Page>();
  options.authority = std::make_shared<AllowNothing>();
  auto app = shell::gtk::create_application(std::move(options));
  int status = 1;
  app->set_setup([&](shell::Application& running) -> base::Result<void> {
    running.main_thread()->post([&] {
      shell::WindowOptions window;
      window.label = "pos";
      window.web_view.url = shell::app_page_address("/bench.html");
      shell::Window* bench_window = bench::open_loaded_window(running, std::move(window), "receipt_raster_engine");
      if (bench_window == nullptr || !page_ready(bench_window->web_view())) {
        std::fprintf(stderr, "receipt_raster_engine: the page's modules did not load\n");
        running.exit(1);
        return;
      }
      shell::WebView& view = bench_window->web_view();
      const int runs = bench::quick_mode() ? 2 : kRunsPerRound;
      time_in_page(view, "raster", runs);  // warm both up
      time_in_page(view, "bare", runs);
      status = bench::compare_rounds("receipt_raster_engine", bench::iterations(kRounds),
                                     {.measured_name = "raster",
                                      .measured = [&] { return time_in_page(view, "raster", runs); },
                                      .baseline_name = "bare loop",
                                      .baseline = [&] { return time_in_page(view, "bare", runs); },
                                      .per = "per 576 x 3000 capture"},
                                     "1.5");
      running.exit(status);
    });
    return {};
  });
  auto ran = app->run(argc, argv);
  if (!ran) {
    std::fprintf(stderr, "receipt_raster_engine: %s\n", ran.error().c_str());
    return 1;
  }
  return status;
}
