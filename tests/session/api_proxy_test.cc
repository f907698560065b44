// The API proxy against the real test business server over TLS: what reaches
// the server, how answers are read, token renewal under concurrency and
// session changes, and the /me bookkeeping that offline authorisation needs.

#include "pos/native/session/api_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/base64/base64.h"
#include "pos/native/session/offline.h"
#include "pos/native/session/server_calls.h"
#include "pos/native/session/session_commands.h"
#include "tests/session/server_support.h"

namespace {

namespace ps = pos::session;
using nlohmann::json;
using session_test::api;
using session_test::describe;

// Builds the text that describe() gives for a failed result, so errors and replies can be compared
// as plain strings in one table.
std::string failure(std::string_view text) { return "error \"" + std::string(text) + "\""; }

// Lower case makes the comparison ignore how a name was written, and the set ignores order and
// repeats. The lambda takes an unsigned char because std::tolower is undefined for negative
// values.
std::set<std::string> header_names(const test_support::RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.insert(lower);
  }
  return names;
}

// Each test starts with a reset business and a live pairing. The pairing's own requests are wiped
// from the server's record, so request counts in the tests start at zero.
class ApiProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_test::reset_business();
    auto paired = session_test::pair(world_, remember_);
    ASSERT_TRUE(paired) << describe(paired);
    ASSERT_TRUE(session_test::test_server().clear_requests());
  }

  // Reads the token that is current at the moment of the call, so the result changes after a
  // renewal. It needs a live session, since the copy is dereferenced unchecked.
  std::string access_token() {
    return std::string(world_.live_copy()->session.access_token.view());
  }

  // Routes take the full path with /api/v1, while api() takes it without. The ASSERT leaves only
  // this helper: a test goes on after a failed route.
  void route(json route) { ASSERT_TRUE(session_test::test_server().add_route(route)); }

  // SetUp reads this, so a derived fixture has to set it in its constructor, which runs earlier.
  bool remember_ = false;
  session_test::SessionWorld world_;
};

// Pairs with the session remembered, so there is a vault file whose saving and removal can be
// checked.
class RememberedApiProxyTest : public ApiProxyTest {
 protected:
  RememberedApiProxyTest() { remember_ = true; }
};

// The header sets are compared whole, so a header the client adds on its own fails the row just as
// a missing one does.
TEST_F(ApiProxyTest, SendsTheBearerTokenTheKeyAndACompactSortedBody) {
  struct Row {
    std::string method;
    std::string path;
    std::optional<json> body;
    std::optional<std::string> key;
    std::string sent_body;
    std::set<std::string> headers;
  };
  const std::set<std::string> bare = {"host", "authorization"};
  const std::set<std::string> with_body = {"host", "authorization", "content-type",
                                           "content-length"};
  std::set<std::string> keyed = with_body;
  keyed.insert("x-idempotency-key");
  // In the checkout row the keys b, a become a, b, and the inner d, c become c, d, while the array
  // keeps its order and the accented letter goes out as raw UTF-8. No body, a null body and an
  // empty object differ: the first two send nothing and no content headers, the last sends "{}".
  // The /Auth/token row shows that the ban on /auth/token, tested further down, depends on case.
  const std::vector<Row> rows = {
      {"GET", "/pos/bootstrap", std::nullopt, std::nullopt, "", bare},
      {"POST", "/pos/checkout",
       json{{"b", 1}, {"a", {{"d", json::array({2, {{"z", 1}, {"y", 2}}})}, {"c", "\xc3\xa9"}}}},
       "job-1", "{\"a\":{\"c\":\"\xc3\xa9\",\"d\":[2,{\"y\":2,\"z\":1}]},\"b\":1}", keyed},
      {"POST", "/pos/quote", json::object(), std::nullopt, "{}", with_body},
      {"GET", "/clients?page=2", json{{"q", "amal"}}, std::nullopt, R"({"q":"amal"})", with_body},
      {"DELETE",
       "/fnb/orders/9",
       json(nullptr),
       "job-2",
       "",
       {"host", "authorization", "x-idempotency-key"}},
      {"GET", "/Auth/token", std::nullopt, std::nullopt, "", bare},
  };
  for (const auto& row : rows) {
    // Cleared for each row, so that the count of one below covers this row's call alone.
    ASSERT_TRUE(session_test::test_server().clear_requests());
    auto reply = api(world_, row.path, row.method, row.body, row.key);
    ASSERT_TRUE(reply) << row.method << " " << row.path << ": " << describe(reply);
    auto seen = session_test::requests_to(row.path);
    ASSERT_EQ(seen.size(), 1U) << row.path;
    EXPECT_EQ(seen[0].method, row.method) << row.path;
    EXPECT_EQ(seen[0].body, row.sent_body) << row.path;
    EXPECT_EQ(header_names(seen[0]), row.headers) << row.path;
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + access_token()) << row.path;
    // Both sides are optional: a row without a key requires that the header is absent, not merely
    // empty.
    EXPECT_EQ(seen[0].header("X-Idempotency-Key"), row.key) << row.path;
    if (row.headers.contains("content-type")) {
      EXPECT_EQ(seen[0].header("Content-Type"), "application/json") << row.path;
    }
  }
}

