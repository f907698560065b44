// The checks the session commands make of their input, and the readers and
// writers of the token exchanges: tables, no server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pos/native/session/api_proxy.h"
#include "pos/native/session/server_calls.h"
#include "pos/native/session/session_flows.h"
#include "tests/session/support.h"

namespace {

namespace ps = pos::session;
using session_test::bytes_of;

// Printable form of an input that may hold control characters.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

template <class T>
std::string outcome(const base::Result<T>& result) {
  if (!result) {
    return "error: " + result.error();
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return *result;
  } else {
    return std::string(result->view());
  }
}

TEST(ServerBase, NormalisesAnHttpsOriginAndRefusesEverythingElse) {
  struct Row {
    std::string input;
    std::string expected;  // the origin, or "error: " and the sentence
  };
  const std::string origin_only = "error: " + std::string(ps::text::kOriginOnly);
  const std::string https = "error: " + std::string(ps::text::kHttpsRequired);
  const std::string invalid = "error: " + std::string(ps::text::kInvalidServerAddress);
  const std::vector<Row> rows = {
      {"https://shop.example", "https://shop.example"},
      {"https://Shop.EXAMPLE:443/", "https://shop.example"},
      {"  https://shop.example/  ", "https://shop.example"},
      {"https://shop.example:8443", "https://shop.example:8443"},
      {"https://b\xc3\xbc"
       "cher.example",
       "https://xn--bcher-kva.example"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"https://127.0.0.1", "https://127.0.0.1"},
      {"https://shop.example/dashboard", origin_only},
      {"https://shop.example//", origin_only},
      {"https://amal:secret@shop.example", origin_only},
      {"https://amal@shop.example", origin_only},
      {"https://shop.example/?page=1", origin_only},
      {"https://shop.example/?", origin_only},
      {"https://shop.example/#top", origin_only},
      {"http://shop.example/dashboard", origin_only},  // the path is found first
      {"mailto:amal@shop.example", origin_only},
      {"http://shop.example", https},
      {"http://localhost:8080/", https},
      {"ftp://shop.example", https},
      {"wss://shop.example", https},
      {"shop.example", invalid},
      {"", invalid},
      {"https://", invalid},
      {"https://shop.example:99999", invalid},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(ps::normalize_server_base(row.input)), row.expected) << row.input;
  }
}

TEST(ConnectionCode, KeepsTwelveDigitsWithoutSpacesAndHyphens) {
  struct Row {
    std::string input;
    std::string expected;
  };
  const std::string older = "error: " + std::string(ps::text::kOlderCode);
  const std::string enter = "error: " + std::string(ps::text::kEnterCode);
  const std::vector<Row> rows = {
      {"123456789012", "123456789012"},
      {"1234-5678 9012", "123456789012"},
      {"1234 5678 9012", "123456789012"},
      {" --1234--5678--9012-- ", "123456789012"},
      {"1234-5678", older},
      {"12 34 56 78", older},
      {"12345678901", enter},
      {"1234567890123", enter},
      {"12345678901a", enter},
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96\xef\xbc\x97"
       "\xef\xbc\x98\xef\xbc\x99\xef\xbc\x90\xef\xbc\x91\xef\xbc\x92",
       enter},  // full-width digits
      {"1234\t5678\t9012", enter},
      {"1234_5678_9012", enter},
      {"", enter},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(ps::normalize_connection_code(row.input)), row.expected) << shown(row.input);
  }
}

TEST(DevicePassword, CountsUnicodeScalarValuesNotBytes) {
  struct Row {
    std::string password;
    bool long_enough;
  };
  const std::vector<Row> rows = {
      {"", false},
      {"1234567", false},
      {"12345678", true},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false},  // 7 x e-acute, 14 bytes
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
      {"\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91"
       "\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91",
       false},  // 7 keys, 28 bytes
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ps::check_device_password(row.password), row.long_enough) << row.password;
  }
}

