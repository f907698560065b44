/*
 * Checks the two adapters against the real embedded assets and permission tables. Expected bodies
 * and script hashes are computed from the built pages under dist/, so the embedded set and that
 * folder must come from the same build. The authority tests ask by command, window label and
 * caller address, and one of them adds a capability between two equal queries to show that the
 * decision is made anew on each call.
 */
#include "src/lib/adapters/adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/base64/base64.h"
#include "base/crypto/crypto.h"
#include "config/app/app_config.h"

namespace app {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// TAV_DIST must be set, because a path cannot be built from a null pointer.
std::filesystem::path dist() { return std::getenv("TAV_DIST"); }

// The hash source of every script under dist/, as openssl would give it.
std::vector<std::string> dist_script_hashes() {
  std::vector<std::string> hashes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist())) {
    if (entry.path().extension() != ".js") continue;
    const std::string body = read_file(entry.path());
    const auto digest = base::crypto::sha256(
        {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    hashes.push_back("'sha256-" + base::base64_encode(digest) + "'");
  }
  // A directory walk has no fixed order, while the policy lists its hashes sorted, so both sides
  // need the same order.
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

TEST(EmbeddedAssetSource, ServesEachPathFromTheTable) {
  const EmbeddedAssetSource source(config::assets::AssetSet::embedded());
  const std::string launcher = read_file(dist() / "index.html");
  struct Case {
    const char* path;
    std::string body;
    const char* type_prefix;
  };
  // "/" and a path that matches nothing both serve the launcher, and "/printers" finds its page
  // without ".html". Escapes are decoded before the lookup: %69 is "i" and %63 is "c", so
  // "/%63onnection.js" must give the script and not the launcher.
  const std::vector<Case> cases = {
      {"/", launcher, "text/html"},
      {"/index.html", launcher, "text/html"},
      {"/printers", read_file(dist() / "printers.html"), "text/html"},
      {"/printers.html", read_file(dist() / "printers.html"), "text/html"},
      {"/printers.js", read_file(dist() / "printers.js"), "text/javascript"},
      {"/printers.css", read_file(dist() / "printers.css"), "text/css"},
      {"/page-common.js", read_file(dist() / "page-common.js"), "text/javascript"},
      {"/no/such/page", launcher, "text/html"},
      {"/%69ndex.html", launcher, "text/html"},
      {"/connection.js", read_file(dist() / "connection.js"), "text/javascript"},
      {"/%63onnection.js", read_file(dist() / "connection.js"), "text/javascript"},
      {"/style.css", read_file(dist() / "style.css"), "text/css"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = source.fetch(c.path);
    ASSERT_TRUE(asset) << asset.error();
    EXPECT_EQ(asset->body, c.body);
    EXPECT_TRUE(asset->content_type.starts_with(c.type_prefix)) << asset->content_type;
    // HTML pages must carry a policy and other types must not.
    EXPECT_EQ(asset->content_security_policy.has_value(), asset->content_type.starts_with("text/html"));
  }
}

TEST(EmbeddedAssetSource, PagePolicyCarriesTheSortedScriptHashesAfterSelf) {
  const EmbeddedAssetSource source(config::assets::AssetSet::embedded());
  auto page = source.fetch("/");
  ASSERT_TRUE(page) << page.error();
  ASSERT_TRUE(page->content_security_policy);
  std::string script_src = "script-src 'self'";
  const auto hashes = dist_script_hashes();
  // With no hashes the expected policy would equal the plain one and the test would prove nothing.
  ASSERT_FALSE(hashes.empty());
  for (const std::string& hash : hashes) script_src += " " + hash;
  std::string expected(config::content_security_policy());
  const std::string plain = "script-src 'self';";
  // The hashes go between 'self' and the closing semicolon. If the configured policy no longer
  // holds this exact text, find() returns npos and replace() throws, which fails the test.
  expected.replace(expected.find(plain), plain.size(), script_src + ";");
  EXPECT_EQ(*page->content_security_policy, expected);
}

// Makes new tables on each call, so a capability added in one test is not seen by another.
std::shared_ptr<config::PermissionAuthority> tables() {
  return std::make_shared<config::PermissionAuthority>();
}

TEST(TableAuthority, DecidesByTheParsedCallerAddress) {
  const TableAuthority authority(tables());
  struct Case {
    const char* command;
    const char* label;
    const char* address;
    bool allowed;
  };
  // The first four rows change only the address, so a grant is shown to need the application's own
  // origin. The "printer_test" rows show that the window label counts as well.
  const Case cases[] = {
      {"show_launcher", "connection", "tavrenhold-app://localhost/index.html", true},
      {"show_launcher", "connection", "https://shop.example/index.html", false},
      {"show_launcher", "connection", "not an address", false},
      {"show_launcher", "connection", "", false},
      {"printer_test", "pos", "tavrenhold-app://localhost/pos/index.html", true},
      {"printer_test", "connection", "tavrenhold-app://localhost/index.html", false},
      {"no_such_command", "connection", "tavrenhold-app://localhost/index.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.label + " at " + c.address);
    EXPECT_EQ(authority.allows({c.command, c.label, c.label, c.address}), c.allowed);
  }
}

TEST(TableAuthority, SeesCapabilitiesAddedLater) {
  const TableAuthority authority(tables());
  auto business = base::url::parse("https://shop.example/dashboard");
  ASSERT_TRUE(business);
  const shell::PermissionQuery query{"thermal_request", "workspace", "workspace",
                                     "https://shop.example/dashboard/orders"};
  EXPECT_FALSE(authority.allows(query));
  // The grant is made from the origin of "/dashboard", yet the query comes from
  // "/dashboard/orders": the path plays no part. The change goes through tables(), the same object
  // that allows() consults.
  ASSERT_TRUE(authority.tables().add_capability(
      config::business_capability("business", business->origin())));
  EXPECT_TRUE(authority.allows(query));
}

}  // namespace
}  // namespace app
