// The attention command through the dispatcher, against a real notification
// server on the GUI runner's private session bus.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "shell/refusals.h"
#include "shell/testing/fake_application.h"
#include "src/attention/attention.h"
#include "src/lib/dispatch/dispatch.h"
#include "src/lib/states/service_states.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"
#include "tests/services/support/notification_watch.h"

namespace {

using namespace std::chrono_literals;
using base::json::Value;
using services_test::NotificationDaemon;
using services_test::NotifyWatch;
using shell::testing::CallOutcome;
using shell::testing::FakeApplication;

// Lies under the origin and /dashboard path that SetUp connects; the window is navigated here and
// each call names it as the calling page.
constexpr const char* kPage = "https://shop.example/dashboard/orders";

// Grants every permission query, so a failing call in these tests comes from behind the permission
// check and not from it.
class AllowAll final : public shell::PermissionAuthority {
 public:
  [[nodiscard]] bool allows(const shell::PermissionQuery&) const override { return true; }
};

class AttentionWithServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto watch = NotifyWatch::start();
    ASSERT_TRUE(watch) << watch.error();
    watch_ = std::move(*watch);
    // The test's own name is part of the folder, so no two tests of this fixture share a printer
    // store.
    folder_ = std::filesystem::temp_directory_path() /
              ("attention-daemon-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    auto store = thermal::open_printer_store(folder_);
    ASSERT_TRUE(store) << store.error().detail;
    auto& printing = app_.manage(std::make_unique<thermal::State>(std::move(*store)));
    ASSERT_TRUE(printing.set_connected_origin(*base::url::parse("https://shop.example/dashboard")));
    app_.manage(std::make_unique<attention::State>());
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_.main_thread().get()});
    // The handler reads runtime_ when a call arrives, not when it is installed, so no call may be
    // made after TearDown has reset it.
    app_.set_command_handler([this](shell::CommandCall& call) {
      app::CommandContext context{app_, *runtime_};
      return app::dispatch_command(context, call);
    });
    ASSERT_TRUE(app_.run(0, nullptr));
    shell::WindowOptions workspace;
    workspace.label = "workspace";
    workspace.visible = false;
    ASSERT_TRUE(app_.create_window(workspace));
    ASSERT_TRUE(app_.fake_window("workspace")->navigate(kPage));
  }
  void TearDown() override {
    // The runtime goes first, so its work has ended before the folder is deleted and while app_
    // still exists.
    runtime_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Wraps the request as the command's "request" argument and runs the posted main-thread work
  // itself until the answer is in, since nothing else pumps this application. After 30 seconds it
  // records a failure and returns the unsettled outcome, so callers still assert on ok.
  std::shared_ptr<CallOutcome> call(const Value& request) {
    auto outcome = app_.call("workspace", kPage, "desktop_attention", Value{{"request", request}}.dump());
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!outcome->settled && std::chrono::steady_clock::now() < limit) {
      app_.run_posted();
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(outcome->settled) << request.dump();
    return outcome;
  }

  std::unique_ptr<NotifyWatch> watch_;
  std::filesystem::path folder_;
  FakeApplication app_{[] {
    shell::ApplicationOptions options;
    options.authority = std::make_shared<AllowAll>();
    return options;
  }()};
  std::unique_ptr<base::runtime::Runtime> runtime_;
};

