/*
 * Checks the permission data and the decisions made from it. One test pins the capability lists by
 * hand, another derives the expected answers from the command table, and the rest probe edges:
 * ports, origins, odd hosts, unknown permissions, unparsed addresses and concurrent additions.
 * Most go through expect_decisions(), which runs rows of command, window, page and expected answer
 * against one authority. Authorities are built per test, so grants added in one do not reach
 * another.
 */
#include "config/permissions/permissions.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace config {
namespace {

base::url::Url url(std::string_view text) {
  auto parsed = base::url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return std::move(parsed).value();
}

struct Call {
  std::string_view command;
  std::string_view window;
  std::string_view page;
  bool allowed;
};

void expect_decisions(const PermissionAuthority& authority, const std::vector<Call>& calls) {
  for (const auto& call : calls) {
    const auto page = url(call.page);
    // The window label also serves as the web view label, which decide() does not use for
    // matching. The page is passed by pointer, so it is kept in a local for the length of the
    // call.
    const auto decision = authority.decide(call.command, call.window, call.window, {&page});
    // The rule text goes into the failure message, so a wrong answer shows which capability
    // granted or why none did.
    EXPECT_EQ(decision.allowed, call.allowed)
        << call.command << " from " << call.window << " on " << call.page << ": " << decision.rule;
  }
}

constexpr std::string_view kLauncher = "tavrenhold-app://localhost/index.html";
constexpr std::string_view kPos = "tavrenhold-app://localhost/pos/index.html";
constexpr std::string_view kPrinters = "tavrenhold-app://localhost/printers.html";
// The path is deliberately deeper than the root, since grants compare origins and should ignore
// it.
constexpr std::string_view kShop = "https://shop.example/dashboard/orders";

// The manifest, the three static capabilities and the business grant, as they
// must stay whatever the command table grows into.
TEST(Permissions, CapabilityDataIsKeptExactly) {
  struct Expected {
    std::string_view identifier;
    std::vector<std::string> permissions;
  };
  // Written out by hand instead of derived from the table, so a row added or moved to another
  // grant in kCommandSpecs fails here until this list is changed as well. The order follows the
  // command names, because commands_granted_to() walks the table in order.
  const std::vector<Expected> expected = {
      {"connection",
       {"allow-cancel-connect", "allow-connect", "allow-open-pos", "allow-saved-connection",
        "allow-set-language", "allow-show-launcher"}},
      {"printer-settings", {"allow-printer-preferences"}},
      {"pos",
       {"allow-api-request", "allow-cache-offline-context", "allow-offline-context",
        "allow-platform-name", "allow-pos-pending", "allow-printer-send", "allow-printer-test",
        "allow-session-login", "allow-session-logout", "allow-session-pair", "allow-session-unlock",
        "allow-store-keys", "allow-store-load", "allow-store-save", "allow-store-scopes",
        "allow-system-print", "allow-system-printers"}},
  };
  const auto capabilities = static_capabilities();
  ASSERT_EQ(capabilities.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].identifier);
    EXPECT_EQ(capabilities[i].identifier, expected[i].identifier);
    // Each static capability covers exactly one window, whose label equals the capability's
    // identifier.
    EXPECT_EQ(capabilities[i].windows, std::vector<std::string>{std::string(expected[i].identifier)});
    EXPECT_TRUE(capabilities[i].local);
    EXPECT_TRUE(capabilities[i].remote_origins.empty());
    EXPECT_EQ(capabilities[i].permissions, expected[i].permissions);
  }
  const auto shop = url("https://shop.example/").origin();
  const auto business = business_capability("desktop-remote-1", shop);
  EXPECT_EQ(business.windows, (std::vector<std::string>{"workspace", "document-*"}));
  // A business capability is the reverse of the static ones: no local pages, one remote origin.
  EXPECT_FALSE(business.local);
  EXPECT_EQ(business.remote_origins, std::vector<base::url::Origin>{shop});
  EXPECT_EQ(business.permissions,
            (std::vector<std::string>{"allow-desktop-attention", "allow-thermal-request"}));
}