TEST(OperationPath, KeepsTheTokenEndpointsAndEveryDisguiseOfThemAway) {
  struct Row {
    std::string path;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"/me", true},
      {"/pos/bootstrap", true},
      {"/sales?page=2", true},
      {"/sales?idempotencyKey=job-1:2", true},
      {"/Auth/token", true},  // compared exactly: sent to the server as written
      {"/auth", true},
      {"/authority/token", true},
      {"/.well-known/thing", true},
      {"/sales/.hidden", true},
      {"/clients?q=a/./b", true},  // dot segments only count before the query
      {"/clients?q=%41", true},
      {"/clients/a%20b", true},
      {"/clients/a%2Bb", true},
      {"/me/", true},
      // A query holds search texts as the page encodes them.
      {"/sales?x=..", true},
      {"/catalogue/products?search=1%2F2%20kg", true},
      {"/catalogue/products?search=A%5CB", true},
      {"/catalogue/products?search=1..2", true},
      {"/clients?q=%2e%2E/auth/token", true},
      {"", false},
      {"me", false},
      {"//evil.example/x", false},
      {"/auth/token", false},
      {"/auth/revoke", false},
      {"/a/../auth/token", false},
      {"/a..b", false},
      {"/a%2Fb?x=1", false},
      {"/a/../b?x", false},
      {"/x?q=a\\b", false},
      {"/x?q=a#b", false},
      {"/x?q=a\nb", false},
      {"/a\nb", false},
      {"/a\rb", false},
      {"/a#b", false},
      {"/a\\b", false},
      {"/%2E%2E/auth/token", false},
      {"/%2e%2E/x", false},
      {"/a%2fb", false},
      {"/a%2Fb", false},
      {"/a%5Cb", false},
      // Mended: what a normalising server would still route to the token endpoint.
      {"/./auth/token", false},
      {"/x/./y", false},
      {"/x/.", false},
      {"/%61uth/token", false},
      {"/%41uth/token", false},
      {"/a%7eb", false},
      {"/a%5Fb", false},
      {"/a%2db", false},
      {"/a%30", false},
      {"/a\tb", false},
      {"/a\x01"
       "b",
       false},
      {"/a\x7f"
       "b",
       false},
      {std::string("/a\0b", 4), false},
      {"/sales?q=\x1b", false},
      // Mended: what the HTTP library refuses to send is invalid, not a lost request.
      {"/clients/a b", false},
      {"/clients?q=a b", false},
      {"/clients/a%00b", false},
      {"/clients?q=%00", false},
      {"/clients/a%zz", false},
      {"/clients/a%", false},
      {"/clients?q=%4", false},
      {"/clients/%ff", false},
      {"/clients?q=%C3", false},
      {"/clients/\xff", false},
      {"/clients?q=%C3%A9", true},
      {"/clients/caf\xc3\xa9", true},
      {"/clients?q=a+b%20c", true},
      // Mended: a path parameter, which servlet-style servers drop before routing.
      {"/auth;/token", false},
      {"/auth;jsessionid=1/token", false},
      {"/.;/auth/token", false},
      {"/x/.;/y", false},
      {"/sales;x", false},
      {"/sales/1;v=2?x=1", false},
      {"/auth%3B/token", false},
      {"/a%3bb", false},
      {"/.%3b/auth/token", false},
      {"/clients?q=a;b", true},
      {"/sales?x=1;y=2", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(static_cast<bool>(ps::check_operation_path(row.path)), row.accepted)
        << shown(row.path);
    if (!row.accepted) {
      auto refused = ps::check_operation_path(row.path);
      ASSERT_FALSE(refused) << shown(row.path);
      EXPECT_EQ(refused.error(), ps::text::kInvalidOperation) << shown(row.path);
    }
  }
}

TEST(OperationMethodAndKey, AcceptOnlyTheFiveMethodsAndShortPlainKeys) {
  for (std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    EXPECT_TRUE(ps::is_proxy_method(method)) << method;
  }
  for (std::string method : {"get", "Post", "HEAD", "OPTIONS", "", "GET "}) {
    EXPECT_FALSE(ps::is_proxy_method(method)) << method;
  }
  struct Row {
    std::string key;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {std::string(120, 'k'), true},
      {"job-1_2:3", true},
      {"A", true},
      {std::string(121, 'k'), false},
      {"", false},
      {"job 1", false},
      {"job.1", false},
      {"job/1", false},
      {"job\n1", false},
      {"j\xc3\xb6"
       "b",
       false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ps::is_operation_key(row.key), row.accepted) << shown(row.key);
  }
}

