// Page commands through the dispatcher while the business server keeps POS
// calls waiting: the record save and the printer send that a checkout needs
// run at once, against pos.db in a temporary folder and a printer peer on a
// private address of the test's own network namespace.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/base64/base64.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/session_state.h"
#include "shell/testing/fake_application.h"
#include "src/lib/dispatch/dispatch.h"
#include "src/lib/dispatch/session_services.h"
#include "src/pos/state.h"
#include "tests/support/peers/peer_process.h"
#include "tests/support/server/test_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::CallOutcome;
using shell::testing::FakeApplication;

constexpr const char* kPage = "tavrenhold-app://localhost/pos/index.html";
constexpr const char* kPrinterHost = "10.77.0.9";
constexpr std::uint16_t kPrinterPort = 9100;
constexpr std::string_view kCode = "123456789012";
constexpr std::string_view kSlowPath = "/pos/catalogue";
constexpr int kHangingCalls = 12;

class AllowAll final : public shell::PermissionAuthority {
 public:
  [[nodiscard]] bool allows(const shell::PermissionQuery&) const override { return true; }
};

class SlowServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_support::inside_test_namespace())
        << "needs root and the test's own network namespace: run it through ctest";
    dir_ = std::filesystem::temp_directory_path() / ("slow-server-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // pos.db goes here; no session bus, so a forgotten device key fails at once.
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);

    auto server = test_support::TestServer::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    const json token = {{"path", "/api/v1/auth/token"},
                        {"method", "POST"},
                        {"handler", "pos-api"},
                        {"options", {{"op", "token"}}}};
    // Longer than any call may wait: only the outage at the end answers them.
    const json slow = {{"path", "/api/v1" + std::string(kSlowPath)},
                       {"json", {{"data", json::array()}}},
                       {"delayMs", 600000}};
    ASSERT_TRUE(server_->add_routes(json::array({token, slow})));
    ASSERT_TRUE(server_->set_handler_state("pos-api", {{"codes", {kCode}}}));

    shell::ApplicationOptions options;
    options.authority = std::make_shared<AllowAll>();
    app_ = std::make_unique<FakeApplication>(options);
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_->main_thread().get()});
    app_->manage(std::make_unique<pos::session::SessionState>());
    app_->manage(std::make_unique<app::SessionServices>(*runtime_, device_key_));
    app_->manage(std::make_unique<store::StoreState>());
    app_->set_command_handler([this](shell::CommandCall& call) {
      app::CommandContext context{*app_, *runtime_};
      return app::dispatch_command(context, call);
    });
    ASSERT_TRUE(app_->run(0, nullptr));
    shell::WindowOptions window;
    window.label = "pos";
    window.visible = false;
    ASSERT_TRUE(app_->create_window(window));
  }

  void TearDown() override {
    if (server_) {
      (void)server_->control("PUT", "/connections", json{{"drop", false}});
    }
    runtime_.reset();
    app_.reset();
    peer_.reset();
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::shared_ptr<CallOutcome> call(const std::string& command, const json& args) {
    return app_->call("pos", kPage, command, args.dump());
  }

  // Runs the main thread's queue until `done`; false after a minute without it.
  bool run_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 1min;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      app_->run_posted();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  std::size_t recorded_slow_calls(std::size_t at_least) {
    auto seen = server_->requests(at_least, 30s);
    if (!seen) return 0;
    return static_cast<std::size_t>(std::count_if(seen->begin(), seen->end(), [](const auto& r) {
      return r.target == "/api/v1" + std::string(kSlowPath);
    }));
  }

  std::filesystem::path dir_;
  std::unique_ptr<test_support::TestServer> server_;
  std::unique_ptr<FakeApplication> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
  keychain::DeviceKey device_key_{"test.tavrenhold.slow-server"};
  std::unique_ptr<test_support::PeerProcess> peer_;
};

TEST_F(SlowServer, SavesAndPrinterSendsDoNotWaitBehindHangingServerCalls) {
  auto paired =
      call("session_pair",
           {{"base", server_->origin()}, {"code", kCode}, {"password", ""}, {"remember", false}});
  ASSERT_TRUE(run_until([&] { return paired->settled; }));
  ASSERT_TRUE(paired->ok) << paired->error;
  ASSERT_TRUE(server_->clear_requests());

  std::vector<std::shared_ptr<CallOutcome>> hanging;
  for (int i = 0; i < kHangingCalls; ++i) {
    hanging.push_back(
        call("api_request",
             {{"path", kSlowPath}, {"method", "GET"}, {"body", nullptr}, {"key", nullptr}}));
  }
  app_->run_posted();
  // The server records a request before it answers: every call is in flight.
  ASSERT_EQ(recorded_slow_calls(kHangingCalls), static_cast<std::size_t>(kHangingCalls))
      << "the calls wait for threads instead of the server";

  peer_ = std::make_unique<test_support::PeerProcess>(test_support::PeerProcess::start(
      test_support::printer_peer_path(),
      {"--listen", std::string(kPrinterHost) + ":" + std::to_string(kPrinterPort), "--out",
       (dir_ / "printed").string(), "--mode", "read-all"}));
  ASSERT_TRUE(peer_->wait_for_line("listening", 5s));

  const std::vector<std::uint8_t> kick = {0x1B, 0x70, 0x00, 0x3C, 0x78};
  auto saved = call("store_save", {{"scope", "device:t:b:r"}, {"key", "sale-1"}, {"value", "{}"}});
  auto printed = call(
      "printer_send",
      {{"host", kPrinterHost}, {"port", kPrinterPort}, {"payload", base::base64_encode(kick)}});
  ASSERT_TRUE(run_until([&] { return saved->settled && printed->settled; }));
  EXPECT_TRUE(saved->ok) << saved->error;
  EXPECT_TRUE(printed->ok) << printed->error;
  EXPECT_EQ(printed->text, R"({"status":"SENT"})");
  for (const auto& waiting : hanging) {
    EXPECT_FALSE(waiting->settled) << "a hanging call answered first: " << waiting->error;
  }

  // An outage ends the hanging calls; each one answers for itself.
  ASSERT_TRUE(server_->control("PUT", "/connections", json{{"drop", true}}));
  ASSERT_TRUE(run_until([&] {
    return std::all_of(hanging.begin(), hanging.end(), [](const auto& c) { return c->settled; });
  }));
  for (const auto& ended : hanging) {
    EXPECT_FALSE(ended->ok);
    EXPECT_NE(ended->error.find("TRANSIENT"), std::string::npos) << ended->error;
  }
}

}  // namespace