// Every command of the table passes the authority exactly in the windows and
// pages of its grant, and nowhere else.
TEST(Permissions, EveryCommandIsGrantedWhereTheTableSaysAndNowhereElse) {
  struct Caller {
    std::string_view window;
    std::string_view page;
    std::optional<GrantedTo> grant;  // what this caller is granted; none: nothing
  };
  // The first five callers are the rightful ones. The others each break one condition: a known
  // window on a foreign page, a business window on an application page, a label that misses the
  // glob or differs in case, or another business's origin.
  const std::vector<Caller> callers = {
      {"connection", kLauncher, GrantedTo::connection},
      {"printer-settings", kPrinters, GrantedTo::printer_settings},
      {"pos", kPos, GrantedTo::pos},
      {"workspace", kShop, GrantedTo::business},
      {"document-2", kShop, GrantedTo::business},
      {"connection", kShop, std::nullopt},
      {"pos", "https://shop.example/pos", std::nullopt},
      {"printer-settings", kShop, std::nullopt},
      {"workspace", kLauncher, std::nullopt},
      {"document-2", kPos, std::nullopt},
      {"documents", kShop, std::nullopt},
      {"Pos", kPos, std::nullopt},
      {"workspace", "https://other.example/dashboard", std::nullopt},
  };
  PermissionAuthority authority;
  // Before a business is connected its commands have no grants at all: 26 rows less 2 business
  // commands leaves 24. The count reaches 26 once the capability is added below.
  EXPECT_EQ(authority.allowed_command_count(),
            command_specs().size() - commands_granted_to(GrantedTo::business).size());
  ASSERT_TRUE(authority.add_capability(
      business_capability("desktop-remote-ab12", url("https://shop.example/").origin())));
  EXPECT_EQ(authority.allowed_command_count(), command_specs().size());
  for (const CommandSpec& spec : command_specs()) {
    for (const Caller& caller : callers) {
      // An empty optional equals no GrantedTo value, so callers with nullopt expect a refusal for
      // every command.
      const bool allowed = caller.grant == spec.granted_to;
      expect_decisions(authority, {{spec.name, caller.window, caller.page, allowed}});
    }
  }
}

TEST(Permissions, StaticGrants) {
  const PermissionAuthority authority;
  // An application page is recognised by scheme and whole host name, so port 8080 and an unknown
  // path still pass, while "localhost.evil" and plain http do not. The business commands are
  // refused even in the workspace window because no business has been added.
  expect_decisions(authority, {
      {"connect", "connection", kLauncher, true},
      {"saved_connection", "connection", "tavrenhold-app://localhost:8080/other", true},
      {"open_pos", "connection", kLauncher, true},
      {"session_login", "connection", kLauncher, false},
      {"connect", "pos", kPos, false},
      {"store_save", "pos", kPos, true},
      {"platform_name", "pos", kPos, true},
      {"printer_preferences", "printer-settings", kPrinters, true},
      {"printer_send", "printer-settings", kPrinters, false},
      {"connect", "connection", kShop, false},
      {"store_save", "pos", "https://shop.example/pos", false},
      {"store_scopes", "pos", kPos, true},
      {"store_keys", "pos", kPos, true},
      {"store_scopes", "connection", kLauncher, false},
      {"store_keys", "pos", "https://shop.example/pos", false},
      {"connect", "Connection", kLauncher, false},
      {"connect", "connection ", kLauncher, false},
      {"connect", "workspace", kShop, false},
      {"saved_connection", "workspace", kShop, false},
      {"thermal_request", "workspace", kShop, false},
      {"desktop_attention", "document-1", kShop, false},
      {"connect", "connection", "http://localhost/index.html", false},
      {"connect", "connection", "tavrenhold-app://localhost.evil/index.html", false},
  });
}

TEST(Permissions, ShellAndUnknownCommandsAreRefusedEverywhere) {
  const PermissionAuthority authority;
  // None of these strings is a key in the grant map, so decide() refuses them before it looks at
  // window or page. Names are compared exactly: a capital letter or trailing space makes a
  // different command.
  expect_decisions(authority, {
      {"plugin:window|close", "connection", kLauncher, false},
      {"plugin:event|listen", "pos", kPos, false},
      {"Connect", "connection", kLauncher, false},
      {"connect ", "connection", kLauncher, false},
      {"", "connection", kLauncher, false},
  });
}

TEST(Permissions, BusinessGrantCoversItsOriginInDashboardWindowsOnly) {
  PermissionAuthority authority;
  // The origin drops the path, so this grant covers the whole site and not just /dashboard.
  const auto shop = url("https://shop.example/dashboard").origin();
  ASSERT_TRUE(authority.add_capability(business_capability("desktop-remote-ab12", shop)));
  // 443 is the default port of https, so writing it out gives the same origin; 8443, http and a
  // subdomain each give a different one. "document-" passes because the star may match nothing,
  // while "documents" lacks the dash.
  expect_decisions(authority, {
      {"thermal_request", "workspace", kShop, true},
      {"desktop_attention", "workspace", "https://shop.example/", true},
      {"desktop_attention", "document-7", kShop, true},
      {"desktop_attention", "document-", kShop, true},
      {"desktop_attention", "documents", kShop, false},
      {"thermal_request", "connection", kShop, false},
      {"thermal_request", "pos", kShop, false},
      {"thermal_request", "workspace", "https://shop.example:443/x", true},
      {"thermal_request", "workspace", "https://shop.example:8443/x", false},
      {"thermal_request", "workspace", "http://shop.example/x", false},
      {"thermal_request", "workspace", "https://other.example/x", false},
      {"thermal_request", "workspace", "https://sub.shop.example/x", false},
      {"thermal_request", "workspace", kLauncher, false},
      {"connect", "workspace", kShop, false},
  });
}

