// checkout_path: one sale's confirmTotal and takePayment, from a page of the
// POS state modules in the POS window, down the program as it runs: the real
// bridge and permission tables, dispatch, the API proxy of a paired session
// and the store in pos.db, against the test business server on loopback.
//
// The baseline is what a user would pick instead: the same sale as a plain
// page in headless Chromium (chromium_sale.mjs), same server, same requests,
// fetch() with the token in the page and IndexedDB with strict durability.
// The detail keeps two more figures against the same rounds: back_to_back,
// the same three requests (quote, checkout, receipt) sent directly with the
// session's HTTP client followed by the store's upserts of that sale (the
// same scopes, keys and values, logged on their way to the store) on a bare
// SQLite connection with the store's pragmas; and floor, the three requests
// with two synced writes, the least such a sale needs. All sides in
// alternating rounds; medians compared.
//
// Runs inside with-test-ca.sh (the test CA trusted in a private network
// namespace) and the GUI runner (Xvfb, a session bus, fresh XDG folders).

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/json/strict_json.h"
#include "bench/support/bare_store.h"
#include "bench/support/disk_syncs.h"
#include "bench/support/business.h"
#include "bench/support/page.h"
#include "bench/support/program.h"
#include "bench/support/report.h"
#include "bench/support/switches.h"
#include "config/app/app_config.h"
#include "config/assets/asset_set.h"
#include "pos/native/session/server_calls.h"
#include "pos/native/store/store.h"
#include "shell/app_origin.h"
#include "shell/gtk/main_loop.h"
#include "src/pos/window/pos_window.h"
#include "tests/support/server/test_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kName = "checkout_path";
constexpr int kSalesPerRound = 10;
constexpr int kRounds = 15;
constexpr int kWarmupSales = 3;
constexpr std::string_view kPagePrefix = "/pos/bench/";

// Prints the failure and answers the status that fails the run.
int fail(const std::string& line) { return bench::fail(kName, line); }

// The program's pages, and the benchmark's page under /pos/bench/ from the
// folder Vite built it into, under the POS page's own policy.
class WithBenchPage final : public shell::AssetSource {
 public:
  WithBenchPage(std::shared_ptr<const shell::AssetSource> program, fs::path folder)
      : program_(std::move(program)), folder_(std::move(folder)) {}

  base::Result<shell::Asset> fetch(std::string_view path) const override {
    if (!path.starts_with(kPagePrefix)) return program_->fetch(path);
    const std::string key(path.substr(kPagePrefix.size()));
    std::ifstream file(folder_ / key, std::ios::binary);
    if (!file || key.find("..") != std::string::npos)
      return base::unexpected("no bench file " + key);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    shell::Asset asset{std::string(config::assets::content_type(key)), std::move(bytes).str(),
                       std::nullopt};
    if (key.ends_with(".html")) {
      auto pos_page = program_->fetch("/pos/index.html");
      if (!pos_page) return pos_page;
      asset.content_security_policy = pos_page->content_security_policy;
    }
    return asset;
  }

 private:
  std::shared_ptr<const shell::AssetSource> program_;
  fs::path folder_;
};

// One store_save as it reached the store.
struct Save {
  std::string scope;
  std::string key;
  std::string value;
};

// The store_save calls of the page, kept as they arrive on the main thread:
// small ones the shell has decoded already, large ones as their text, decoded
// only when asked for, outside any timing.
class SaveLog {
 public:
  void note(const shell::CommandCall& call) {
    if (call.command != "store_save") return;
    if (!call.arguments_decoded()) {
      texts_.push_back({call.args_text, {}});
      return;
    }
    texts_.push_back({{},
                      Save{call.args.value("scope", ""), call.args.value("key", ""),
                           call.args.value("value", "")}});
  }
  [[nodiscard]] std::size_t size() const { return texts_.size(); }
  void clear() { texts_.clear(); }

  [[nodiscard]] std::optional<std::vector<Save>> saves() const {
    std::vector<Save> saves;
    for (const auto& [text, save] : texts_) {
      if (text.empty()) {
        saves.push_back(save);
        continue;
      }
      auto args = base::json::parse_strict(text);
      if (!args || !args->is_object()) return std::nullopt;
      saves.push_back({args->value("scope", ""), args->value("key", ""), args->value("value", "")});
    }
    return saves;
  }

 private:
  std::vector<std::pair<std::string, Save>> texts_;
};

// The sale's three requests sent directly, with bodies as the page sent them.
class DirectSale {
 public:
  DirectSale(const test_support::TestServer& server, const base::http::Client& client,
             std::string access_token, json bodies)
      : server_(server),
        client_(client),
        token_(std::move(access_token)),
        bodies_(std::move(bodies)),
        quote_body_(bodies_.at("quote").dump()) {}

