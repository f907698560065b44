// The assembled program in the real engine: the launcher page as the program
// serves it, and what the permission tables let that page call.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "config/app/app_config.h"
#include "config/assets/asset_set.h"
#include "shell/app_origin.h"
#include "shell/refusals.h"
#include "src/lib/startup/startup.h"
#include "tests/app/program_harness.h"
#include "tests/shell/support/test_app.h"

namespace app {
namespace {

using shell::test::evaluate;
using shell::test::settle;
using shell::test::wait_until;


// The launcher's view once its page has loaded and the bridge is in place.
shell::WebView& launcher_page() {
  shell::Window* window = program_test::running_program()->window(kLauncherLabel);
  if (!window) {
    ADD_FAILURE() << "no launcher window";
    std::abort();
  }
  shell::WebView& view = window->web_view();
  wait_until([&view] {
    auto ready = evaluate(view,
                          "document.readyState === 'complete' && location.href === " +
                              base::json::Value(shell::app_page_address("/index.html")).dump() +
                              " && typeof window.__TAVRENHOLD_SHELL__ === 'object'");
    return ready && *ready == true;
  });
  return view;
}

std::string invoke(const std::string& command, const std::string& args) {
  return "window.__TAVRENHOLD_SHELL__.core.invoke('" + command + "', " + args + ")";
}

// Reads the policy the page was served with: from the response header when
// the page may fetch its own address, else from the violation the refused
// fetch reports, which quotes the policy in force.
constexpr const char* kServedPolicy = R"((async () => {
  const violation = new Promise(resolve => document.addEventListener('securitypolicyviolation',
      e => resolve({directive: e.effectiveDirective, policy: e.originalPolicy}), {once: true}));
  try {
    const response = await fetch(location.href);
    return {fetched: true, policy: response.headers.get('content-security-policy')};
  } catch (e) {
    const seen = await violation;
    return {fetched: false, directive: seen.directive, policy: seen.policy};
  }
})())";

TEST(AppEngine, TheLauncherPageIsServedWithThePolicyAndItsScriptHashes) {
  const auto& assets = config::assets::AssetSet::embedded();
  const std::string expected =
      config::assets::page_policy(config::content_security_policy(), assets.policy_hashes("/index.html"));
  ASSERT_NE(expected.find("'sha256-"), std::string::npos) << expected;

  shell::WebView& view = launcher_page();
  const auto served = settle(view, kServedPolicy);
  ASSERT_EQ(served["ok"], true) << served.dump();
  const auto& value = served["value"];
  EXPECT_EQ(value["policy"], expected) << value.dump();
  // The policy lets the page reach the native side only: its own address is
  // no connection it may open.
  EXPECT_EQ(value["fetched"], false) << value.dump();
  EXPECT_EQ(value["directive"], "connect-src") << value.dump();
}

TEST(AppEngine, TheLauncherIsRefusedThePosCommands) {
  shell::WebView& view = launcher_page();
  struct Case {
    std::string command;
    std::string args;
  };
  const Case cases[] = {
      {"session_unlock", R"({"password": "x"})"},
      {"store_save", R"({"key": "k", "value": "v"})"},
      {"platform_name", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto answer = settle(view, invoke(c.command, c.args));
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_EQ(answer["error"], shell::refusal::not_allowed(c.command)) << answer.dump();
  }
  // The bridge itself works from the launcher: its own command gets past the tables.
  const auto own = settle(view, invoke("saved_connection", "{}"));
  EXPECT_NE(own["error"], shell::refusal::not_allowed("saved_connection")) << own.dump();
}

int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return program_test::run_tests_in_program(argc, argv);
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) { return app::run_tests(argc, argv); }
