// Connecting the workspace: the assembled program on the in-memory shell,
// against the test business server over real HTTPS.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/files/files.h"
#include "base/runtime/runtime.h"
#include "config/assets/asset_set.h"
#include "shell/refusals.h"
#include "shell/testing/fake_application.h"
#include "src/lib/connection/connection.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/startup/context.h"
#include "src/lib/startup/startup.h"
#include "src/lib/states/launch.h"
#include "src/lib/texts/ui_text.h"
#include "src/pos/state.h"
#include "src/thermal/state.h"
#include "tests/support/server/test_server.h"

namespace app {
namespace {

using shell::testing::CallOutcome;
using shell::testing::FakeApplication;
using test_support::TestServer;

constexpr const char* kLauncherPage = "tavrenhold-app://localhost/index.html";

// XDG_CONFIG_HOME must be set, and to a place of the tests' own, because SetUp deletes this folder
// with everything in it.
std::filesystem::path config_folder() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "com.tavrenhold.desktop";
}
std::filesystem::path connection_file() { return config_folder() / "connection.json"; }

std::string file_text(const std::filesystem::path& path) {
  auto text = base::files::read_file(path);
  return text && *text ? **text : std::string("<none>");
}

void write_connection_file(const std::string& text) {
  // SetUp removes the folder, so it may not exist yet when a test writes its file.
  std::filesystem::create_directories(config_folder());
  ASSERT_TRUE(base::files::replace_file(connection_file(), text));
}

// One HTTPS server lasts for the whole suite and is reset before each test, while the application
// and runtime are built anew. Work posted to the fake main thread runs when the test pumps it, so
// a test that waits for a result has to go through pump_until or a helper built on it; a plain
// sleep would leave that work undone.
class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = TestServer::start();
    ASSERT_TRUE(started) << started.error();
    // Ownership moves to the raw static pointer; TearDownTestSuite deletes it.
    server_ = std::move(*started).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_);
    ASSERT_TRUE(server_->reset());
    // Done before the context is built, so that nothing an earlier test saved is there when the
    // program starts.
    std::filesystem::remove_all(config_folder());
    auto context = build_context_on_thread(config::assets::AssetSet::embedded());
    ASSERT_TRUE(context) << context.error();
    auto options = application_options(*context);
    ASSERT_TRUE(options) << options.error();
    app_ = std::make_unique<FakeApplication>(*options);
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_->main_thread().get()});
    assemble(*app_, *runtime_);
    // Returns instead of blocking in a loop, so the test body can go on and do the pumping itself.
    ASSERT_TRUE(app_->run(0, nullptr));
  }
  void TearDown() override {
    // The runtime holds a raw pointer to the application's main thread, so it has to go first.
    runtime_.reset();
    app_.reset();
  }

  // Returns without waiting, for tests that act while a call is under way. The label also picks
  // the page the call claims to come from: "connection" speaks from the launcher page, any other
  // label from the business's dashboard.
  std::shared_ptr<CallOutcome> start_call(const std::string& label, const std::string& command,
                                          const base::json::Value& args = base::json::Value::object()) {
    const std::string address = label == "connection" ? kLauncherPage : business();
    return app_->call(label, address, command, args.dump());
  }
  // Runs posted work on the test's own thread, with a short sleep between rounds. Reaching the
  // limit is not a failure here, so callers must check their condition again afterwards.
  void pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      app_->run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Returns the outcome even when it never settled; the failure is recorded, but the test goes on.
  std::shared_ptr<CallOutcome> call(const std::string& label, const std::string& command,
                                    const base::json::Value& args = base::json::Value::object()) {
    auto outcome = start_call(label, command, args);
    pump_until([&] { return outcome->settled; });
    EXPECT_TRUE(outcome->settled) << command;
    return outcome;
  }
  // Waits, running the main thread meanwhile, until the server has seen `count` requests.
  void await_requests(std::size_t count) {
    // A log that could not be read counts as "not yet" and is asked for again on the next round.
    pump_until([&] {
      auto seen = server_->requests();
      return seen && seen->size() >= count;
    });
  }
  std::shared_ptr<CallOutcome> connect(const std::string& address) {
    return call("connection", "connect", {{"address", address}});
  }

  // What a bare origin turns into when connecting: the address that is checked, saved and opened.
  static std::string business() { return server_->origin() + "/dashboard"; }
  void add_dashboard() { ASSERT_TRUE(server_->add_route({{"path", "/dashboard"}, {"body", "<p>ok</p>"}})); }
  // Counts exact matches only, so /dashboard/orders or a redirect target such as /hop1 adds
  // nothing. An unreadable log gives 0.
  std::size_t dashboard_checks() {
    auto seen = server_->requests();
    std::size_t count = 0;
    if (seen) {
      for (const auto& request : *seen) count += request.target == "/dashboard" ? 1u : 0u;
    }
    return count;
  }

  static TestServer* server_;
  std::unique_ptr<FakeApplication> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
};