TEST(Permissions, HostCharactersAreNeverPatternSyntax) {
  PermissionAuthority authority;
  // A non-special host may hold characters that URL Pattern reads as syntax.
  const auto odd = url("https://a*b.example/").origin();
  ASSERT_TRUE(authority.add_capability(business_capability("desktop-remote-01", odd)));
  // The star in the host is compared as a plain character. Were it read as a glob, "aXb.example"
  // and "ab.example" would match too.
  expect_decisions(authority, {
      {"thermal_request", "workspace", "https://a*b.example/x", true},
      {"thermal_request", "workspace", "https://aXb.example/x", false},
      {"thermal_request", "workspace", "https://ab.example/x", false},
  });
}

TEST(Permissions, EarlierBusinessesKeepTheirGrants) {
  PermissionAuthority authority;
  ASSERT_TRUE(authority.add_capability(
      business_capability("desktop-remote-a", url("https://a.example").origin())));
  ASSERT_TRUE(authority.add_capability(
      business_capability("desktop-remote-b", url("https://b.example").origin())));
  // Adding the same business twice must succeed, and must not disturb the grants of the first one.
  ASSERT_TRUE(authority.add_capability(
      business_capability("desktop-remote-b", url("https://b.example").origin())));
  expect_decisions(authority, {
      {"thermal_request", "workspace", "https://a.example/dashboard", true},
      {"thermal_request", "workspace", "https://b.example/dashboard", true},
  });
}

TEST(Permissions, UnknownPermissionAddsNothing) {
  PermissionAuthority authority;
  Capability capability = business_capability("desktop-remote-x", url("https://x.example").origin());
  // The bad name is put after valid ones on purpose: an implementation that wrote grants while
  // still resolving names would already have added thermal_request by the time it failed.
  capability.permissions.push_back("allow-format-disk");
  EXPECT_FALSE(authority.add_capability(capability));
  // The refusal shows that the valid permissions in the failed capability were not kept either.
  expect_decisions(authority, {{"thermal_request", "workspace", "https://x.example/d", false}});
  // The name after the colon exists in our manifest, but the prefix names another one, so the
  // lookup has to fail. With our own prefix, below, the same name resolves.
  capability.permissions = {"core:allow-thermal-request"};
  EXPECT_FALSE(authority.add_capability(capability));
  capability.permissions = {"__app-acl__:allow-thermal-request"};
  EXPECT_TRUE(authority.add_capability(capability));
}

TEST(Permissions, OpaqueOriginsMatchNothing) {
  PermissionAuthority authority;
  // A default-constructed origin stands in the grant and a data: address has an opaque origin.
  // Neither may count as equal to the other, or one grant would cover every such page.
  ASSERT_TRUE(authority.add_capability(business_capability("desktop-remote-o", base::url::Origin())));
  expect_decisions(authority, {{"thermal_request", "workspace", "data:text/html,x", false}});
  // A page whose address did not parse is refused even for a command that this window is otherwise
  // granted.
  const auto decision = authority.decide("connect", "connection", "connection", {nullptr});
  EXPECT_FALSE(decision.allowed);
}

TEST(Permissions, PermissionNames) {
  EXPECT_EQ(allow_permission("cache_offline_context"), "allow-cache-offline-context");
  EXPECT_EQ(deny_permission("api_request"), "deny-api-request");
}

TEST(LabelGlob, Cases) {
  // "aXXbYY" fails because the pattern's last 'c' finds no partner, although both stars matched.
  // An empty pattern matches the empty label alone, whereas "*" matches it as well as any other.
  const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
      {"pos", "pos", true},         {"pos", "pos2", false},       {"pos", "Pos", false},
      {"document-*", "document-", true}, {"document-*", "document-12", true},
      {"document-*", "documents", false}, {"*", "", true},        {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},   {"*-*", "a-b", true},         {"", "", true},
      {"", "x", false},
  };
  for (const auto& [pattern, label, expected] : cases) {
    EXPECT_EQ(label_matches(pattern, label), expected) << pattern << " vs " << label;
  }
}

// One thread adds 200 businesses while this one asks 2000 times about a command granted by the
// constructor. The additions concern only the business commands, so the answer must stay yes
// throughout; the test exercises the lock that add_capability() and decide() share.
TEST(Permissions, DecisionsWhileGrantsAreAdded) {
  PermissionAuthority authority;
  std::thread adder([&] {
    for (int i = 0; i < 200; ++i) {
      (void)authority.add_capability(
          business_capability("desktop-remote-" + std::to_string(i),
                              url("https://b" + std::to_string(i) + ".example").origin()));
    }
  });
  const auto page = url(kLauncher);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(authority.decide("connect", "connection", "connection", {&page}).allowed);
  }
  // The thread uses authority by reference, so it has to finish before authority goes out of
  // scope; destroying a thread that is still joinable would also end the program.
  adder.join();
}

}  // namespace
}  // namespace config
