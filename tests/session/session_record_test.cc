// The saved session record: its compact JSON in the fixed key order, and the
// strict reading rules.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "pos/native/session/session.h"
#include "tests/session/support.h"

namespace {

using pos::session::parse_session;
using pos::session::serialize_session;
using pos::session::Session;
using session_test::bytes_of;

// Folds a failed write into the returned string, so a mismatch in EXPECT_EQ prints the error text
// instead of reading a result that holds no value. A record starts with a brace, so an "error: "
// string can't pass for one.
std::string serialized(const Session& session) {
  auto text = serialize_session(session);
  if (!text) {
    return "error: " + text.error();
  }
  return std::string(text->view());
}

// Sets the three members the reader insists on and leaves the rest at their defaults, which the
// writer shows as null for the two JSON members and 0 for the two times.
Session minimal(std::string base, std::string access, std::string refresh) {
  Session session;
  session.base = std::move(base);
  session.access_token = base::SecureBuffer(std::string_view(access));
  session.refresh_token = base::SecureBuffer(std::string_view(refresh));
  return session;
}

TEST(SessionRecord, WritesCompactJsonInTheFixedKeyOrder) {
  // The sample has no offline context. The key is still written, as null, so the record has the
  // same seven keys whatever the session holds.
  EXPECT_EQ(
      serialized(session_test::sample_session()),
      R"({"base":"https://shop.example","access_token":"access-1","refresh_token":"refresh-1",)"
      R"("principal":{"id":7,"name":"Amal"},"offline_context":null,"cached_at":1700000000,)"
      R"("last_seen":1700000100})");

  Session extremes =
      minimal("https://a.example", "quote\" back\\ nl\n tab\t ctl\x01 \xc3\xa9", "r");
  // An empty object must stay {} and not collapse into null, which stands for no context.
  extremes.offline_context = base::json::Value::object();
  // This is 18446744073709551615, too large for a signed 64-bit integer and not exact as a double,
  // so a detour through either type would change the digits.
  extremes.cached_at = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(serialized(extremes),
            R"({"base":"https://a.example","access_token":"quote\" back\\ nl\n tab\t ctl\u0001 )"
            "\xc3\xa9"
            R"(","refresh_token":"r","principal":null,"offline_context":{},)"
            R"("cached_at":18446744073709551615,"last_seen":0})");
}

TEST(SessionRecord, RefusesToWriteWhatCouldNotBeReadBack) {
  struct Row {
    const char* name;
    Session session;
  };
  // The byte c3 opens a two-byte sequence, but 28 is a plain "(" and not a continuation byte.
  Session bad_token = minimal("https://a.example", "bad \xc3\x28 utf-8", "r");
  Session bad_base = minimal("https://a.example\xff", "a", "r");
  // These three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not
  // allow.
  Session surrogate = minimal("https://a.example", "a", "\xed\xa0\x80");
  Session bad_principal = minimal("https://a.example", "a", "r");
  // An overlong form: c0 af spells "/" in two bytes where one is required. It sits inside a JSON
  // value, so the check has to reach nested strings too.
  bad_principal.principal = base::json::Value{{"name", "\xc0\xaf"}};
  Session too_deep = minimal("https://a.example", "a", "r");
  // The number ends up inside kSessionMaxDepth arrays. The record's own object adds one more
  // level, which puts the whole text one past the limit.
  base::json::Value nested = 1;
  for (std::size_t i = 0; i < pos::session::kSessionMaxDepth; ++i) {
    nested = base::json::Value::array({nested});
  }
  too_deep.offline_context = nested;

  Row rows[] = {{"invalid UTF-8 in a token", std::move(bad_token)},
                {"invalid UTF-8 in the base", std::move(bad_base)},
                {"a surrogate in a token", std::move(surrogate)},
                {"invalid UTF-8 in the principal", std::move(bad_principal)},
                {"nesting beyond the reader's limit", std::move(too_deep)}};
  for (const auto& row : rows) {
    auto text = serialize_session(row.session);
    ASSERT_FALSE(text) << row.name;
    // The rows share one error text, so the row name is what tells which case broke.
    EXPECT_EQ(text.error(), "Vault encoding failed") << row.name;
  }
}

TEST(SessionRecord, NestingUpToTheLimitRoundTrips) {
  Session session = minimal("https://a.example", "a", "r");
  base::json::Value nested = "leaf";
  // Runs one time fewer than the loop in the refusal test. With a limit of 4 it would make 3
  // arrays, and the record's object is the fourth level; the string leaf adds none.
  for (std::size_t i = 0; i + 1 < pos::session::kSessionMaxDepth; ++i) {
    nested = base::json::Value::array({nested});
  }
  session.offline_context = nested;
  auto text = serialize_session(session);
  ASSERT_TRUE(text) << text.error();
  auto back = parse_session(text->span());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->offline_context, nested);
}