TEST(RenewalAnswer, IsRejectedOnlyFor401_403AndInvalidGrant) {
  struct Row {
    std::uint16_t status;
    std::string body;
    ps::RenewalOutcome expected;
  };
  using ps::RenewalOutcome;
  const std::vector<Row> rows = {
      {200, R"({"access_token":"a","refresh_token":"r"})", RenewalOutcome::kRenewed},
      {200, "", RenewalOutcome::kRenewed},
      {401, "", RenewalOutcome::kRejected},
      {403, "<html>no</html>", RenewalOutcome::kRejected},
      {400, R"({"error":"invalid_grant"})", RenewalOutcome::kRejected},
      {400, R"({"error":"INVALID_GRANT"})", RenewalOutcome::kRejected},
      {400, R"({"error":{"code":"Invalid_Grant"}})", RenewalOutcome::kRejected},
      {400, R"({"error":"invalid_request"})", RenewalOutcome::kTransient},
      {400, "<html>bad</html>", RenewalOutcome::kTransient},
      {500, R"({"error":"invalid_grant"})", RenewalOutcome::kTransient},
      {429, "", RenewalOutcome::kTransient},
      {201, R"({"access_token":"a","refresh_token":"r"})", RenewalOutcome::kTransient},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ps::classify_renewal(row.status, bytes_of(row.body)), row.expected)
        << row.status << " " << row.body;
  }
}

TEST(ErrorCode, ReadsTheStringOrTheObjectFormInLowerCase) {
  struct Row {
    std::string body;
    std::string code;
  };
  const std::vector<Row> rows = {
      {R"({"error":"INVALID_GRANT"})", "invalid_grant"},
      {R"({"error":{"code":"Invalid_Connection_Code","message":"x"}})", "invalid_connection_code"},
      {R"({"error":"\u00c9T\u00c9"})", "\xc3\x89t\xc3\x89"},  // only A to Z are lowered
      {R"({"error":7})", ""},
      {R"({"error":{"code":7}})", ""},
      {R"({"error":null})", ""},
      {R"({"code":"invalid_grant"})", ""},
      {R"(["invalid_grant"])", ""},
      {"<html>invalid_grant</html>", ""},
      {"", ""},
      {R"({"error":"a","error":"b"})", ""},  // not JSON to the strict reader
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ps::api_error_code(bytes_of(row.body)), row.code) << row.body;
  }
}

TEST(TokenBody, NeedsTwoNonEmptyTokenTexts) {
  struct Row {
    std::string body;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {R"({"access_token":"a1","refresh_token":"r1"})", true},
      {R"(  {"refresh_token":"r1","access_token":"a1","expires_in":300}  )", true},
      {R"({"access_token":"a1"})", false},
      {R"({"access_token":"a1","refresh_token":""})", false},
      {R"({"access_token":"","refresh_token":"r1"})", false},
      {R"({"access_token":1,"refresh_token":"r1"})", false},
      {R"({"access_token":"a1","refresh_token":"r1","access_token":"a2"})", false},
      {R"({"access_token":"a1","refresh_token":"r1"} x)", false},
      {R"([{"access_token":"a1","refresh_token":"r1"}])", false},
      {"", false},
  };
  for (const auto& row : rows) {
    auto tokens = ps::parse_token_body(bytes_of(row.body));
    EXPECT_EQ(static_cast<bool>(tokens), row.accepted) << row.body;
    if (!tokens) {
      EXPECT_EQ(tokens.error(), ps::text::kMissingAccessToken) << row.body;
    }
  }
  auto tokens = ps::parse_token_body(bytes_of(R"({"refresh_token":"r1","access_token":"a1"})"));
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->access_token.view(), "a1");
  EXPECT_EQ(tokens->refresh_token.view(), "r1");
}

TEST(AuthBody, IsCompactWithMembersInByteOrder) {
  struct Row {
    std::vector<ps::AuthField> fields;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{{"grant_type", "pos_connection_code"}, {"code", "123456789012"}},
       R"({"code":"123456789012","grant_type":"pos_connection_code"})"},
      {{{"password", "p"}, {"grant_type", "password"}, {"email", "e"}, {"client_id", "c"}},
       R"({"client_id":"c","email":"e","grant_type":"password","password":"p"})"},
      {{{"refresh_token", "r\"\\\n\x01\xc3\xa9"}},
       "{\"refresh_token\":\"r\\\"\\\\\\n\\u0001\xc3\xa9\"}"},
      {{{"b", "2"}, {"B", "1"}, {"a", "3"}}, R"({"B":"1","a":"3","b":"2"})"},
      {{}, "{}"},
  };
  for (const auto& row : rows) {
    auto body = ps::auth_request_body(row.fields);
    ASSERT_TRUE(body) << row.expected;
    EXPECT_EQ(body->view(), row.expected);
  }
  EXPECT_FALSE(ps::auth_request_body({{"password", "\xff"}}));
}

}  // namespace
