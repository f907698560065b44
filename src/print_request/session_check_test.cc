// The session check's pure rules: which cookies go to the business server,
// and what the server's answer allows.

#include "src/print_request/session_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace print_request {
namespace {

using base::json::Value;

// Pass only an address that parses: EXPECT_TRUE records a failure but does not stop the function,
// and the return dereferences the result.
base::url::Url url(std::string_view text) {
  auto parsed = base::url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// Quotes keep an empty string apart from an absent one in failure messages ('' against none),
// since the table has both for domain and path.
std::string show(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "none"; }

// A leading dot marks a domain cookie; without one the domain has to equal the host, letter case
// aside. A parent domain has to begin at a label boundary: ".op.example.com" fails although
// "shop.example.com" ends in "op.example.com", because an "h" and not a dot stands before it.
// Paths follow the same idea: "/api" covers the session path because "/" comes next, "/api/"
// because it ends in a slash, while "/api/_auth/sess" fails because "i" comes next.
TEST(CookieMatchesUrl, DomainSecureAndPathAsTheServerWouldSeeThem) {
  struct Case {
    const char* address;
    // Absent or empty matches no host: such a cookie is left out, not taken as host-only.
    std::optional<std::string> domain;
    // Absent or empty still matches, unlike the domain.
    std::optional<std::string> path;
    std::optional<bool> secure;
    bool matches;
  };
  // Uses https, so that a row with the secure flag set can match; the rows about plain http spell
  // out their own address.
  const char* session = "https://shop.example.com/api/_auth/session";
  const std::vector<Case> cases = {
      // The host itself, as a host-only cookie and as a domain cookie.
      {session, "shop.example.com", "/", true, true},
      {session, "SHOP.Example.com", "/", false, true},
      {session, ".shop.example.com", "/", false, true},
      {session, "..shop.example.com", "/", false, true},
      // The parent domain: only as a domain cookie.
      {session, ".example.com", "/", false, true},
      {session, "example.com", "/", false, false},
      {session, ".EXAMPLE.COM", "/", false, true},
      // Unrelated sites, and names that merely end the same way.
      {session, "other.example", "/", false, false},
      {session, ".op.example.com", "/", false, false},
      {session, ".hop.example.com", "/", false, false},
      {session, "", "/", false, false},
      {session, std::nullopt, "/", false, false},
      {"https://shopexample.com/api/_auth/session", ".example.com", "/", false, false},
      // Paths.
      {session, "shop.example.com", "/api", false, true},
      {session, "shop.example.com", "/api/", false, true},
      {session, "shop.example.com", "/api/_auth/session", false, true},
      {session, "shop.example.com", "/api/_auth/sess", false, false},
      {session, "shop.example.com", "/api/_auth/session/more", false, false},
      {session, "shop.example.com", "/dashboard", false, false},
      {session, "shop.example.com", std::nullopt, false, true},
      {session, "shop.example.com", "", false, true},
      {session, "shop.example.com", "/API", false, false},
      // The secure flag needs https; an absent flag is false.
      {"http://shop.example.com/api/_auth/session", "shop.example.com", "/", true, false},
      {"http://shop.example.com/api/_auth/session", "shop.example.com", "/", std::nullopt, true},
      {"http://shop.example.com/api/_auth/session", "shop.example.com", "/", false, true},
      // IP addresses match only exactly, never as a parent domain.
      {"https://10.1.2.3/api/_auth/session", "10.1.2.3", "/", true, true},
      {"https://10.1.2.3/api/_auth/session", ".10.1.2.3", "/", true, true},
      {"https://10.1.2.3/api/_auth/session", ".2.3", "/", true, false},
      {"https://[::1]/api/_auth/session", "::1", "/", true, true},
      {"https://[::1]/api/_auth/session", "[::1]", "/", true, false},
      {"https://[fd00::1]/api/_auth/session", ".1", "/", true, false},
      // A port does not matter.
      {"https://shop.example.com:8443/api/_auth/session", "shop.example.com", "/", true, true},
  };
  // EXPECT_EQ lets the loop go on, so one run reports each failing row; the message repeats the
  // inputs because the rows have no names.
  for (const Case& c : cases) {
    EXPECT_EQ(cookie_matches_url(c.domain, c.path, c.secure, url(c.address)), c.matches)
        << c.address << " domain " << show(c.domain) << " path " << show(c.path) << " secure "
        << (c.secure ? (*c.secure ? "true" : "false") : "none");
  }
}

// "mailto:x" parses but has no host. Its path is the same text as the cookie domain, so the test
// also fails if a path is taken for a host.
TEST(CookieMatchesUrl, AnAddressWithoutAHostMatchesNothing) {
  EXPECT_FALSE(cookie_matches_url(std::string("x"), std::string("/"), false, url("mailto:x")));
}

// "tracker" is dropped for its foreign domain and "deep" because its path reaches below the
// requested one. Both cookies named "b" stay, and "b=3" is not moved ahead for its longer path, as
// RFC 6265 suggests: the store's order decides.
TEST(CookieHeaderValues, KeepsTheStoreOrderAndDuplicatesOfMatchingCookies) {
  auto cookie = [](std::string name, std::string value, std::string domain, std::string path) {
    shell::Cookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    c.path = std::move(path);
    // The addresses below use https, so the secure flag holds nothing back and only domain and
    // path decide.
    c.secure = true;
    c.http_only = true;  // sent like any other
    return c;
  };
  const std::vector<shell::Cookie> cookies = {
      cookie("b", "2", "shop.example.com", "/"),
      cookie("tracker", "x", ".ads.example", "/"),
      cookie("a", "1=one", ".example.com", "/api"),
      cookie("b", "3", "shop.example.com", "/api/_auth"),
      cookie("deep", "no", "shop.example.com", "/api/_auth/session/x"),
      cookie("empty", "", "shop.example.com", "/"),
  };
  // Values go in as they are: "1=one" keeps its own equals sign, and an empty value still gives
  // "empty=".
  EXPECT_EQ(cookie_header_values(cookies, url("https://shop.example.com/api/_auth/session")),
            (std::vector<std::string>{"b=2", "a=1=one", "b=3", "empty="}));
  EXPECT_TRUE(cookie_header_values({}, url("https://shop.example.com/api/_auth/session")).empty());
}

// Takes well-formed JSON of whatever shape: the tests pass arrays too, because handling those is
// the job of the functions under test.
Value session(std::string_view json) {
  auto parsed = base::json::parse_strict(json);
  EXPECT_TRUE(parsed) << json;
  return *parsed;
}

// The rows fix the order of the checks: a string user id, then the tenant, then role or
// permission. So ["u-1"], with neither user nor tenants, gives the sign-in text. Comparisons are
// exact: "owner", "SALES:VIEW" and "T1" do not match, and permissions given as a plain string
// instead of an array grant nothing.
TEST(AccountPrintPermission, OwnersAndListedPermissionsMayPrint) {
  const std::string kNoPermission =
      "Your account does not have permission for this printing action.";
  struct Case {
    const char* answer;
    const char* tenant;
    bool drawer;
    // One column serves both outcomes, as no account id in the table equals an error text. An id
    // of 7 is refused for not being a string, while "" passes and comes back as the account.
    std::string expected;  // the account, or the error
  };
  const std::vector<Case> cases = {
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"t1","role":"STAFF","permissions":["sales:create"]}]})",
       "t1", false, "u-1"},
      {R"({"user":{"id":""},"tenants":[{"id":"t1","permissions":["sales:view"]}]})", "t1", false, ""},
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"t1","permissions":["kitchenDisplay:operate"]}]})",
       "t1", false, "u-1"},
      // A drawer job needs the register permission; an owner may do anything.
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"t1","permissions":["sales:create"]}]})", "t1", true,
       kNoPermission},
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"t1","permissions":["cashRegister:manage"]}]})",
       "t1", true, "u-1"},
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"t1","role":"OWNER"}]})", "t1", true, "u-1"},
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"t1","role":"owner"}]})", "t1", false, kNoPermission},
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"t1","role":"STAFF","permissions":"sales:view"}]})",
       "t1", false, kNoPermission},
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"t1","permissions":[7,"SALES:VIEW","products:edit"]}]})",
       "t1", false, kNoPermission},
      // Who is signed in.
      {R"({"user":{"id":7},"tenants":[{"id":"t1","role":"OWNER"}]})", "t1", false,
       "Sign in before printing."},
      {R"({"user":null,"tenants":[{"id":"t1","role":"OWNER"}]})", "t1", false,
       "Sign in before printing."},
      {R"({"tenants":[{"id":"t1","role":"OWNER"}]})", "t1", false, "Sign in before printing."},
      {R"(["u-1"])", "t1", false, "Sign in before printing."},
      // Which business.
      {R"({"user":{"id":"u-1"},"tenants":[]})", "t1", false, "Business access is no longer available."},
      {R"({"user":{"id":"u-1"}})", "t1", false, "Business access is no longer available."},
      {R"({"user":{"id":"u-1"},"tenants":{"t1":{"role":"OWNER"}}})", "t1", false,
       "Business access is no longer available."},
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"T1","role":"OWNER"},{"id":1,"role":"OWNER"}]})",
       "t1", false, "Business access is no longer available."},
      {R"({"user":{"id":"u-1"},"tenants":["t1",{"role":"OWNER"},{"id":"t1","role":"OWNER"}]})", "t1",
       false, "u-1"},
      // Only the first element with the id counts.
      {R"({"user":{"id":"u-1"},"tenants":[{"id":"t1","role":"STAFF"},{"id":"t1","role":"OWNER"}]})",
       "t1", false, kNoPermission},
  };
  for (const Case& c : cases) {
    auto answer = account_print_permission(session(c.answer), c.tenant, c.drawer);
    EXPECT_EQ(answer ? *answer : answer.error(), c.expected)
        << c.answer << " tenant " << c.tenant << (c.drawer ? " drawer job" : "");
  }
}

// The lookup stops at the first matching id, so "t1" gives "First" although a later entry shares
// the id.
TEST(TenantName, IsTheNameOfTheFirstTenantWithTheId) {
  const Value answer = session(
      R"({"tenants":[{"id":"t0","name":"Zero"},{"id":"t1","name":"First"},{"id":"t1","name":"Second"},{"id":"t2","name":5}]})");
  EXPECT_EQ(tenant_name(answer, "t1"), "First");
  // This tenant exists, but its name is the number 5; that reads the same as a missing tenant.
  EXPECT_EQ(tenant_name(answer, "t2"), "");
  EXPECT_EQ(tenant_name(answer, "t9"), "");
  EXPECT_EQ(tenant_name(session("[]"), "t1"), "");
}

}  // namespace
}  // namespace print_request
