// store_save then store_load of a 1 MiB record from a page through the whole
// bridge and the POS store (blocking pool, lock, pos.db with WAL and
// synchronous=FULL), against the least the same work needs: a bare SQLite
// upsert and select of the same bytes with the same pragmas, plus a bare
// WebKitGTK user-message echo of the same size. Both in the same run.
// Prints "pos_store ratio=<bridge/bare> goal=1.3".

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "bench/support/bare_store.h"
#include "bench/support/page.h"
#include "bench/support/report.h"
#include "pos/native/store/store.h"
#include "shell/app_origin.h"
#include "shell/gtk/gtk_application.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kRecordBytes = 1 << 20;
constexpr int kPairsPerRound = 10;
constexpr int kRounds = 9;

class Page final : public shell::AssetSource {
 public:
  base::Result<shell::Asset> fetch(std::string_view) const override {
    return shell::Asset{"text/html", "<!doctype html><title>bench</title>", std::string("default-src 'self'")};
  }
};

class AllowAll final : public shell::PermissionAuthority {
 public:
  bool allows(const shell::PermissionQuery&) const override { return true; }
};

// One pair is a save and a load of the record (bridge), or one echo of it (bare).
constexpr const char* kBenchScript = R"JS(
window.__bench = async (kind, n, size) => {
  const invoke = window.__TAVRENHOLD_SHELL__.core.invoke;
  const value = 'r'.repeat(size);
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    if (kind === 'bridge') {
      await invoke('store_save', {scope: 'device:t:b:r', key: 'record', value});
      const back = await invoke('store_load', {scope: 'device:t:b:r', key: 'record'});
      if (back.length !== size) throw new Error('short record');
    } else {
      const back = await window.__bareEcho(value);
      if (back.length !== size) throw new Error('short echo');
    }
  }
  return (performance.now() - t0) / n;
};
)JS";

std::optional<double> run_in_page(shell::WebView& view, const std::string& kind) {
  return bench::page_number(
      view, "__bench('" + kind + "', " + std::to_string(kPairsPerRound) + ", " + std::to_string(kRecordBytes) + ")",
      120s, "pos_store");
}

// Milliseconds per bare upsert-and-select of `value`; nullopt when one failed.
std::optional<double> time_bare_pairs(bench::BareStore& bare_store, const std::string& value, int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    if (!bare_store.upsert("device:t:b:r", "record", value)) return std::nullopt;
    const auto back = bare_store.select("device:t:b:r", "record");
    if (!back || back->size() != value.size()) return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = fs::temp_directory_path() / "bench-pos-store";
  shell::ApplicationOptions options = bench::bench_options("org.tavrenhold.BenchPosStore", root);
  options.assets = std::make_shared<Page>();
  options.authority = std::make_shared<AllowAll>();
  auto app = shell::gtk::create_application(std::move(options));
  const auto main_thread = app->main_thread();
  base::runtime::Runtime runtime({.main_thread = main_thread.get()});
  store::StoreState store_state;
  const store::DataDirectory data_directory = [root]() -> base::Result<fs::path> { return root / "data"; };

  app->set_command_handler([&](shell::CommandCall& call) {
    if (call.command != "store_save" && call.command != "store_load") return false;
    runtime.spawn([&, moved = std::move(call)]() mutable -> base::runtime::Task<void> {
      shell::CommandCall c = std::move(moved);
      // A record of megabytes arrives as text, decoded here off the main thread.
      if (!c.decode_arguments()) co_return;
      std::string scope = c.args["scope"].get<std::string>();
      std::string key = c.args["key"].get<std::string>();
      // Each co_await stands alone: GCC 12 miscompiles one inside a conditional expression.
      store::StoreResult result = base::json::Value(nullptr);
      if (c.command == "store_save") {
        std::string value = c.args["value"].get<std::string>();
        result = co_await store::store_save(runtime, store_state, data_directory, std::move(scope),
                                            std::move(key), std::move(value));
      } else {
        result = co_await store::store_load(runtime, store_state, data_directory, std::move(scope),
                                            std::move(key));
      }
      if (result) {
        c.reply.resolve(*result);
      } else {
        c.reply.reject(result.error());
      }
    });
    return true;
  });
  int status = 1;
  app->set_setup([&](shell::Application& running) -> base::Result<void> {
    running.main_thread()->post([&] {
      shell::WindowOptions window;
      window.label = "pos";
      window.web_view.url = shell::app_page_address("/bench.html");
      window.web_view.init_scripts = {kBenchScript};
      shell::Window* bench_window = bench::open_loaded_window(running, std::move(window), "pos_store");
      if (bench_window == nullptr) {
        running.exit(1);
        return;
      }
      bench::install_bare_echo(*bench_window);
      fs::create_directories(root / "bare");
      bench::BareStore bare_store(root / "bare" / "pos.db");
      const std::string record(kRecordBytes, 'r');
      shell::WebView& view = bench_window->web_view();
      run_in_page(view, "bridge");  // warm both roads up
      run_in_page(view, "bare");
      (void)time_bare_pairs(bare_store, record, kPairsPerRound);
      const auto bare_side = [&]() -> std::optional<double> {
        auto echo = run_in_page(view, "bare");
        auto pairs = time_bare_pairs(bare_store, record, kPairsPerRound);
        if (!echo || !pairs) return std::nullopt;
        return *echo + *pairs;
      };
      status = bench::compare_rounds("pos_store", bench::iterations(kRounds),
                                     {.measured_name = "bridge",
                                      .measured = [&] { return run_in_page(view, "bridge"); },
                                      .baseline_name = "bare",
                                      .baseline = bare_side,
                                      .per = "per save and load of 1 MiB"},
                                     "1.3");
      running.exit(status);
    });
    return {};
  });
  auto ran = app->run(argc, argv);
  if (!ran) {
    std::fprintf(stderr, "pos_store: %s\n", ran.error().c_str());
    return 1;
  }
  return status;
}
