// store_save then store_load of a record from a page through the whole
// bridge and the POS store (blocking pool, lock, pos.db with WAL and
// synchronous=FULL), against the least the same work needs: a bare SQLite
// upsert and select of the same bytes with the same pragmas, plus a bare
// WebKitGTK user-message echo of the same size. Both in the same run, at
// 1 KiB, 64 KiB, 6 MiB and 1 MiB. Every save writes a value that differs from the
// stored one, so each is a write to disk; the syncs to disk of each side are
// counted. Prints "pos_store ratio=<bridge/bare at 1 MiB> goal=1.3".


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "bench/support/bare_store.h"
#include "bench/support/disk_syncs.h"
#include "bench/support/page.h"
#include "bench/support/report.h"
#include "pos/native/store/store.h"
#include "shell/app_origin.h"
#include "shell/gtk/gtk_application.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 6 MiB shows the large records the outbox of an earlier build reached.
constexpr std::size_t kSizes[] = {1 << 10, 64 << 10, 6 << 20, 1 << 20};
constexpr std::size_t kReportedBytes = 1 << 20;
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

// One pair is a save and a load of the record (bridge), or one echo of it
// (bare). Two values take turns, so every save differs from what is stored.
constexpr const char* kBenchScript = R"JS(
window.__bench = async (kind, n, size) => {
  const invoke = window.__TAVRENHOLD_SHELL__.core.invoke;
  const values = ['a', 'b'].map((first) => first + 'r'.repeat(size - 1));
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    const value = values[i % 2];
    if (kind === 'bridge') {
      await invoke('store_save', {scope: 'device:t:b:r', key: 'record-' + size, value});
      const back = await invoke('store_load', {scope: 'device:t:b:r', key: 'record-' + size});
      if (back.length !== size) throw new Error('short record');
    } else {
      const back = await window.__bareEcho(value);
      if (back.length !== size) throw new Error('short echo');
    }
  }
  return (performance.now() - t0) / n;
};
)JS";

std::optional<double> run_in_page(shell::WebView& view, const std::string& kind, std::size_t bytes) {
  return bench::page_number(
      view, "__bench('" + kind + "', " + std::to_string(kPairsPerRound) + ", " + std::to_string(bytes) + ")",
      120s, "pos_store");
}

// Milliseconds per bare upsert-and-select, the two values taking turns; nullopt when one failed.
std::optional<double> time_bare_pairs(bench::BareStore& bare_store, const std::string (&values)[2], int n) {
  const std::string key = "record-" + std::to_string(values[0].size());
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string& value = values[i % 2];
    if (!bare_store.upsert("device:t:b:r", key, value)) return std::nullopt;
    const auto back = bare_store.select("device:t:b:r", key);
    if (!back || back->size() != value.size()) return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
}

// A side's time per pair, and the disk syncs it asked for per save.
template <class Run>
std::optional<double> counting(Run run, long& syncs) {
  const long before = bench::disk_syncs();
  auto took = run();
  syncs += bench::disk_syncs() - before;
  return took;
}

// The rounds at one size; the exit status of its report (a line on stderr;
// the 1 MiB size prints the benchmark's line).
int measure_size(shell::WebView& view, bench::BareStore& bare_store, std::size_t bytes) {
  const std::string values[2] = {"a" + std::string(bytes - 1, 'r'), "b" + std::string(bytes - 1, 'r')};
  run_in_page(view, "bridge", bytes);  // warm both roads up
  run_in_page(view, "bare", bytes);
  (void)time_bare_pairs(bare_store, values, kPairsPerRound);
  long bridge_syncs = 0;
  long bare_syncs = 0;
  int rounds = 0;
  const auto bare_side = [&]() -> std::optional<double> {
    auto echo = run_in_page(view, "bare", bytes);
    auto pairs = counting([&] { return time_bare_pairs(bare_store, values, kPairsPerRound); }, bare_syncs);
    if (!echo || !pairs) return std::nullopt;
    return *echo + *pairs;
  };
  const auto bridge_side = [&]() -> std::optional<double> {
    ++rounds;
    return counting([&] { return run_in_page(view, "bridge", bytes); }, bridge_syncs);
  };
  const std::string per = "per save and load of " + std::to_string(bytes >> 10) + " KiB";
  if (bytes != kReportedBytes) {
    std::vector<double> bridge;
    std::vector<double> bare;
    for (int round = 0, all = bench::iterations(kRounds); round < all; ++round) {
      auto one = bridge_side();
      auto other = bare_side();
      if (!one || !other) {
        (void)std::fprintf(stderr, "pos_store: a round at %zu KiB did not finish\n", bytes >> 10);
        return 1;
      }
      bridge.push_back(*one);
      bare.push_back(*other);
    }
    const auto pairs = static_cast<double>(std::max(1, rounds * kPairsPerRound));
    (void)std::fprintf(stderr, "pos_store: %zu KiB: bridge %.4f ms, bare %.4f ms (medians), ratio %.3f; "
                       "disk syncs per save: bridge %.2f, bare %.2f\n", bytes >> 10, bench::median(bridge),
                       bench::median(bare), bench::median(bridge) / bench::median(bare),
                       static_cast<double>(bridge_syncs) / pairs, static_cast<double>(bare_syncs) / pairs);
    return 0;
  }
  const int status = bench::compare_rounds("pos_store", bench::iterations(kRounds),
                                           {.measured_name = "bridge", .measured = bridge_side,
                                            .baseline_name = "bare", .baseline = bare_side, .per = per},
                                           "1.3");
  const auto pairs = static_cast<double>(std::max(1, rounds * kPairsPerRound));
  (void)std::fprintf(stderr, "pos_store: 1024 KiB: disk syncs per save: bridge %.2f, bare %.2f\n",
                     static_cast<double>(bridge_syncs) / pairs, static_cast<double>(bare_syncs) / pairs);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  (void)store::keep_record_buffers_in_heap();  // as the program does at start-up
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
    // As the program runs them: on the blocking pool, where a record of
    // megabytes, which arrives as text, is decoded too.
    runtime.blocking_executor().post([&, moved = std::move(call)]() mutable {
      shell::CommandCall c = std::move(moved);
      if (!c.decode_arguments()) return;
      const std::string scope = c.args["scope"].get<std::string>();
      const std::string key = c.args["key"].get<std::string>();
      const store::StoreResult result =
          c.command == "store_save"
              ? store::save_pos_record(store_state, data_directory, scope, key,
                                       c.args["value"].get_ref<const std::string&>())
              : store::load_pos_record(store_state, data_directory, scope, key);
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
      shell::WebView& view = bench_window->web_view();
      status = 0;
      for (const std::size_t bytes : kSizes) {
        if (measure_size(view, bare_store, bytes) != 0) status = 1;
      }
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