// An answer that parses as JSON is a reply, whatever its status or content type. Only when it does
// not parse does the status choose the error: 408, 429, 500 and 502 read as temporarily
// unavailable, while 200, 401 and 404 read as an invalid response.
TEST_F(ApiProxyTest, ReadsEveryAnswerAsJsonWhateverItsStatus) {
  struct Row {
    std::string path;
    json answer;  // the route's answer fields
    std::string expected;
  };
  const std::string failed = failure(ps::text::kConnectionFailed);
  const std::string invalid = failure(ps::text::kInvalidResponse);
  // The two sides of the limit give different errors. An answer of exactly this size is read to
  // its end and then fails as JSON; one byte more counts as a failed connection.
  const std::size_t cap = ps::kMaxAnswerBytes;
  const std::vector<Row> rows = {
      {"/empty", {{"status", 200}, {"body", ""}}, R"(reply {"body":null,"status":200})"},
      {"/no-content", {{"status", 204}}, R"(reply {"body":null,"status":204})"},
      {"/moved",
       {{"status", 302}, {"json", {{"moved", true}}}, {"redirect", "/api/v1/elsewhere"}},
       R"(reply {"body":{"moved":true},"status":302})"},
      {"/failed",
       {{"status", 500}, {"json", {{"error", {{"code", "X"}}}}}},
       R"(reply {"body":{"error":{"code":"X"}},"status":500})"},
      {"/refused",
       {{"status", 422}, {"json", json::array({1})}},
       R"(reply {"body":[1],"status":422})"},
      {"/text",
       {{"status", 200}, {"headers", {{"Content-Type", "text/plain"}}}, {"body", "[1]"}},
       R"(reply {"body":[1],"status":200})"},
      {"/html-502",
       {{"status", 502}, {"body", "<html>bad gateway</html>"}},
       failure(ps::text::temporarily_unavailable(502))},
      {"/html-500",
       {{"status", 500}, {"body", "<html>oops</html>"}},
       failure(ps::text::temporarily_unavailable(500))},
      {"/html-429",
       {{"status", 429}, {"body", "slow down"}},
       failure(ps::text::temporarily_unavailable(429))},
      {"/html-408",
       {{"status", 408}, {"body", "late"}},
       failure(ps::text::temporarily_unavailable(408))},
      {"/html-404", {{"status", 404}, {"body", "<html>not here</html>"}}, invalid},
      {"/html-401", {{"status", 401}, {"body", "<html>sign in</html>"}}, invalid},
      {"/half-json", {{"status", 200}, {"body", "{\"a\":"}}, invalid},
      {"/drop-before", {{"drop", "before_head"}}, failed},
      {"/drop-after", {{"drop", "after_head"}, {"json", {{"a", 1}}}}, failed},
      {"/drop-mid", {{"drop", "mid_body"}, {"json", {{"a", std::string(4096, 'a')}}}}, failed},
      {"/at-the-cap", {{"hugeBytes", cap}}, invalid},
      {"/over-the-cap", {{"hugeBytes", cap + 1}}, failed},
  };
  // The server matches the full path, so the prefix that callers of api() leave out is put back
  // here.
  for (const auto& row : rows) {
    json route = row.answer;
    route["path"] = "/api/v1" + row.path;
    ASSERT_TRUE(session_test::test_server().add_route(route));
  }
  for (const auto& row : rows) {
    EXPECT_EQ(describe(api(world_, row.path)), row.expected) << row.path;
  }
  EXPECT_TRUE(session_test::requests_to("/elsewhere").empty()) << "redirects are not followed";
  EXPECT_TRUE(session_test::token_requests("refresh_token").empty())
      << "an HTML 401 is no reason to renew";
}

// The refused paths are other spellings of /auth/token: a dot segment, a percent-encoded letter,
// and path parameters after a semicolon. The check has to see through them, or a caller could
// reach the token endpoint itself. Methods are matched by case, so "get" fails like the
// unsupported HEAD.
TEST_F(ApiProxyTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  struct Row {
    std::string path;
    std::string method;
    std::optional<std::string> key;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"/auth/token", "POST", std::nullopt, failure(ps::text::kInvalidOperation)},
      {"/./auth/token", "POST", std::nullopt, failure(ps::text::kInvalidOperation)},
      {"/%61uth/token", "POST", std::nullopt, failure(ps::text::kInvalidOperation)},
      {"/auth;/token", "POST", std::nullopt, failure(ps::text::kInvalidOperation)},
      {"/auth;jsessionid=1/token", "POST", std::nullopt, failure(ps::text::kInvalidOperation)},
      {"/.;/auth/token", "POST", std::nullopt, failure(ps::text::kInvalidOperation)},
      {"/me", "get", std::nullopt, failure(ps::text::kInvalidMethod)},
      {"/me", "HEAD", std::nullopt, failure(ps::text::kInvalidMethod)},
      {"/pos/checkout", "POST", "", failure(ps::text::kInvalidOperationKey)},
      {"/pos/checkout", "POST", "job 1", failure(ps::text::kInvalidOperationKey)},
      {"/pos/checkout", "POST", std::string(121, 'k'), failure(ps::text::kInvalidOperationKey)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(describe(api(world_, row.path, row.method, std::nullopt, row.key)), row.expected)
        << row.method << " " << row.path;
  }
  // The whole record is read here, not the requests to one path, so a request sent anywhere would
  // show.
  auto seen = session_test::test_server().requests();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
  // The other side of the length limit: 120 characters are accepted, where the 121 in the table
  // are refused.
  auto longest = api(world_, "/pos/checkout", "POST", json::object(), std::string(120, 'k'));
  EXPECT_TRUE(longest) << describe(longest);
}

// The same key with the same body is answered from the first run; the same key with another total
// is refused by the server. The proxy passes both answers on unchanged.
TEST_F(ApiProxyTest, ARepeatedKeyGetsTheFirstAnswerAgain) {
  auto first = api(world_, "/pos/checkout", "POST", json{{"total", 500}}, "job-7");
  auto again = api(world_, "/pos/checkout", "POST", json{{"total", 500}}, "job-7");
  ASSERT_TRUE(first && again) << describe(first) << " / " << describe(again);
  EXPECT_EQ((*first)["status"], 201);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ((*first)["body"]["data"]["execution"], 1);
  // The server's own counter shows that the second call did no work, which two equal replies alone
  // would leave open.
  EXPECT_EQ(session_test::business_state()["executed"], 1);

  // The sale can also be looked up by its key, and the list holds exactly the one entry that the
  // first call returned.
  auto found = api(world_, "/sales?idempotencyKey=job-7");
  ASSERT_TRUE(found) << describe(found);
  EXPECT_EQ((*found)["body"]["data"], json::array({(*first)["body"]["data"]}));
  auto reused = api(world_, "/pos/checkout", "POST", json{{"total", 900}}, "job-7");
  ASSERT_TRUE(reused) << describe(reused);
  EXPECT_EQ((*reused)["status"], 422) << "an error answer is the page's to judge";
  EXPECT_EQ((*reused)["body"]["error"]["code"], "IDEMPOTENCY_KEY_REUSED");
}

