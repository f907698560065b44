// api_proxy: one api_request from the POS page down the program's own road:
// the shell's call router with the permission tables as the program builds
// them, the window gate, argument decoding and the session command in
// `dispatch_command`, run as a task on the runtime, and the reply settled as
// JSON text on the main thread. The baseline is one direct request with the
// same HTTP client to the same endpoint. The endpoint is the test business
// server on loopback, answering 64 KiB of JSON; both sides run on warm
// connections, in alternation, and the medians are compared.
//
// Runs inside with-test-ca.sh (a private network namespace whose system CA
// bundle trusts this run's test CA). The session is paired through the same
// road, not remembered, so no Secret Service is needed.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/business.h"
#include "bench/support/report.h"
#include "bench/support/switches.h"
#include "config/assets/asset_set.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/server_calls.h"
#include "pos/native/session/session_state.h"
#include "pos/native/store/store.h"
#include "shell/call_router.h"
#include "shell/testing/fake_application.h"
#include "src/lib/dispatch/dispatch.h"
#include "src/lib/dispatch/session_services.h"
#include "src/lib/startup/context.h"
#include "tests/support/server/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace ps = pos::session;

constexpr int kWarmup = 100;
constexpr int kRuns = 400;
constexpr std::size_t kAnswerBytes = 64 * 1024;
constexpr std::string_view kPath = "/pos/catalogue";

// A catalogue page of about 64 KiB of compact JSON.
json catalogue() {
  json items = json::array();
  json page = {{"meta", {{"requestId", "bench"}}}, {"data", items}};
  for (int i = 0; page.dump().size() < kAnswerBytes; ++i) {
    page["data"].push_back({{"id", i},
                            {"name", "Item " + std::to_string(i)},
                            {"price", 1250 + i},
                            {"taxRate", 0.15},
                            {"tags", {"drink", "hot"}},
                            {"available", i % 3 != 0}});
  }
  return page;
}

constexpr std::string_view kPosPage = "tavrenhold-app://localhost/pos/index.html";

// What the page gets back from one call: the reply text, or the refusal.
struct Settled {
  bool ok = false;
  std::string text;
};

// The main thread as the program has it: asleep until work is posted to it,
// as the GTK loop sleeps in poll() until it is woken.
class SleepingMainThread final : public base::runtime::MainThread {
 public:
  [[nodiscard]] bool is_current() const override { return std::this_thread::get_id() == owner_; }
  void post(std::function<void()> work) override {
    {
      const std::scoped_lock lock(mutex_);
      queue_.push_back(std::move(work));
    }
    posted_.notify_one();
  }
  // Runs posted work until `done` says so; false after `limit` without it.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto give_up = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!done()) {
      if (queue_.empty() &&
          !posted_.wait_until(lock, give_up, [this] { return !queue_.empty(); })) {
        return false;
      }
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
    return true;
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

// The program's road for page calls, on the in-memory shell: the windows and
// managed states live in `app`; calls go through a call router of their own
// so that the reply text is kept as the page would receive it.
class Road {
 public:
  explicit Road(std::shared_ptr<const shell::PermissionAuthority> authority) {
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = main_thread_.get()});
    router_.set_authority(std::move(authority));
    router_.set_handler([this](shell::CommandCall& call) {
      app::CommandContext context{app_, *runtime_};
      return app::dispatch_command(context, call);
    });
  }
  ~Road() { runtime_.reset(); }
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  // The window, the managed session states, as setup_app makes them.
  bool start() {
    if (!app_.run(0, nullptr)) return false;
    shell::WindowOptions window;
    window.label = "pos";
    window.visible = false;
    if (!app_.create_window(window)) return false;
    app_.manage(std::make_unique<pos::session::SessionState>());
    app_.manage(std::make_unique<app::SessionServices>(*runtime_, device_key_));
    return true;
  }

  // One call from the POS page; runs the main thread until it settles.
  std::optional<Settled> call(const std::string& command, const std::string& args_json) {
    auto settled = std::make_shared<Settled>();
    bool done = false;
    shell::Reply reply(main_thread_, command, [settled, &done](bool ok, std::string text) {
      settled->ok = ok;
      settled->text = std::move(text);
      done = true;
    });
    router_.route(shell::Caller{"pos", "pos", std::string(kPosPage)}, command, args_json,
                  std::move(reply));
    app_.run_posted();
    if (!main_thread_->run_until([&done] { return done; }, std::chrono::minutes(1))) {
      return std::nullopt;
    }
    app_.run_posted();
    return *settled;
  }

 private:
  shell::testing::FakeApplication app_;
  std::shared_ptr<SleepingMainThread> main_thread_ = std::make_shared<SleepingMainThread>();
  std::unique_ptr<base::runtime::Runtime> runtime_;
  keychain::DeviceKey device_key_{"bench.tavrenhold.api-proxy"};
  shell::CallRouter router_;
};

}  // namespace