TestServer* ConnectionTest::server_ = nullptr;

// Follows one successful connection through its effects: a single request to the server, the saved
// file, the workspace window, the origin kept in thermal::State, the two Launch flags and the
// workspace's right to call a command.
TEST_F(ConnectionTest, AConnectionChecksSavesGrantsAndOpensTheWorkspace) {
  add_dashboard();
  auto outcome = connect(server_->origin());
  ASSERT_TRUE(outcome->ok) << outcome->error;
  EXPECT_TRUE(outcome->value.is_null());
  EXPECT_EQ(dashboard_checks(), 1u);
  // One JSON string, nothing around it.
  EXPECT_EQ(file_text(connection_file()), "\"" + business() + "\"");

  shell::testing::FakeWindow* workspace = app_->fake_window("workspace");
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(workspace->url(), business());
  EXPECT_EQ(workspace->options().web_view.init_scripts.size(), 4u);
  auto connected = app_->state<thermal::State>()->connected_origin();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->href(), business());
  const Launch* launch = app_->state<Launch>();
  EXPECT_TRUE(launch->page_watch_started.load());
  EXPECT_TRUE(launch->release_check_started.load());

  // The grant: the business's dashboard pages in the workspace may now ask
  // for attention (the command itself decides the rest); before, the tables refused.
  auto asked = call("workspace", "desktop_attention", {{"request", {{"operation", "BADGE"}, {"count", 1}}}});
  EXPECT_EQ(asked->error.find("not allowed"), std::string::npos) << asked->error;
}

TEST_F(ConnectionTest, TheSameBusinessAgainOnlyBringsTheWorkspaceForward) {
  add_dashboard();
  ASSERT_TRUE(connect(server_->origin())->ok);
  // With the log cleared and the file deleted, a second check or a second save would leave a trace
  // that the expectations below catch.
  ASSERT_TRUE(server_->clear_requests());
  std::filesystem::remove(connection_file());
  // Puts the windows in the opposite state to the one expected, so the connection itself has to
  // swap them.
  app_->fake_window("workspace")->hide();
  app_->fake_window("connection")->show();

  // Another dashboard page of the same business counts as the same business.
  ASSERT_TRUE(app_->fake_window("workspace")->navigate(server_->url("/dashboard/orders")));
  // Neither address is the one first connected to: the workspace shows /dashboard/orders and the
  // launcher asks for /dashboard/sales. Only the origin is shared.
  auto outcome = connect(server_->origin() + "/dashboard/sales");
  ASSERT_TRUE(outcome->ok) << outcome->error;
  EXPECT_EQ(dashboard_checks(), 0u);
  EXPECT_FALSE(std::filesystem::exists(connection_file()));
  EXPECT_TRUE(app_->fake_window("workspace")->is_visible());
  EXPECT_FALSE(app_->fake_window("connection")->is_visible());
}

TEST_F(ConnectionTest, OpenWindowsOfAnotherBusinessOrDocumentsRefuseTheConnection) {
  add_dashboard();
  struct Case {
    const char* label;
    std::string url;
    const char* expected;  // empty: the connection goes ahead
  };
  const Case cases[] = {
      {"workspace", "https://other.example/dashboard", "workspace-open"},
      {"workspace", "https://user@" + server_->origin().substr(8) + "/dashboard", "workspace-open"},
      {"document-1", "about:blank", "documents-open"},
      {"document", "about:blank", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " at " + c.url);
    // Each row opens a window of its own, so each needs a new application; otherwise the first
    // row's workspace would still be open in the next. The fixture's final TearDown then finds
    // both pointers already null.
    SetUp();
    add_dashboard();
    shell::WindowOptions window;
    window.label = c.label;
    window.web_view.url = c.url;
    ASSERT_TRUE(app_->create_window(window));
    // Read after the window is open and just before connecting, so any change comes from the
    // connection attempt.
    const auto generation = app_->state<Launch>()->generation.load();
    auto outcome = connect(server_->origin());
    if (*c.expected) {
      EXPECT_EQ(outcome->error, c.expected);
      // A refusal before the check takes no attempt number.
      EXPECT_EQ(app_->state<Launch>()->generation.load(), generation);
      EXPECT_EQ(dashboard_checks(), 0u);
    } else {
      EXPECT_TRUE(outcome->ok) << outcome->error;
    }
    TearDown();
  }
}