// All six calls go out with the same expired token and come back unauthorised. One of them renews,
// the others must take over its result: six separate renewals would present a refresh token that
// the first had already used up.
TEST_F(ApiProxyTest, ConcurrentUnauthorisedCallsShareOneRenewal) {
  constexpr int kCalls = 6;
  const std::string old_token = access_token();
  // Must come before the calls start, so that each first attempt carries the old token.
  session_test::expire_access_tokens();
  std::vector<std::future<base::Result<json, std::string>>> calls;
  // The calls are only started here and collected in the next loop; finishing each one at once
  // would make them run in turn and leave nothing to share.
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(session_test::start(
        world_.runtime(), ps::api_request(world_.app(), world_.state(), "/pos/checkout", "POST",
                                          json{{"n", i}}, "job-" + std::to_string(i))));
  }
  for (int i = 0; i < kCalls; ++i) {
    auto reply = session_test::finish(calls[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(reply) << "call " << i << ": " << describe(reply);
    EXPECT_EQ((*reply)["status"], 201) << "call " << i;
    // The key in each answer shows that no call was handed the reply of another.
    EXPECT_EQ((*reply)["body"]["data"]["key"], "job-" + std::to_string(i));
  }
  EXPECT_EQ(session_test::token_requests("refresh_token").size(), 1U);
  const std::string new_token = access_token();
  EXPECT_NE(new_token, old_token);
  // The version is 0 after a pairing and goes up with a renewal, so 1 means that exactly one was
  // applied.
  EXPECT_EQ(world_.live_copy()->token_version, 1U);

  // The requests of the six calls arrive interleaved, so they are grouped by key; within a group
  // the order of arrival remains.
  std::map<std::string, std::vector<std::string>> tokens_by_key;
  for (const auto& request : session_test::requests_to("/pos/checkout")) {
    tokens_by_key[request.header("X-Idempotency-Key").value_or("")].push_back(
        request.header("Authorization").value_or(""));
  }
  ASSERT_EQ(tokens_by_key.size(), static_cast<std::size_t>(kCalls));
  for (const auto& [key, tokens] : tokens_by_key) {
    // Exactly two attempts for each key, the old token first. This also shows that the repeat
    // keeps its idempotency key, without which the server could run the sale twice.
    EXPECT_EQ(tokens, (std::vector<std::string>{"Bearer " + old_token, "Bearer " + new_token}))
        << key;
  }
}

// The program first tries a call as one exchange on the network pool. What
// that settles, what it leaves to the task, and what reaches the server.
TEST_F(ApiProxyTest, OneExchangeSettlesMostCallsAndLeavesTheRestToTheTask) {
  // "settled" means the quick attempt produced the final result, which may be an error; "refused"
  // means it was sent and answered as unauthorised. No row has both, and where both are false
  // nothing was sent.
  struct Row {
    std::string name;
    std::function<void()> before;
    std::string path;
    std::string method;
    bool settled;
    bool refused;
    std::size_t sent;  // requests to `path` from the quick attempt alone
  };
  // Declared outside the table because the lock that the busy row takes in its "before" step must
  // last through the quick attempt.
  std::optional<ps::SessionState::LiveGuard> held;
  // The row with the expired token leaves a renewed one behind, so the rows after it start with a
  // valid token again.
  const std::vector<Row> rows = {
      {"a live session", [] {}, "/pos/checkout", "POST", true, false, 1},
      {"an expired token", [] { session_test::expire_access_tokens(); }, "/pos/checkout", "POST",
       false, true, 1},
      {"/me keeps the principal", [] {}, "/me", "GET", false, false, 0},
      {"the session busy", [&] { held = world_.state().try_lock_live(); }, "/pos/checkout", "POST",
       false, false, 0},
      {"a bad method", [] {}, "/pos/checkout", "BREW", true, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(session_test::test_server().clear_requests());
    row.before();
    const std::optional<json> body =
        row.method == "GET" ? std::nullopt : std::optional(json{{"n", 1}});
    auto quick = ps::api_request_now(world_.state(), row.path, row.method, body, "job-q");
    EXPECT_EQ(quick.reply.has_value(), row.settled);
    EXPECT_EQ(quick.refused.has_value(), row.refused);
    EXPECT_EQ(session_test::requests_to(row.path).size(), row.sent);
    // The lock has to be released before the task runs, because the task needs the session that
    // this guard keeps busy.
    held.reset();
    // The rows with a live session and with the bad method end here, since there is nothing left
    // for the task.
    if (quick.reply) continue;
    // The task takes it from there; an expired token is renewed once, and the
    // call sent once more with the new one.
    auto reply = session_test::read_reply(
        world_.run(ps::api_request(world_.app(), world_.state(), row.path, row.method, body,
                                   "job-q", std::move(quick.refused))));
    ASSERT_TRUE(reply) << describe(reply);
    EXPECT_EQ((*reply)["status"], row.path == "/me" ? 200 : 201);
    // With the expired token the quick attempt sent one request and the task adds one, so two in
    // all. A third would mean that the task had repeated the call with the old token instead of
    // using the refusal handed to it.
    EXPECT_EQ(session_test::requests_to(row.path).size(), row.sent + 1);
    EXPECT_EQ(session_test::token_requests("refresh_token").size(), row.refused ? 1U : 0U);
  }
}

// The quick attempt does not report the missing session itself; it returns neither a reply nor a
// refusal, and the message comes from the task.
TEST_F(ApiProxyTest, ASignedOutCallIsLeftToTheTaskWhichSaysToSignIn) {
  ASSERT_TRUE(world_.run(ps::session_logout(world_.app(), world_.state())));
  ASSERT_TRUE(session_test::test_server().clear_requests());
  auto quick =
      ps::api_request_now(world_.state(), "/pos/checkout", "POST", json::object(), "job-1");
  EXPECT_FALSE(quick.reply || quick.refused);
  auto reply = api(world_, "/pos/checkout", "POST", json::object(), "job-1");
  EXPECT_EQ(describe(reply), failure(ps::text::kSignInFirst));
  EXPECT_TRUE(session_test::requests_to("/pos/checkout").empty());
}

// The route answers 401 whatever the token, so the renewal succeeds and the repeated call is
// refused again. Two requests and one renewal show that the proxy stops there instead of looping,
// and the page gets the server's own body.
TEST_F(ApiProxyTest, ASecondUnauthorisedAnswerIsReturnedAsItIs) {
  route({{"path", "/api/v1/always-401"}, {"status", 401}, {"json", {{"error", "nope"}}}});
  auto reply = api(world_, "/always-401", "POST", json::object(), "job-1");
  EXPECT_EQ(describe(reply), R"(reply {"body":{"error":"nope"},"status":401})");
  EXPECT_EQ(session_test::token_requests("refresh_token").size(), 1U);
  EXPECT_EQ(session_test::requests_to("/always-401").size(), 2U);
}

// Each row makes the server reject the refresh token for good. The session must then be gone from
// memory, and both the vault file and the stored device key with it.
TEST_F(RememberedApiProxyTest, ARejectedRenewalSignsOutAndRemovesTheVault) {
  struct Row {
    std::string name;
    json fault;  // null: the server refuses the used-up refresh token itself
  };
  // For 401 and 403 the status alone is enough, even with an HTML body. A 400 needs the code
  // invalid_grant, compared without regard to case; the next test shows a 400 with another code
  // keeping the session.
  const std::vector<Row> rows = {
      {"refresh token no longer valid", nullptr},
      {"401", {{"status", 401}, {"json", json::object()}}},
      {"403", {{"status", 403}, {"body", "<html>forbidden</html>"}}},
      {"400 invalid_grant in capitals", {{"status", 400}, {"json", {{"error", "INVALID_GRANT"}}}}},
  };
  for (const auto& row : rows) {
    // The first row uses the fixture's pairing. Each row ends its session, so the later ones have
    // to pair again.
    if (!world_.live_copy()) {
      session_test::reset_business();
      ASSERT_TRUE(session_test::pair(world_, true)) << row.name;
    }
    ASSERT_TRUE(world_.vault_exists()) << row.name;
    json state = session_test::business_state();
    // With no access token known to the server, /me is answered 401, and that sets off the
    // renewal.
    state["access"] = json::object();
    if (row.fault.is_null()) {
      state["refresh"] = json::object();
    } else {
      // The fault is limited to the refresh grant, so other requests are still answered in the
      // normal way.
      json fault = row.fault;
      fault["op"] = "token";
      fault["grant"] = "refresh_token";
      state["faults"] = json::array({fault});
    }
    session_test::set_business_state(state);

    EXPECT_EQ(describe(api(world_, "/me")), failure(ps::text::kSessionExpired)) << row.name;
    EXPECT_FALSE(world_.live_copy().has_value()) << row.name;
    EXPECT_FALSE(world_.vault_exists()) << row.name;
    EXPECT_FALSE(world_.device_key_stored()) << row.name;
    // The first call reports that the session expired; from the second on there is simply none.
    EXPECT_EQ(describe(api(world_, "/me")), failure(ps::text::kSignInFirst)) << row.name;
  }
}

// The counterpart of the test above: failures that may pass must leave the session, the refresh
// token and the vault as they were, so that a later call can still renew.
TEST_F(RememberedApiProxyTest, ATransientRenewalFailureKeepsTheSession) {
  struct Row {
    std::string name;
    json fault;
    std::string expected;
  };
  // The 500 row carries invalid_grant and still counts as passing: the code matters only with a
  // 400. A 200 without both tokens is not taken over in part.
  const std::vector<Row> rows = {
      {"500",
       {{"status", 500}, {"json", {{"error", "invalid_grant"}}}},
       failure(ps::text::renewal_unavailable(500))},
      {"400 with another code",
       {{"status", 400}, {"json", {{"error", "invalid_request"}}}},
       failure(ps::text::renewal_unavailable(400))},
      {"429 page",
       {{"status", 429}, {"body", "<html>slow</html>"}},
       failure(ps::text::renewal_unavailable(429))},
      // A status makes the fault replace the grant, so the refresh token is not used up.
      // (On a reused connection libcurl sends once more after such a drop: the
      // fault stays until the row is done.)
      {"dropped", {{"status", 500}, {"drop", "before_head"}}, failure(ps::text::kRenewalNoAnswer)},
      {"200 without refresh token",
       {{"status", 200}, {"json", {{"access_token", "a"}}}},
       failure(ps::text::kIncompleteRenewal)},
      {"200 HTML",
       {{"status", 200}, {"body", "<html>ok</html>"}},
       failure(ps::text::kIncompleteRenewal)},
  };
  // Done once for the whole table. As no row renews successfully, the token stays expired and each
  // row's call tries again.
  session_test::expire_access_tokens();
  const auto before = world_.live_copy();
  const auto vault_before = session_test::read_file(world_.vault_path());
  for (const auto& row : rows) {
    json fault = row.fault;
    fault["op"] = "token";
    fault["grant"] = "refresh_token";
    session_test::add_fault(fault);
    EXPECT_EQ(describe(api(world_, "/me")), row.expected) << row.name;
    // Removed before the next row adds its own, so that two faults never compete for one request.
    session_test::clear_faults();
    auto live = world_.live_copy();
    ASSERT_TRUE(live) << row.name;
    EXPECT_EQ(live->generation, before->generation) << row.name;
    EXPECT_EQ(live->session.refresh_token, before->session.refresh_token) << row.name;
    // The file is compared byte for byte, so even a save of half a grant would show.
    EXPECT_EQ(session_test::read_file(world_.vault_path()), vault_before) << row.name;
  }
  // After six failed attempts the old refresh token still works, and the version of 1 shows that
  // none of them was counted as a renewal.
  auto recovered = api(world_, "/me");
  ASSERT_TRUE(recovered) << describe(recovered);
  EXPECT_EQ((*recovered)["status"], 200);
  EXPECT_EQ(world_.live_copy()->token_version, 1U);
}

TEST_F(RememberedApiProxyTest, ANewPairingDuringARenewalWinsAndTheStaleTokenIsRevoked) {
  // Sets up the race in one go: a code for the second pairing, no valid access token so that the
  // call has to renew, and a 10-second delay on the refresh grant to keep that renewal open.
  json state = session_test::business_state();
  state["codes"] = json::array({"222222222222"});
  state["access"] = json::object();
  state["faults"] = json::array({{{"op", "token"}, {"grant", "refresh_token"}, {"delayMs", 10000}}});
  session_test::set_business_state(state);

  auto call = session_test::start(
      world_.runtime(), ps::api_request(world_.app(), world_.state(), "/pos/checkout", "POST",
                                        json::object(), "job-1"));
  // Wait until the renewal is on its way, then pair anew. The renewal is held
  // long enough for the pairing (an Argon2id derivation) even on a loaded machine.
  for (int i = 0; i < 100 && session_test::token_requests("refresh_token").empty(); ++i) {
    // At most 100 rounds of 20 ms, so about two seconds before the check below fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // If the renewal were not yet at the server, the pairing would come first and the race would not
  // be tested.
  ASSERT_EQ(session_test::token_requests("refresh_token").size(), 1U);
  auto paired =
      world_.run(ps::session_pair(world_.app(), world_.state(), world_.server_base(),
                                  base::SecureBuffer(std::string_view("222222222222")),
                                  base::SecureBuffer(session_test::kDevicePassword), true));
  ASSERT_TRUE(paired) << describe(paired);
  // Taken before the delayed renewal ends, as the state that it must not change.
  const auto fresh = world_.live_copy();

  // The waiting call belongs to the replaced session, so it ends with an error even though its
  // renewal got an answer; it must not go on with the new session's tokens.
  EXPECT_EQ(describe(session_test::finish(call)), failure(ps::text::kSessionEnded));
  auto live = world_.live_copy();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->generation, fresh->generation);
  EXPECT_EQ(live->session.refresh_token, fresh->session.refresh_token);
  // A version of 0 means that the late renewal was not applied to the new session.
  EXPECT_EQ(live->token_version, 0U);

  // The server lists each refresh token with its status. Exactly one may be revoked, the one that
  // the late renewal brought back, while the new session's token has to stay active.
  json refresh = session_test::business_state()["refresh"];
  std::vector<std::string> revoked;
  for (const auto& [token, status] : refresh.items()) {
    if (status == "revoked") {
      revoked.push_back(token);
    }
  }
  ASSERT_EQ(revoked.size(), 1U) << refresh.dump();
  EXPECT_NE(revoked[0], fresh->session.refresh_token.view());
  EXPECT_EQ(refresh[std::string(fresh->session.refresh_token.view())], "active");

  world_.restart();  // the new session's vault was not overwritten by the stale renewal
  // Memory is empty after the restart, so the token compared below can only come from the vault
  // file.
  auto unlocked = world_.run(ps::session_unlock(world_.app(), world_.state(),
                                                base::SecureBuffer(session_test::kDevicePassword)));
  ASSERT_TRUE(unlocked) << describe(unlocked);
  EXPECT_EQ(world_.live_copy()->session.refresh_token, fresh->session.refresh_token);
}

TEST_F(RememberedApiProxyTest, AFailedSaveAfterRenewalWarnsAndIsRetriedOnTheNextCall) {
  session_test::expire_access_tokens();
  // Keeps the working function so that it can be put back later. The replacement fails whenever
  // the vault's folder is asked for, which makes the save impossible while the network still
  // works.
  auto directory = world_.app().vault.data_directory;
  world_.app().vault.data_directory = [] {
    return base::Result<std::filesystem::path>(base::unexpected(std::string("gone")));
  };
  // The call itself succeeds and the failed save is only a warning: the server has already
  // replaced the tokens, so the new ones have to stay in use from memory.
  auto reply = api(world_, "/me");
  ASSERT_TRUE(reply) << describe(reply);
  EXPECT_EQ((*reply)["status"], 200);
  EXPECT_EQ((*reply)["warning"], std::string(ps::text::kSaveWarning));
  // Marks memory as newer than the file; the next call saves again because of it.
  EXPECT_TRUE(world_.live_copy()->unsaved);

  world_.app().vault.data_directory = directory;
  // A different path on purpose: the retry hangs on the session's flag and not on the call that
  // failed to save.
  auto next = api(world_, "/pos/bootstrap");
  ASSERT_TRUE(next) << describe(next);
  EXPECT_FALSE(next->contains("warning"));
  EXPECT_FALSE(world_.live_copy()->unsaved);
  world_.restart();
  auto unlocked = world_.run(ps::session_unlock(world_.app(), world_.state(),
                                                base::SecureBuffer(session_test::kDevicePassword)));
  ASSERT_TRUE(unlocked) << describe(unlocked);
  // The version starts again at 0 after an unlock, so it cannot tell whether the renewed tokens
  // were saved; the call below does.
  EXPECT_EQ(world_.live_copy()->token_version, 0U);
  auto after = api(world_, "/pos/bootstrap");
  ASSERT_TRUE(after) << describe(after);
  EXPECT_EQ((*after)["status"], 200) << "the saved tokens are the renewed ones";
  // Still the single renewal from the start. Had the vault held the old tokens, the last call
  // would have been unauthorised and asked for a second one.
  EXPECT_EQ(session_test::token_requests("refresh_token").size(), 1U);
}

// Follows the principal through its life: caching is refused without one, a plain GET /me stores
// it, near misses leave it alone, and a 403 on /me removes it together with the cached context.
TEST_F(RememberedApiProxyTest, MeKeepsThePrincipalThatOfflineSellingNeeds) {
  const json principal = session_test::business_state().value(
      "principal", json{{"kind", "member"},
                        {"id", 7},
                        {"name", "Amal"},
                        {"tenant", {{"id", 41}, {"name", "Test shop"}}}});
  // The tenant id is the same as in the fallback principal, 41, so the context belongs to the shop
  // that /me reports.
  const json context = {{"tenant", {{"id", 41}}}, {"catalogue", json::array({1, 2})}};
  auto cache = [&] {
    return world_.run(ps::cache_offline_context(world_.app(), world_.state(), context));
  };
  auto hand_back = [&] { return world_.run(ps::offline_context(world_.app(), world_.state())); };

  // Pairing alone is not enough: until /me has been answered there is no principal to cache the
  // context for.
  EXPECT_EQ(describe(cache()), failure(ps::text::kVerifyOnline));
  auto me = api(world_, "/me");
  ASSERT_TRUE(me) << describe(me);
  EXPECT_EQ(world_.live_copy()->session.principal, principal) << "the data member of the envelope";
  EXPECT_EQ(describe(cache()), "reply null");
  auto offline = hand_back();
  ASSERT_TRUE(offline) << describe(offline);
  EXPECT_EQ((*offline)["principal"], principal);

  struct Row {
    std::string name;
    std::string method;
    std::string path;
    json route;  // an answer for the path, or null for the business's own
    bool principal_changes;
  };
  // An answer without "meta" is no envelope, so the whole body is kept as the principal, not its
  // "data" member.
  const json bare = {{"kind", "member"}, {"tenant", {{"id", 41}}}, {"whole", true}};
  // Only a GET of exactly /me with a good status may replace the principal. Another method, a
  // trailing slash, a query or a 500 must not, although those answers carry a different "kind"
  // that would be noticed.
  const std::vector<Row> rows = {
      {"POST /me", "POST", "/me", {{"json", {{"meta", {}}, {"data", {{"kind", "x"}}}}}}, false},
      {"/me/", "GET", "/me/", {{"json", {{"meta", {}}, {"data", {{"kind", "x"}}}}}}, false},
      {"/me?x=1", "GET", "/me?x=1", {{"json", {{"meta", {}}, {"data", {{"kind", "x"}}}}}}, false},
      {"GET /me 500", "GET", "/me", {{"status", 500}, {"json", {{"kind", "x"}}}}, false},
      {"GET /me without meta", "GET", "/me", {{"json", bare}}, true},
  };
  for (const auto& row : rows) {
    json route = row.route;
    // The server matches the path without its query, so "/me?x=1" is registered as "/api/v1/me".
    route["path"] = "/api/v1" + row.path.substr(0, row.path.find('?'));
    // One use each, so that a route does not answer for a later row with the same path.
    route["times"] = 1;
    ASSERT_TRUE(session_test::test_server().add_route(route));
    // Compared with the state just before the call, so each row is judged by its own effect.
    const auto before = world_.live_copy()->session.principal;
    auto reply = api(world_, row.path, row.method);
    ASSERT_TRUE(reply) << row.name << ": " << describe(reply);
    const auto after = world_.live_copy()->session.principal;
    EXPECT_EQ(after != before, row.principal_changes) << row.name;
    if (row.principal_changes) {
      EXPECT_EQ(after, bare) << row.name;
    }
  }

  // Remembered to show that dropping the offline data does not set this time back.
  const auto last_seen = world_.live_copy()->session.last_seen;
  ASSERT_TRUE(session_test::test_server().add_route(
      {{"path", "/api/v1/me"}, {"status", 403}, {"json", {{"error", "gone"}}}, {"times", 1}}));
  // The refusal is still a normal reply for the page; the loss of offline authorisation happens
  // beside it, and the session itself stays live.
  auto refused = api(world_, "/me");
  ASSERT_TRUE(refused) << describe(refused);
  auto live = world_.live_copy();
  EXPECT_FALSE(live->session.principal.has_value());
  EXPECT_FALSE(live->session.offline_context.has_value());
  EXPECT_EQ(live->session.cached_at, 0U);
  EXPECT_GE(live->session.last_seen, last_seen);
  // Without the cached data, offline selling has to be prepared again online.
  EXPECT_EQ(describe(hand_back()), failure(ps::text::kPrepareOnline));

  world_.restart();  // and so the vault holds it
  ASSERT_TRUE(world_.run(ps::session_unlock(world_.app(), world_.state(),
                                            base::SecureBuffer(session_test::kDevicePassword))));
  EXPECT_FALSE(world_.live_copy()->session.principal.has_value());
  EXPECT_EQ(describe(hand_back()), failure(ps::text::kPrepareOnline));
}

// The route has no limit on its uses, so /me is refused again after the renewal. That second 401
// removes the principal while the session stays, unlike a rejected renewal, which ends it.
TEST_F(ApiProxyTest, MeAnsweredUnauthorisedTwiceEndsOfflineAuthorisation) {
  ASSERT_TRUE(api(world_, "/me"));
  ASSERT_TRUE(world_.live_copy()->session.principal.has_value());
  route({{"path", "/api/v1/me"}, {"status", 401}, {"json", {{"error", "expired"}}}});
  auto reply = api(world_, "/me");
  EXPECT_EQ(describe(reply), R"(reply {"body":{"error":"expired"},"status":401})");
  EXPECT_FALSE(world_.live_copy()->session.principal.has_value());
}

// Every thread of the network pool gets a warm connection to the server:
// calls held long enough that each starts a thread of its own.
void warm_every_network_thread(session_test::SessionWorld& world) {
  // All the calls are started before the first is collected, so they overlap. The route they use
  // holds each answer back for 300 ms, which keeps one thread from serving two of them in turn.
  constexpr int kThreads = 8;
  std::vector<std::future<base::Result<json, std::string>>> calls;
  for (int i = 0; i < kThreads; ++i) {
    calls.push_back(session_test::start(
        world.runtime(), ps::api_request(world.app(), world.state(), "/warm", "GET", std::nullopt,
                                         std::nullopt)));
  }
  for (auto& call : calls) {
    auto reply = session_test::finish(call);
    ASSERT_TRUE(reply) << describe(reply);
  }
}

// libcurl sends a request again by itself when a reused connection dies
// before the first answer byte. The token grants (a single-use code, a
// rotating refresh token) and the revoke go on a fresh connection each, so a
// server that drops reused connections sees each of them once; an ordinary
// call on a warm connection shows the resend.
TEST_F(ApiProxyTest, GrantsAndTheRevokeReachTheServerOnce) {
  // "run" does the operation and tells whether it succeeded; "seen" counts afterwards how often
  // its request reached the server.
  struct Row {
    std::string name;
    json fault;
    std::function<bool()> run;
    std::function<std::size_t()> seen;
    std::size_t expected;
  };
  auto api_ok = [this](const std::string& path) {
    auto reply = api(world_, path);
    return reply && (*reply)["status"] == 200;
  };
  // The first row is the control: its count of 2 proves that the drop really happens, without
  // which the ones below would prove nothing. The revoke comes last because signing out ends the
  // session that the other rows and the warming calls need.
  const std::vector<Row> rows = {
      {"an ordinary call (resent)",
       {{"op", "operation"}, {"path", "/pos/bootstrap"}},
       [&] { return api_ok("/pos/bootstrap"); },
       [] { return session_test::requests_to("/pos/bootstrap").size(); },
       2},
      {"renewal",
       {{"op", "token"}, {"grant", "refresh_token"}},
       [&] {
         // The call finds its token expired and has to renew, which sends the grant this row
         // counts.
         session_test::expire_access_tokens();
         return api_ok("/me");
       },
       [] { return session_test::token_requests("refresh_token").size(); },
       1},
      {"pairing",
       {{"op", "token"}, {"grant", "pos_connection_code"}},
       [&] {
         // The server must know the code before the pairing can succeed; the rest of its state is
         // written back as it was read.
         json state = session_test::business_state();
         state["codes"] = json::array({"333333333333"});
         session_test::set_business_state(state);
         return static_cast<bool>(world_.run(
             ps::session_pair(world_.app(), world_.state(), world_.server_base(),
                              base::SecureBuffer(std::string_view("333333333333")),
                              base::SecureBuffer(), false)));
       },
       [] { return session_test::token_requests("pos_connection_code").size(); },
       1},
      {"sign-in",
       {{"op", "token"}, {"grant", "password"}},
       [&] {
         return static_cast<bool>(world_.run(ps::session_login(
             world_.app(), world_.state(), world_.server_base(), "shop-app", "amal@example.com",
             base::SecureBuffer(std::string_view("staff-password")), std::nullopt)));
       },
       [] { return session_test::token_requests("password").size(); },
       1},
      {"revoke",
       {{"op", "revoke"}},
       [&] { return static_cast<bool>(world_.run(ps::session_logout(world_.app(), world_.state()))); },
       [] { return session_test::requests_to("/auth/revoke").size(); },
       1},
  };
  route({{"path", "/api/v1/warm"}, {"delayMs", 300}, {"json", json::object()}});
  for (const auto& row : rows) {
    // Repeated for each row, because a drop closes a connection and a sign-in or pairing may have
    // changed the session in between.
    warm_every_network_thread(world_);
    ASSERT_TRUE(session_test::test_server().clear_requests());
    json fault = row.fault;
    // Strikes only connections that have already served a request, so a grant on a fresh one
    // passes untouched.
    fault["drop"] = "reused_before_head";
    session_test::add_fault(fault);
    // Success is required in the control row too: the dropped request is sent again and answered.
    EXPECT_TRUE(row.run()) << row.name;
    session_test::clear_faults();
    EXPECT_EQ(row.seen(), row.expected) << row.name;
  }
}

// The answer reaches the page as the server wrote it: checked, never parsed
// and written again, except where the proxy reads it itself.
TEST_F(ApiProxyTest, TheAnswerIsSplicedIntoTheReplyAsItWasSent) {
  struct Row {
    std::string name;
    std::string body;  // the answer's bytes
    std::string expected;
  };
  const std::string invalid = failure(ps::text::kInvalidResponse);
  // As many nested arrays as the limit allows; the next value adds one level to land just beyond
  // it.
  std::string deep_enough = std::string(ps::kAnswerMaxDepth, '[') +
                            std::string(ps::kAnswerMaxDepth, ']');
  std::string too_deep = "[" + deep_enough + "]";
  // The first row has what parsing and writing again would change: z before a, the spaces, 1.50,
  // -0.0, 1e2, the escaped letter and the newline at the end. The rejected rows show that the text
  // is still fully checked, including repeated keys and a byte-order mark, which many parsers let
  // through.
  const std::vector<Row> rows = {
      {"member order and spacing kept",
       " {\"z\": 1, \"a\": [1.50, -0.0, 1e2, \"\\u00e9\\n\"]}\n",
       "{\"status\":200,\"body\": {\"z\": 1, \"a\": [1.50, -0.0, 1e2, \"\\u00e9\\n\"]}\n}"},
      {"a bare value", "\"text\"", "{\"status\":200,\"body\":\"text\"}"},
      {"JSON null", "null", "{\"status\":200,\"body\":null}"},
      {"as deep as allowed", deep_enough, "{\"status\":200,\"body\":" + deep_enough + "}"},
      {"deeper than allowed", too_deep, invalid},
      {"a duplicate key", "{\"a\":1,\"a\":2}", invalid},
      {"two values", "{} {}", invalid},
      {"a byte-order mark", "\xef\xbb\xbf{}", invalid},
      {"invalid UTF-8", "[\"\xc3\"]", invalid},
      {"a lone surrogate", "[\"\\ud800\"]", invalid},
      {"a number out of range", "[1e999]", invalid},
      {"a closing quote missing", "{\"a\":\"x}", invalid},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& bytes = rows[i].body;
    // The rows are addressed by index, since their names hold spaces. The bytes travel in base64
    // because some are not valid UTF-8 and could not be put into the route's JSON as a string.
    route({{"path", "/api/v1/spliced/" + std::to_string(i)},
           {"headers", {{"Content-Type", "application/json"}}},
           {"bodyBase64", base::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size()})}});
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Compared as text: a parsed reply would lose exactly the order and spacing at stake.
    auto reply = session_test::text_reply(world_, "/spliced/" + std::to_string(i));
    EXPECT_EQ(reply, rows[i].expected) << rows[i].name;
  }
}