TEST_F(AttentionWithServer, TheServerGetsThePlainTitleAndAnEscapedBody) {
  auto daemon = NotificationDaemon::start();
  ASSERT_TRUE(daemon) << daemon.error();
  // Title and body are treated differently. The title loses its trailing newline but keeps its
  // markup characters as they are; in the body the tab becomes a space and &, < and > turn into
  // entities, while the single quotes stay.
  auto shown = call({{"operation", "NOTIFY"},
                     {"title", "Order <b>#12</b> & co\n"},
                     {"body", "Table\t4: <a href='https://evil.example'>pay</a> & <i>tip</i>"}});
  ASSERT_TRUE(shown->ok) << shown->error;
  EXPECT_EQ(shown->value, (Value{{"shown", true}}));
  // A null body is accepted and reaches the server as an empty string.
  auto no_body = call({{"operation", "NOTIFY"}, {"title", "Kitchen"}, {"body", nullptr}});
  ASSERT_TRUE(no_body->ok) << no_body->error;
  ASSERT_TRUE(watch_->wait_for(2));
  const auto seen = watch_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].app_name, "Tavrenhold");
  EXPECT_EQ(seen[0].desktop_entry, "com.tavrenhold.desktop");
  EXPECT_EQ(seen[0].summary, "Order <b>#12</b> & co");
  EXPECT_EQ(seen[0].body, "Table 4: &lt;a href='https://evil.example'&gt;pay&lt;/a&gt; &amp; &lt;i&gt;tip&lt;/i&gt;");
  EXPECT_EQ(seen[1].summary, "Kitchen");
  EXPECT_EQ(seen[1].body, "");
  // Each of the two shown notifications also asked for attention on the window.
  EXPECT_EQ(app_.fake_window("workspace")->attention_requests(), 2);
}

TEST_F(AttentionWithServer, WithoutAServerTheNotificationIsUnavailableAndItsSlotUsed) {
  // The test means nothing if some server already owns the name on this bus.
  ASSERT_FALSE(services_test::name_has_owner("org.freedesktop.Notifications"));
  // Four failures use up the allowance. The fifth call then succeeds as a command but answers
  // RATE_LIMITED, although a server has been started in between.
  for (int i = 0; i < 4; ++i) {
    auto failed = call({{"operation", "NOTIFY"}, {"title", "New order"}});
    ASSERT_FALSE(failed->ok) << i;
    EXPECT_EQ(failed->error, "Notifications are unavailable.");
  }
  auto daemon = NotificationDaemon::start();
  ASSERT_TRUE(daemon) << daemon.error();
  auto limited = call({{"operation", "NOTIFY"}, {"title", "New order"}});
  ASSERT_TRUE(limited->ok) << limited->error;
  EXPECT_EQ(limited->value, (Value{{"shown", false}, {"reason", "RATE_LIMITED"}}));
  // The badge needs no server: it is a signal on the bus.
  auto badge = call({{"operation", "BADGE"}, {"count", 12000}});
  ASSERT_TRUE(badge->ok) << badge->error;
  // Counts above 9999 are capped, so 12000 is sent and reported as 9999.
  EXPECT_EQ(badge->value, (Value{{"badge", 9999}}));
  // The command's answer can come before the monitor has seen the signal, so the badge is polled
  // for.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (watch_->badges().empty() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(watch_->badges(), (std::vector<std::int64_t>{9999}));
  EXPECT_TRUE(watch_->seen().size() == 4u) << "the failed attempts reached the bus and found no server";
}

TEST_F(AttentionWithServer, AnUnreadableRequestIsTheBridgesArgumentError) {
  struct Row {
    const char* args;
  };
  // In turn: no request at all, an operation in the wrong case, a field that belongs to the other
  // operation, a negative count, a fractional count and a repeated key.
  for (const char* args : {R"({})", R"({"request":{"operation":"notify","title":"x"}})",
                           R"({"request":{"operation":"NOTIFY","title":"x","count":1}})",
                           R"({"request":{"operation":"BADGE","count":-1}})",
                           R"({"request":{"operation":"BADGE","count":5.5}})",
                           R"({"request":{"operation":"NOTIFY","title":"x","title":"y"}})"}) {
    // Sends the raw text instead of using call(), which would add the "request" wrapper that the
    // first row must lack.
    auto outcome = app_.call("workspace", kPage, "desktop_attention", args);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!outcome->settled && std::chrono::steady_clock::now() < limit) {
      app_.run_posted();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(outcome->settled) << args;
    EXPECT_FALSE(outcome->ok) << args;
    // The message has to name the command, which tells an argument error from the command's own
    // refusals such as "Notifications are unavailable."
    EXPECT_NE(outcome->error.find("desktop_attention"), std::string::npos) << args << " -> " << outcome->error;
  }
  EXPECT_TRUE(watch_->seen().empty());
}

}  // namespace