  // The quote, the checkout with that quote, the receipt of its sale.
  bool run() {
    const auto quote = send("/pos/quote", "POST", quote_body_);
    if (!quote) return false;
    json checkout = bodies_.at("checkout");
    checkout["quote"] = quote->at("data");
    const std::string checkout_body = checkout.dump();
    const auto sale = send("/pos/checkout", "POST", checkout_body);
    if (!sale || sale->at("data").value("status", "") != "COMPLETED") return false;
    const std::string receipt = "/sales/" + sale->at("data").value("saleId", "") + "/receipt";
    return send(receipt, "GET", std::nullopt).has_value();
  }

 private:
  // A write carries a fresh idempotency key, as the page gives each one.
  std::optional<json> send(std::string_view path, std::string_view method,
                           std::optional<std::string_view> body) {
    const std::string key = fresh_key();
    auto answer = client_.send(
        bench::direct_request(server_, token_, path, method, body,
                              body ? std::optional<std::string_view>(key) : std::nullopt));
    if (!answer || answer->status < 200 || answer->status >= 300) return std::nullopt;
    json parsed =
        json::parse(answer->body.data(), answer->body.data() + answer->body.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("data")) return std::nullopt;
    return parsed;
  }
  std::string fresh_key() { return "direct-" + std::to_string(++keys_); }

  const test_support::TestServer& server_;
  const base::http::Client& client_;
  std::string token_;
  json bodies_;
  std::string quote_body_;
  int keys_ = 0;
};