// Where the proxy must read the answer it still does: /me keeps the
// principal from the text it passes on, and a 401 renews and repeats; the
// page gets the final answer as sent, and the tokens of the renewal never.
TEST_F(ApiProxyTest, MeAndRenewalStillReadTheAnswer) {
  // The name holds an escape sequence, so the two readings can be told apart: the page must get
  // the six characters of the escape, while the stored principal must hold the decoded letter, the
  // bytes C3 89.
  const std::string me = "{\"meta\":{\"requestId\":\"r\"},\"data\":{\"tenant\":{\"id\":41},"
                         "\"kind\":\"member\",\"name\":\"Amal \\u00c9\"}}";
  route({{"path", "/api/v1/me"}, {"headers", {{"Content-Type", "application/json"}}},
         {"body", me}, {"times", 1}});
  EXPECT_EQ(session_test::text_reply(world_, "/me"),
            "{\"status\":200,\"body\":" + me + "}");
  EXPECT_EQ(world_.live_copy()->session.principal,
            json({{"kind", "member"}, {"name", "Amal \xc3\x89"}, {"tenant", {{"id", 41}}}}));

  // Copied into strings now, because the renewal below replaces both tokens in the session.
  const std::string old_access = access_token();
  const std::string old_refresh(world_.live_copy()->session.refresh_token.view());
  session_test::expire_access_tokens();
  const std::string after = session_test::text_reply(world_, "/pos/bootstrap");
  EXPECT_TRUE(after.starts_with("{\"status\":200,\"body\":")) << after;
  const auto live = world_.live_copy();
  EXPECT_NE(access_token(), old_access);
  // Both the replaced and the new pair are searched for, so neither the old tokens nor the
  // renewal's answer may show up in the reply.
  for (const std::string& token : {old_access, old_refresh, access_token(),
                                  std::string(live->session.refresh_token.view())}) {
    EXPECT_EQ(after.find(token), std::string::npos) << "a token reached the page";
  }
  EXPECT_EQ(session_test::token_requests("refresh_token").size(), 1U);
}