TEST(SessionRecord, ReadsByItsRules) {
  struct Row {
    const char* json;
    const char* canonical;  // nullptr: the record is invalid
  };
  // What the accepted short records turn into: absent JSON members come out as null and absent
  // times as 0.
  const char* kMinimal = R"({"base":"b","access_token":"a","refresh_token":"r","principal":null,)"
                         R"("offline_context":null,"cached_at":0,"last_seen":0})";
  // Accepted rows come first. They show that key order and outer whitespace don't matter and that
  // unknown keys are dropped. Among the refused ones, 1.0 and 1e3 are whole numbers but not
  // written as plain integers, null is not a substitute for a missing time, and
  // 18446744073709551616 is one past the 64-bit range. A repeated key is refused even inside an
  // unknown member, and so are a byte order mark and anything but whitespace after the closing
  // brace.
  const Row rows[] = {
      {R"({"base":"b","access_token":"a","refresh_token":"r"})", kMinimal},
      {R"({"base":"b","access_token":"a","refresh_token":"r","principal":null,"offline_context":null})",
       kMinimal},
      {" \n{\"last_seen\":0,\"refresh_token\":\"r\",\"access_token\":\"a\",\"base\":\"b\"}\t\r\n ",
       kMinimal},
      {R"({"base":"b","access_token":"a","refresh_token":"r","extra":[1,{"x":2}],"more":null})",
       kMinimal},
      {R"({"base":"b","access_token":"a","refresh_token":"r","principal":[1,"two"],)"
       R"("offline_context":{"k":true},"cached_at":5,"last_seen":18446744073709551615})",
       R"({"base":"b","access_token":"a","refresh_token":"r","principal":[1,"two"],)"
       R"("offline_context":{"k":true},"cached_at":5,"last_seen":18446744073709551615})"},
      {R"({"access_token":"a","refresh_token":"r"})", nullptr},
      {R"({"base":"b","refresh_token":"r"})", nullptr},
      {R"({"base":"b","access_token":"a"})", nullptr},
      {R"({"base":null,"access_token":"a","refresh_token":"r"})", nullptr},
      {R"({"base":"b","access_token":5,"refresh_token":"r"})", nullptr},
      {R"({"base":"b","access_token":"a","refresh_token":"r","cached_at":"1"})", nullptr},
      {R"({"base":"b","access_token":"a","refresh_token":"r","cached_at":-1})", nullptr},
      {R"({"base":"b","access_token":"a","refresh_token":"r","cached_at":1.0})", nullptr},
      {R"({"base":"b","access_token":"a","refresh_token":"r","cached_at":1e3})", nullptr},
      {R"({"base":"b","access_token":"a","refresh_token":"r","cached_at":null})", nullptr},
      {R"({"base":"b","access_token":"a","refresh_token":"r","last_seen":18446744073709551616})",
       nullptr},
      {R"({"base":"b","base":"c","access_token":"a","refresh_token":"r"})", nullptr},
      {R"({"base":"b","access_token":"a","refresh_token":"r","extra":{"d":1,"d":2}})", nullptr},
      {R"({"base":"b","access_token":"a","refresh_token":"r"}x)", nullptr},
      {R"({"base":"b","access_token":"a","refresh_token":"r"}{})", nullptr},
      {"\xef\xbb\xbf{\"base\":\"b\",\"access_token\":\"a\",\"refresh_token\":\"r\"}", nullptr},
      {R"(["base","access_token","refresh_token"])", nullptr},
      {"", nullptr},
  };
  for (const auto& row : rows) {
    auto session = parse_session(bytes_of(row.json));
    if (row.canonical == nullptr) {
      EXPECT_FALSE(session) << row.json;
      continue;
    }
    ASSERT_TRUE(session) << row.json << ": " << session.error();
    // Comparing the rewritten text checks the whole session in one step, defaults and dropped keys
    // included.
    EXPECT_EQ(serialized(*session), row.canonical) << row.json;
  }
}

TEST(SessionRecord, WrittenRecordReadsBackUnchanged) {
  // The token mixes what needs escaping (quote, backslash, control byte 02) with the three-byte
  // euro sign, which doesn't.
  Session session = session_test::sample_session("tok\"en\\with\x02 and \xe2\x82\xac");
  session.offline_context = base::json::Value{{"items", {1, 2.5, "x"}}, {"ok", true}};
  auto text = serialize_session(session);
  ASSERT_TRUE(text) << text.error();
  auto back = parse_session(text->span());
  ASSERT_TRUE(back) << back.error();
  // Members are compared one by one, so a failure names the one that changed.
  EXPECT_EQ(back->base, session.base);
  EXPECT_EQ(back->access_token.view(), session.access_token.view());
  EXPECT_EQ(back->refresh_token.view(), session.refresh_token.view());
  EXPECT_EQ(back->principal, session.principal);
  EXPECT_EQ(back->offline_context, session.offline_context);
  EXPECT_EQ(back->cached_at, session.cached_at);
  EXPECT_EQ(back->last_seen, session.last_seen);
}

}  // namespace
