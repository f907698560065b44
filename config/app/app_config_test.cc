/*
 * Checks the built-in configuration against literal expectations: version parsing and its round
 * trip, the content security policy before and after hashes are added, and the launcher window.
 * The running version is compared with an environment variable, so that test depends on how it is
 * started. The policy tests match exact text, including separators, and fail on a mere change of
 * order or spacing in the parts they look at.
 */
#include "config/app/app_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/assets/asset_set.h"

namespace config {
namespace {

// nullopt marks a text that must be refused; the others must print back exactly as read. The last
// case is 2^64, one more than a 64-bit number holds, and covers overflow.
TEST(SemanticVersion, Cases) {
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"0.3.0", "0.3.0"},       {"1.10.2", "1.10.2"},  {"1.0.0-beta.1", "1.0.0-beta.1"},
      {"1.0.0+b5", "1.0.0+b5"}, {"1.2", std::nullopt}, {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt}, {"v1.2.3", std::nullopt}, {"1..3", std::nullopt},
      {"1.2.3-", std::nullopt}, {"", std::nullopt},    {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_semantic_version(text);
    EXPECT_EQ(parsed.has_value(), expected.has_value()) << text;
    if (parsed && expected) {
      EXPECT_EQ(parsed->to_string(), *expected) << text;
    }
  }
}

TEST(AppConfig, RunningVersionIsTheProjectsVersion) {
  const char* project = std::getenv("TAV_PROJECT_VERSION");
  ASSERT_NE(project, nullptr) << "run by ctest, which passes the project's version";
  EXPECT_EQ(kVersionText, project);
  EXPECT_EQ(running_version().to_string(), kVersionText);
  EXPECT_TRUE(running_version().pre_release.empty());
  EXPECT_TRUE(running_version().build.empty());
}

TEST(AppConfig, PolicyHasTenDirectivesAndOnlySelfInScriptSrc) {
  const std::string_view policy = content_security_policy();
  // Nine separators make ten directives, because none follows the last.
  EXPECT_EQ(std::count(policy.begin(), policy.end(), ';'), 9);
  EXPECT_NE(policy.find("; script-src 'self'; "), std::string_view::npos);
  EXPECT_EQ(policy.rfind("default-src 'self'; ", 0), 0U);
  // "form-action 'none'" is 18 characters long, so this pins the end of the policy.
  EXPECT_EQ(policy.substr(policy.size() - 18), "form-action 'none'");
}

TEST(AppConfig, ServedPolicyCarriesTheHashesSortedAfterSelf) {
  // The hashes are given in order already: page_policy keeps the order it receives and does not
  // sort.
  const std::vector<assets::ScriptHash> hashes = {{assets::ScriptHash::Kind::kScript, "'sha256-A'"},
                                                  {assets::ScriptHash::Kind::kScript, "'sha256-B'"}};
  const std::string served = assets::page_policy(content_security_policy(), hashes);
  EXPECT_NE(served.find("; script-src 'self' 'sha256-A' 'sha256-B'; "), std::string::npos);
  // Script hashes must leave style-src alone.
  EXPECT_NE(served.find("; style-src 'self' 'unsafe-inline'; "), std::string::npos);
}

TEST(AppConfig, LauncherWindow) {
  const auto& w = connection_window();
  EXPECT_EQ(w.label, "connection");
  EXPECT_EQ(w.title, "Tavrenhold");
  EXPECT_EQ(w.width, 620);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 480);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);
}

}  // namespace
}  // namespace config