TEST_F(ConnectionTest, AddressesAndCallersAreCheckedFirst) {
  struct Case {
    const char* label;
    const char* address;
    const char* expected;
  };
  // One row for each way an address is turned down: only blanks, plain http, a query, and a path
  // that is not a dashboard.
  const Case cases[] = {
      {"connection", "  ", "address-empty"},
      {"connection", "http://shop.example", "address-https"},
      {"connection", "https://shop.example/?a=1", "address-parameters"},
      {"connection", "https://shop.example/pricing", "address-path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto outcome = call(c.label, "connect", {{"address", c.address}});
    EXPECT_EQ(outcome->error, c.expected);
  }
  // The rows share one application, so a single 0 here covers all four.
  EXPECT_EQ(app_->state<Launch>()->generation.load(), 0u);
  // Only the launcher may connect: the tables stop every other window first.
  auto elsewhere = call("workspace", "connect", {{"address", "shop.example"}});
  EXPECT_EQ(elsewhere->error, shell::refusal::not_allowed("connect"));
}

TEST_F(ConnectionTest, ACancelDuringTheCheckLeavesNothingBehind) {
  // The delay keeps the check open long enough for the cancel to arrive during it.
  ASSERT_TRUE(server_->add_route({{"path", "/dashboard"}, {"delayMs", 1500}}));
  auto attempt = start_call("connection", "connect", {{"address", server_->origin()}});
  // Without this wait the cancel could come before the check has sent anything, and the test would
  // cover a different case.
  await_requests(1);
  EXPECT_TRUE(call("connection", "cancel_connect")->ok);
  // Two calls settle here: cancel_connect succeeds by itself, and the connect it interrupts ends
  // with its own error.
  pump_until([&] { return attempt->settled; });
  EXPECT_EQ(attempt->error, "cancelled");
  EXPECT_FALSE(std::filesystem::exists(connection_file()));
  EXPECT_EQ(app_->fake_window("workspace"), nullptr);
  EXPECT_FALSE(app_->state<thermal::State>()->connected_origin());
}

// Both attempts would get a good answer from the server, so the first can only fail because the
// second has replaced it.
TEST_F(ConnectionTest, OfTwoOverlappingAttemptsTheLaterOneWins) {
  // The first request meets the slow route (the newest, answering once), the second the fast one.
  add_dashboard();
  ASSERT_TRUE(server_->add_route({{"path", "/dashboard"}, {"delayMs", 1500}, {"times", 1}}));
  auto first = start_call("connection", "connect", {{"address", server_->origin()}});
  // Makes sure the first attempt has used up the slow route; otherwise the second could be the one
  // to meet it.
  await_requests(1);
  // Written differently from the first address, but it leads to the same /dashboard page.
  auto second = start_call("connection", "connect", {{"address", server_->origin() + "/dashboard"}});
  pump_until([&] { return first->settled && second->settled; });
  EXPECT_TRUE(second->ok) << second->error;
  EXPECT_EQ(first->error, "cancelled");
  EXPECT_NE(app_->fake_window("workspace"), nullptr);
}

TEST_F(ConnectionTest, APendingOpenLinkPathIsWhereTheWorkspaceOpensOnce) {
  add_dashboard();
  Launch* launch = app_->state<Launch>();
  {
    std::lock_guard lock(launch->pending_path_lock);
    launch->pending_path = "/ar/dashboard/orders";
  }
  ASSERT_TRUE(connect(server_->origin())->ok);
  // The pending path stands in place of /dashboard on the business's origin, with its /ar prefix
  // kept.
  EXPECT_EQ(app_->fake_window("workspace")->url(), server_->url("/ar/dashboard/orders"));
  std::lock_guard lock(launch->pending_path_lock);
  // Taken, not copied: a later connection would open the plain dashboard.
  EXPECT_FALSE(launch->pending_path);
}

TEST_F(ConnectionTest, TheCheckFollowsSevenSameOriginRedirectsAndNoOtherOrigin) {
  // The same server reached by its IP address. The different host alone makes it another origin.
  const std::string other = "https://127.0.0.1:" + std::to_string(server_->https_port());
  struct Case {
    std::string name;
    int hops;             // same-origin redirects before the answer
    std::string last;     // where the last hop goes; empty: the answer at /hop<hops>
    int final_status;
    const char* expected;  // empty: success
  };
  // Seven hops pass and the eighth gives "unreachable", the same error as a timeout. Leaving the
  // origin, or a final status of 401, 404 or 500, gives "unavailable" instead.
  const Case cases[] = {
      {"plain 200", 0, "", 200, ""},
      {"to the sign-in page", 1, "", 200, ""},
      {"seven hops", 7, "", 200, ""},
      {"an eighth hop", 8, "", 200, "unreachable"},
      {"another origin", 1, other + "/dashboard", 200, "unavailable"},
      {"401", 0, "", 401, "unavailable"},
      {"404", 0, "", 404, "unavailable"},
      {"500", 0, "", 500, "unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts at /dashboard, so the routes of the row before must go first.
    ASSERT_TRUE(server_->reset());
    std::string from = "/dashboard";
    // Builds the chain one route at a time. Two hops would give /dashboard to /hop1 to /hop2, with
    // the answer then added at /hop2. With no hops the loop is skipped and /dashboard answers
    // itself. When `last` is set, the final hop leaves the origin and no answer is added.
    for (int i = 1; i <= c.hops; ++i) {
      const std::string to = (i == c.hops && !c.last.empty()) ? c.last : "/hop" + std::to_string(i);
      ASSERT_TRUE(server_->add_route({{"path", from}, {"status", 302}, {"redirect", to}}));
      from = to;
    }
    if (c.last.empty()) {
      ASSERT_TRUE(server_->add_route({{"path", from}, {"status", c.final_status}, {"body", "x"}}));
    }
    auto business_address = *base::url::parse(business());
    // Empty means the check is still running; once set, the inner result says whether it passed.
    std::optional<base::Result<void, std::string>> result;
    runtime_->spawn([&]() -> base::runtime::Task<void> {
      // Calls the check directly, without the connect command, so no window or saved file plays a
      // part. Its 15 seconds lie within pump_until's 30, so a stuck check reports its own error
      // before the pumping gives up.
      result = co_await verify_workspace_address(*runtime_, business_address, std::chrono::seconds(15));
    });
    pump_until([&] { return result.has_value(); });
    ASSERT_TRUE(result);
    if (*c.expected) {
      EXPECT_EQ(result->error(), c.expected);
    } else {
      EXPECT_TRUE(*result) << result->error();
    }
  }
}

TEST_F(ConnectionTest, NoAnswerWithinTheLimitIsUnreachable) {
  // The answer comes long after the limit, so "before the answer" stays clear
  // of the limit even on a loaded machine.
  ASSERT_TRUE(server_->add_route({{"path", "/dashboard"}, {"delayMs", 20000}}));
  auto business_address = *base::url::parse(business());
  std::optional<base::Result<void, std::string>> result;
  const auto began = std::chrono::steady_clock::now();
  runtime_->spawn([&]() -> base::runtime::Task<void> {
    // A limit of one second against an answer that takes twenty.
    result = co_await verify_workspace_address(*runtime_, business_address, std::chrono::seconds(1));
  });
  pump_until([&] { return result.has_value(); });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), "unreachable");
  // Ten seconds lies well past the 1-second limit and well before the 20-second answer, so passing
  // shows that the limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

TEST_F(ConnectionTest, TheSavedConnectionIsReadStrictly) {
  // Having no file is a success without an address, not an error, which is why the file and the
  // address are both optional.
  struct Case {
    std::optional<std::string> file;  // none: no file
    std::optional<std::string> address;
    const char* error;
  };
  // A bare host gains https and /dashboard. A deeper path is cut back to /dashboard while the port
  // stays, and whitespace around the JSON string is allowed. A number, a second string, an http
  // address and an empty file all give the same error.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"\"shop.example\"", "https://shop.example/dashboard", ""},
      {" \t\"https://shop.example:8443/dashboard/x\"\r\n", "https://shop.example:8443/dashboard", ""},
      {"42", std::nullopt, "saved-unreadable"},
      {"\"a.example\" \"b.example\"", std::nullopt, "saved-unreadable"},
      {"\"http://shop.example\"", std::nullopt, "saved-unreadable"},
      {"", std::nullopt, "saved-unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("<no file>"));
    // Removing a file that is not there is no error, so this also works for the first row.
    std::filesystem::remove(connection_file());
    if (c.file) write_connection_file(*c.file);
    auto saved = load_saved_connection();
    if (*c.error) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.error);
    } else {
      ASSERT_TRUE(saved) << saved.error();
      // Two layers: the outer result tells whether reading worked, the inner optional whether
      // anything was saved.
      ASSERT_EQ(saved->has_value(), c.address.has_value());
      if (c.address) {
        EXPECT_EQ((*saved)->href(), *c.address);
      }
    }
  }
}