int main() {
  (void)store::keep_record_buffers_in_heap();  // as the program does at start-up
  // Nothing of this run reaches the user's data or session bus.
  char directory_template[] = "/tmp/api-proxy-bench-XXXXXX";
  if (::mkdtemp(directory_template) == nullptr) return 1;
  const std::filesystem::path directory = directory_template;
  ::setenv("XDG_DATA_HOME", (directory / "data").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (directory / "no-bus").string()).c_str(), 1);
  const int status = [&] {
    auto server = test_support::TestServer::start();
    if (!server) {
      (void)std::fprintf(stderr, "api_proxy: %s\n", server.error().c_str());
      return 1;
    }
    auto& business = **server;
    const json answer_route = {{"path", "/api/v1" + std::string(kPath)}, {"json", catalogue()}};
    if (!business.add_route(answer_route)) {
      (void)std::fprintf(stderr, "api_proxy: the test server refused the set-up\n");
      return 1;
    }
    if (auto accepted = bench::accept_pairing(business); !accepted) {
      (void)std::fprintf(stderr, "api_proxy: %s\n", accepted.error().c_str());
      return 1;
    }

    auto context = app::build_app_context(config::assets::AssetSet::embedded());
    if (!context) {
      (void)std::fprintf(stderr, "api_proxy: %s\n", context.error().c_str());
      return 1;
    }
    Road road(context->authority);
    if (!road.start()) {
      (void)std::fprintf(stderr, "api_proxy: the in-memory shell did not start\n");
      return 1;
    }
    const auto paired = road.call("session_pair", bench::pairing_arguments(business).dump());
    if (!paired || !paired->ok) {
      (void)std::fprintf(stderr, "api_proxy: pairing failed: %s\n",
                         paired ? paired->text.c_str() : "no answer within a minute");
      return 1;
    }

    auto client = ps::api_http_client();
    if (!client) return 1;
    // The direct request: the same client, URL and headers.
    const std::string access_token = bench::issued_access_token(business);
    auto direct = [&] {
      auto answer = (*client)->send(bench::direct_request(business, access_token, kPath));
      return answer && answer->status == 200 && answer->body.size() >= kAnswerBytes;
    };
    // As the page sends it.
    const std::string arguments =
        json{{"path", kPath}, {"method", "GET"}, {"body", nullptr}, {"key", nullptr}}.dump();
    std::string refusal;
    auto proxied = [&] {
      const auto reply = road.call("api_request", arguments);
      if (reply && !reply->ok) refusal = reply->text;
      return reply && reply->ok && reply->text.size() >= kAnswerBytes &&
             reply->text.find("\"status\":200") != std::string::npos;
    };

    bool ok = true;
    const int warmup = bench::iterations(kWarmup);
    for (int i = 0; i < warmup; ++i) {  // every network thread gets its warm connection
      ok = ok && direct() && proxied();
    }
    std::vector<double> through_road;
    std::vector<double> straight;
    // Read outside the timed stretch: how often the side's threads slept and were woken.
    bench::Switches road_switches;
    bench::Switches direct_switches;
    auto seconds = [](auto&& work, bool& fine, bench::Switches& switches) {
      const auto before = bench::switches_of_this_process();
      const auto start = Clock::now();
      fine = work() && fine;
      const double taken = std::chrono::duration<double>(Clock::now() - start).count();
      switches += bench::switches_of_this_process() - before;
      return taken;
    };
    const int runs = bench::iterations(kRuns);
    // The side that goes first alternates, so neither always runs on the state the other left.
    for (int run = 0; run < runs && ok; ++run) {
      if (run % 2 == 0) {
        straight.push_back(seconds(direct, ok, direct_switches));
        through_road.push_back(seconds(proxied, ok, road_switches));
      } else {
        through_road.push_back(seconds(proxied, ok, road_switches));
        straight.push_back(seconds(direct, ok, direct_switches));
      }
    }
    if (!ok) {
      (void)std::fprintf(stderr, "api_proxy: a call failed%s%s\n", refusal.empty() ? "" : ": ",
                         refusal.c_str());
      return 1;
    }
    (void)std::fprintf(stderr, "api_proxy: medians %.0f us direct, %.0f us through the road\n",
                       bench::median(straight) * 1e6, bench::median(through_road) * 1e6);
    // Per call: the thread wakes (voluntary switches) and lost cores (involuntary) of each side.
    const auto per_call = [runs](std::uint64_t count) { return static_cast<double>(count) / runs; };
    char detail[160];
    (void)std::snprintf(detail, sizeof detail, "us=%.0f/%.0f wakes=%.1f/%.1f preempted=%.2f/%.2f",
                        bench::median(through_road) * 1e6, bench::median(straight) * 1e6,
                        per_call(road_switches.voluntary), per_call(direct_switches.voluntary),
                        per_call(road_switches.involuntary), per_call(direct_switches.involuntary));
    return bench::report_ratio("api_proxy", bench::median(through_road), bench::median(straight), "1.2", detail);
  }();
  std::filesystem::remove_all(directory);
  return status;
}