// A remembered session on a keychain that falls asleep (as one waiting for an
// unlock prompt) or goes away after the pairing: /me, an unrelated call and a
// token renewal each save the vault with the key in memory, without asking the
// keychain, and the vault stays bound to the device key. The keychain is only
// ever asked on the blocking pool, with no session lock held.
TEST(RememberedSessionOnAnUnwellKeychain, SavesWithTheKeyInMemoryAndStaysBound) {
  using Mode = session_test::SleepyStore::Mode;
  // Both kinds of trouble are tested, a keychain that does not answer and one that answers with an
  // error, as code may handle one and hang on the other.
  const std::pair<const char*, Mode> rows[] = {{"asleep", Mode::kAsleep},
                                               {"failing", Mode::kFailing}};
  for (const auto& [name, mode] : rows) {
    SCOPED_TRACE(name);
    session_test::reset_business();
    session_test::SleepyStore keychain(session_test::secret_service());
    session_test::TestDeviceKeys keys(keychain);
    session_test::SessionWorld world(&keys.store());
    // Locals are destroyed in reverse order, so this runs before the world's destructor, also when
    // an ASSERT returns early. The callback refers to the world and has to be gone by then.
    struct Wake {  // before the world goes, whatever happened
      session_test::SleepyStore& store;
      ~Wake() {
        store.on_call = nullptr;
        store.set_mode(Mode::kWorking);
      }
    } wake{keychain};
    // Atomic because the callback runs on whichever thread asks the keychain.
    std::atomic<int> on_worker{0};
    std::atomic<int> under_live{0};
    // Runs at each keychain call. The first check notices a call made on a runtime thread; the
    // second tries the session lock, and a failure means that somebody holds it at that moment.
    keychain.on_call = [&] {
      if (world.runtime().executor().running_in_this_thread()) ++on_worker;
      if (!world.state().try_lock_live()) ++under_live;
    };

    auto paired = session_test::pair(world, true);
    ASSERT_TRUE(paired) << describe(paired);
    EXPECT_EQ(*paired, nullptr) << "bound to the device key";
    // The fourth byte of the file is '3' for a vault bound to the device key; the same byte is
    // compared again after the saves below.
    ASSERT_EQ(session_test::read_file(world.vault_path())[3], '3');

    // The pairing needed a working keychain to store the device key; from here on the key in
    // memory has to be enough.
    keychain.set_mode(mode);
    auto me = api(world, "/me");
    ASSERT_TRUE(me) << describe(me);
    EXPECT_EQ((*me)["status"], 200);
    // A save that failed would add a warning to the reply, so its absence shows that the vault was
    // written.
    EXPECT_FALSE(me->contains("warning")) << describe(me);
    // The quick attempt gives up when the session is locked. A reply here therefore shows that no
    // save is still holding the lock while it waits for the keychain.
    auto quick = ps::api_request_now(world.state(), "/pos/bootstrap", "GET", std::nullopt,
                                     std::nullopt);
    ASSERT_TRUE(quick.reply.has_value()) << "an unrelated call waited for the session";
    EXPECT_TRUE(*quick.reply);
    session_test::expire_access_tokens();
    auto renewed = api(world, "/pos/bootstrap");
    ASSERT_TRUE(renewed) << describe(renewed);
    EXPECT_EQ((*renewed)["status"], 200);
    EXPECT_FALSE(renewed->contains("warning")) << describe(renewed);
    EXPECT_EQ(session_test::token_requests("refresh_token").size(), 1U);

    // Counts calls made while the keychain was asleep or failing: /me, the quick call and the
    // renewal must not have made one.
    EXPECT_EQ(keychain.calls_while_unwell(), 0);
    const auto live = world.live_copy();
    ASSERT_TRUE(live && live->vault_key);
    EXPECT_TRUE(live->vault_key->device_bound);
    EXPECT_FALSE(live->unsaved);
    EXPECT_EQ(session_test::read_file(world.vault_path())[3], '3') << "never saved password-only";

    // With the keychain back, the next start opens the vault with the device key.
    keychain.set_mode(Mode::kWorking);
    // The restart drops the key from memory, so this unlock has to fetch it from the keychain.
    world.restart();
    auto unlocked = world.run(ps::session_unlock(world.app(), world.state(),
                                                 base::SecureBuffer(session_test::kDevicePassword)));
    ASSERT_TRUE(unlocked) << describe(unlocked);
    EXPECT_FALSE(unlocked->contains("warning")) << describe(unlocked);
    // Compared with the copy taken before the restart, so an older vault with the tokens from
    // before the renewal would fail here.
    EXPECT_EQ(world.live_copy()->session.access_token, live->session.access_token)
        << "the renewed tokens were saved";
    // Both counters cover the whole round, including the pairing and the unlock, where the
    // keychain is really used.
    EXPECT_EQ(on_worker.load(), 0) << "the keychain was asked on a runtime worker";
    EXPECT_EQ(under_live.load(), 0) << "the keychain was asked under the session lock";
    keychain.on_call = nullptr;
  }
}

}  // namespace