TEST_F(ConnectionTest, TheLauncherGetsTheSavedAddressAndAPrefillOnce) {
  auto empty = call("connection", "saved_connection");
  ASSERT_TRUE(empty->ok) << empty->error;
  // Compares the raw reply text, so the order of the keys and the explicit nulls are fixed as
  // well.
  EXPECT_EQ(empty->text, R"({"address":null,"prefill":null,"posPending":0})");

  write_connection_file("\"https://shop.example/dashboard\"");
  Launch* launch = app_->state<Launch>();
  {
    std::lock_guard lock(launch->pending_prefill_lock);
    // Deliberately another business than the saved one, so the reply shows the two are kept apart.
    launch->pending_prefill = *base::url::parse("https://other.example/dashboard");
  }
  app_->state<pos::State>()->pending.store(7);
  auto first = call("connection", "saved_connection");
  EXPECT_EQ(first->text,
            R"({"address":"https://shop.example/dashboard","prefill":"https://other.example/dashboard",)"
            R"("posPending":7})");
  // The first call took the prefill, so the launcher sees it once, even though the saved address
  // would be returned again.
  EXPECT_TRUE(call("connection", "saved_connection")->value["prefill"].is_null());

  // An unreadable file fails the call, and the prefill taken with it is gone.
  {
    std::lock_guard lock(launch->pending_prefill_lock);
    launch->pending_prefill = *base::url::parse("https://other.example/dashboard");
  }
  write_connection_file("\"ftp://x\"");
  // The file is valid JSON; it is the ftp address inside that makes it unreadable.
  EXPECT_EQ(call("connection", "saved_connection")->error, "saved-unreadable");
  std::lock_guard lock(launch->pending_prefill_lock);
  EXPECT_FALSE(launch->pending_prefill);
}