// A synchronous page expression's string value; nullopt when it gave none.
std::optional<std::string> page_text(shell::WebView& view, const std::string& expression) {
  const auto value = bench::page_value(view, expression);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> page_sales(shell::WebView& view, int sales) {
  return bench::page_number(view, "__checkoutBench.sales(" + std::to_string(sales) + ")", 300s,
                            kName);
}

// Milliseconds per sale over `sales` direct sales, each followed by its share
// of the round's upserts in their order (the first sale on a register also
// lists its scope); nullopt when a request or an upsert failed.
std::optional<double> time_bare_sales(DirectSale& direct, bench::BareStore& bare_store,
                                      std::span<const Save> saves, int sales) {
  const std::size_t count = static_cast<std::size_t>(sales);
  std::size_t next = 0;
  const auto t0 = Clock::now();
  for (std::size_t sale = 0; sale < count; ++sale) {
    if (!direct.run()) return std::nullopt;
    const std::size_t share = saves.size() / count + (sale == 0 ? saves.size() % count : 0);
    for (const Save& save : saves.subspan(next, share)) {
      if (!bare_store.upsert(save.scope, save.key, save.value)) return std::nullopt;
    }
    next += share;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / sales;
}

// The floor of one sale: its three requests back to back on the kept-alive
// connection and two synced writes (the job before its checkout, the
// outcome after it).
std::optional<double> time_floor_sales(DirectSale& direct, bench::BareStore& bare_store,
                                       std::span<const Save> saves, int sales) {
  const auto record = std::find_if(
      saves.begin(), saves.end(), [](const Save& save) { return save.key.starts_with("outbox:"); });
  if (record == saves.end()) return std::nullopt;
  const Save& job = *record;
  const auto t0 = Clock::now();
  for (int sale = 0; sale < sales; ++sale) {
    if (!bare_store.upsert(job.scope, job.key, job.value) || !direct.run() ||
        !bare_store.upsert(job.scope, job.key, job.value)) {
      return std::nullopt;
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / sales;
}

// The plain page's sale in headless Chromium, driven by chromium_sale.mjs in
// a Node process of its own: a line with a sale count in, a line with the
// milliseconds per sale out.
class ChromiumSale {
 public:
  ChromiumSale(const ChromiumSale&) = delete;
  ChromiumSale& operator=(const ChromiumSale&) = delete;
  ~ChromiumSale() {
    (void)say("quit\n");
    ::close(socket_);
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
  }

  // Its standard input and output are one end of a socket pair: a line sent
  // to a Node that has gone fails instead of raising SIGPIPE.
  static std::unique_ptr<ChromiumSale> start(const fs::path& config) {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const std::string node = TAV_NODE_PROGRAM;
    const std::string script = TAV_CHROMIUM_SALE;
    const std::string config_path = config.string();
    std::array<char*, 4> argv{const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()),
                              const_cast<char*>(config_path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
      ::close(ends[0]);
      return nullptr;
    }
    return std::unique_ptr<ChromiumSale>(new ChromiumSale(ends[0], pid));
  }

  struct Round {
    double ms;        // per sale
    double fetch_ms;  // of which in fetch() calls, overlapping ones in full
    double write_ms;  // and in IndexedDB transactions
  };

  // One round of `sales` sales; nullopt when one failed.
  std::optional<Round> run(int sales) {
    if (!say(std::to_string(sales) + "\n")) return std::nullopt;
    std::string answer;
    char c = 0;
    while (::read(socket_, &c, 1) == 1 && c != '\n') answer.push_back(c);
    Round round{};
    if (std::sscanf(answer.c_str(), "%lf %lf %lf", &round.ms, &round.fetch_ms, &round.write_ms) !=
        3) {
      return std::nullopt;
    }
    return round;
  }

 private:
  ChromiumSale(int socket, pid_t pid) : socket_(socket), pid_(pid) {}
  bool say(const std::string& line) const {
    return ::send(socket_, line.data(), line.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(line.size());
  }
  int socket_;
  pid_t pid_;
};

// The Chromium side's configuration: the origin, the session's token, the
// page's request bodies and one round's records.
std::optional<fs::path> write_chromium_config(const test_support::TestServer& server,
                                              const std::string& token, const json& bodies,
                                              std::span<const Save> saves, int sales) {
  json records = json::array();
  for (const Save& save : saves) {
    records.push_back({{"scope", save.scope}, {"key", save.key}, {"value", save.value}});
  }
  const json config = {{"origin", server.origin()},
                       {"token", token},
                       {"quoteBody", bodies.at("quote").dump()},
                       {"checkoutBody", bodies.at("checkout").dump()},
                       {"saves", std::move(records)},
                       {"sales", sales}};
  const fs::path file = fs::path(std::getenv("XDG_DATA_HOME")) / "checkout-path-chromium.json";
  std::ofstream out(file);
  out << config.dump();
  if (!out) return std::nullopt;
  return file;
}

struct Bench {
  shell::Application& app;
  const test_support::TestServer& server;
  SaveLog& log;
};

shell::Window* open_bench_window(Bench& bench) {
  shell::WindowOptions window =
      pos::pos_window_options({bench.server.origin(), "en", std::string(config::kVersionText)});
  window.web_view.url = shell::app_page_address(std::string(kPagePrefix) + "index.html");
  return bench::open_loaded_window(bench.app, std::move(window), kName);
}

// Pairs the session from the page.
bool pair(shell::WebView& view, const test_support::TestServer& server) {
  const std::string call = "window.__TAVRENHOLD_SHELL__.core.invoke('session_pair', " +
                           bench::pairing_arguments(server).dump() + ").then(() => 1)";
  return bench::page_number(view, call, 60s, kName).has_value();
}

// Signs the cashier in on register number `register_number`, unused so far:
// every round starts at a register that keeps 2,000 final sales of the last
// week, so its figure does not depend on how many sales ran before it.
bool sign_in(shell::WebView& view, int register_number) {
  const std::string call =
      "Promise.resolve(__checkoutBench.signIn(" + std::to_string(register_number) + "))";
  return bench::page_number(view, call, 120s, kName).has_value();
}

int measure(Bench& bench) {
  shell::Window* window = open_bench_window(bench);
  if (window == nullptr) return 1;
  shell::WebView& view = window->web_view();
  if (!pair(view, bench.server) || !sign_in(view, 0)) return fail("the page did not sign in");
  if (!page_sales(view, kWarmupSales)) return 1;  // and the connections are warm
  const auto bodies = page_text(view, "__checkoutBench.lastBodies()");
  auto client = pos::session::api_http_client();
  if (!bodies || !client) return fail("no bodies of the page's sale or no HTTP client");
  const std::string token = bench::issued_access_token(bench.server);
  const json page_bodies = json::parse(*bodies);
  DirectSale direct(bench.server, **client, token, page_bodies);
  const fs::path bare_folder = fs::path(std::getenv("XDG_DATA_HOME")) / "checkout-path-bare";
  fs::create_directories(bare_folder);
  bench::BareStore bare_store(bare_folder / "pos.db");
  for (int i = 0; i < kWarmupSales; ++i) {
    if (!direct.run()) return fail("a direct sale failed");
  }

  std::vector<double> through_program;
  std::vector<double> bare;
  std::vector<double> floor;
  std::vector<double> chromium;
  std::vector<double> chromium_fetch;
  std::vector<double> chromium_write;
  std::unique_ptr<ChromiumSale> plain_page;
  std::size_t round_saves = 0;
  long program_syncs = 0;
  // Thread wakes of each side, in every process of the run (the engine's, the
  // test server's): each is a thread that slept and had to get a core again.
  bench::Switches program_switches;
  bench::Switches direct_switches;
  const int sales = bench::iterations(kSalesPerRound);
  for (int round = 1, rounds = bench::iterations(kRounds); round <= rounds; ++round) {
    if (!sign_in(view, round)) return fail("the page did not sign in");
    bench.log.clear();
    auto before = bench::switches_with_children();
    const long syncs_before = bench::disk_syncs();
    const auto measured = page_sales(view, sales);
    if (!measured) return 1;
    program_syncs += bench::disk_syncs() - syncs_before;
    program_switches += bench::switches_with_children() - before;
    const auto saves = bench.log.saves();
    if (!saves || saves->size() < static_cast<std::size_t>(sales)) {
      return fail("the store received fewer saves than the round had sales");
    }
    round_saves = saves->size();
    before = bench::switches_with_children();
    const auto baseline = time_bare_sales(direct, bare_store, *saves, sales);
    if (!baseline) return fail("a direct sale or a bare upsert failed");
    direct_switches += bench::switches_with_children() - before;
    const auto least = time_floor_sales(direct, bare_store, *saves, sales);
    if (!least) return fail("a direct sale or a bare upsert failed");
    if (!plain_page) {
      const auto config = write_chromium_config(bench.server, token, page_bodies, *saves, sales);
      if (config) plain_page = ChromiumSale::start(*config);
      if (!plain_page || !plain_page->run(kWarmupSales))
        return fail("the Chromium page did not start");
    }
    const auto plain = plain_page->run(sales);
    if (!plain) return fail("a sale of the Chromium page failed");
    chromium_fetch.push_back(plain->fetch_ms);
    chromium_write.push_back(plain->write_ms);
    through_program.push_back(*measured);
    bare.push_back(*baseline);
    floor.push_back(*least);
    chromium.push_back(plain->ms);
  }
  const double program_ms = bench::median(through_program);
  (void)std::fprintf(stderr,
                     "checkout_path: medians %.2f ms through the program, %.2f ms in the Chromium "
                     "page, %.2f ms direct with every upsert, %.2f ms floor per sale "
                     "(3 requests; %zu upserts in a round of %d sales)\n",
                     program_ms, bench::median(chromium), bench::median(bare), bench::median(floor),
                     round_saves, sales);
  const auto where = page_text(view, "__checkoutBench.where()");
  const double measured_sales = static_cast<double>(through_program.size()) * sales;
  char figures[240];
  (void)std::snprintf(figures, sizeof figures,
                      "back_to_back=%.2f floor=%.2f chromium_fetch=%.2fms chromium_writes=%.2fms "
                      "syncs=%.2f/2 wakes=%.0f/%.0f ",
                      program_ms / bench::median(bare), program_ms / bench::median(floor),
                      bench::median(chromium_fetch), bench::median(chromium_write),
                      static_cast<double>(program_syncs) / measured_sales,
                      static_cast<double>(program_switches.voluntary) / measured_sales,
                      static_cast<double>(direct_switches.voluntary) / measured_sales);
  const std::string detail = "upserts=" + std::to_string(round_saves) + "/" +
                             std::to_string(sales) + "sales " + figures +
                             where.value_or("where=unknown");
  return bench::report_ratio(kName, program_ms, bench::median(chromium), "0.8", detail);
}

// The selling side of the business API, and the pairing in front of it.
base::Result<void> open_shop(const test_support::TestServer& server) {
  if (!server.add_route({{"path", "/api/v1/"}, {"prefix", true}, {"handler", "pos-shop"}})) {
    return base::unexpected(std::string("the test server refused the shop route"));
  }
  return bench::accept_pairing(server);
}

// The program as src/main starts it, serving the bench page beside its own,
// with every store_save noted on its way to dispatch.
int run_program(int argc, char** argv, const test_support::TestServer& server) {
  SaveLog log;
  return bench::run_program(
      argc, argv,
      {.adjust =
           [](shell::ApplicationOptions& options) {
             options.assets =
                 std::make_shared<WithBenchPage>(options.assets, TAV_CHECKOUT_PATH_PAGE);
           },
       .note = [&](shell::CommandCall& call, shell::Application&) { log.note(call); },
       .measure =
           [&](shell::Application& started) {
             Bench bench{started, server, log};
             return measure(bench);
           }},
      kName);
}

}  // namespace

int main(int argc, char** argv) {
  (void)store::keep_record_buffers_in_heap();  // as the program does at start-up
  auto server = test_support::TestServer::start();
  if (!server) return fail(server.error());
  if (auto opened = open_shop(**server); !opened) return fail(opened.error());
  return run_program(argc, argv, **server);
}