// Runs the failing check once in each language, then a passing one, all on the same workspace
// window.
TEST_F(ConnectionTest, AReloadChecksFirstAndOtherwiseShowsTheOfflineNotice) {
  add_dashboard();
  ASSERT_TRUE(connect(server_->origin())->ok);
  shell::testing::FakeWindow* workspace = app_->fake_window("workspace");
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    // Saved before the reload, because the notice is shown in the stored language.
    app_->state<prefs::Store>()->save_language(language);
    ASSERT_TRUE(server_->reset());
    // The server does answer, but with 503, so this also shows that an error status counts as
    // offline.
    ASSERT_TRUE(server_->add_route({{"path", "/dashboard"}, {"status", 503}}));
    // The window keeps its counts from one round to the next, so each round compares with its own
    // starting values.
    const int reloads = workspace->reloads();
    const std::size_t scripts = workspace->scripts().size();
    bool done = false;
    runtime_->spawn([&]() -> base::runtime::Task<void> {
      co_await reload_after_check(*app_, *runtime_, "workspace", *base::url::parse(business()));
      done = true;
    });
    pump_until([&] { return done; });
    EXPECT_EQ(workspace->reloads(), reloads);
    // Exactly one script is added: the notice and nothing else.
    ASSERT_EQ(workspace->scripts().size(), scripts + 1);
    const std::string& toast = workspace->scripts().back();
    // The text is expected as a JSON string because it is passed as an argument inside the script.
    const std::string expected = base::json::Value(std::string(texts::ui_text_for(language)[texts::Ui::kOfflineToast])).dump();
    // Looks only at the end of the script, where a function is called with the text and 8000, so
    // the function's body can change freely.
    EXPECT_NE(toast.find(")(" + expected + ", 8000);"), std::string::npos) << toast;
  }
  // Drops the 503 route, so the check can pass this time.
  ASSERT_TRUE(server_->reset());
  add_dashboard();
  bool done = false;
  runtime_->spawn([&]() -> base::runtime::Task<void> {
    co_await reload_after_check(*app_, *runtime_, "workspace", *base::url::parse(business()));
    done = true;
  });
  pump_until([&] { return done; });
  // The count covers the window's whole life, so 1 also confirms that neither failed round
  // reloaded the page.
  EXPECT_EQ(workspace->reloads(), 1);
}

}  // namespace
}  // namespace app
