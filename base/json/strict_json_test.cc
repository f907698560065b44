/*
 * Exercises strict parsing, string writing, integer conversion and record reading, mostly through
 * tables of short texts walked by one loop each. The library's own reader and writer serve as the
 * yardstick where values or written text must agree with it, and texts that parse_strict takes or
 * refuses are also put to check_strict, whose error must match word for word. An ASSERT guards
 * each use of a parsed value and ends the whole test, so a failing row hides the rows after it,
 * while an EXPECT lets the loop go on. The RecordReader tests share one sample record and one
 * function that declares its fields.
 */
#include "base/json/strict_json.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/json/test_printable.h"

namespace base::json {
namespace {

using base::json::testing::printable;

struct Good {
  std::string_view text;
  std::string_view compact;  // how the value serialises back
};

TEST(ParseStrict, AcceptsWellFormedDocuments) {
  // The second text is what dump gives, not the input: the library keeps object members sorted by
  // key, so A comes before a, and 1e2 is held as a double and written 100.0. The escaped pair
  // d83d, de00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is f0 9f 98 80 in UTF-8.
  const std::array<Good, 16> cases{{
      {"{}", "{}"},
      {"[]", "[]"},
      {" \t\r\n{\"a\":1} \t\r\n", "{\"a\":1}"},
      {"3", "3"},
      {"-3", "-3"},
      {"3.0", "3.0"},
      {"1e2", "100.0"},
      {"null", "null"},
      {"\"text\"", "\"text\""},
      {"{\"a\":{\"a\":1},\"b\":[{\"a\":2},{\"a\":3}]}", "{\"a\":{\"a\":1},\"b\":[{\"a\":2},{\"a\":3}]}"},
      {"{\"a\":1,\"A\":2}", "{\"A\":2,\"a\":1}"},
      {"[1,1,1]", "[1,1,1]"},
      {"\"\xd8\xa7\xd9\x84\"", "\"\xd8\xa7\xd9\x84\""},
      {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
      {"18446744073709551615", "18446744073709551615"},
      {"{\"\xef\xbb\xbf\":true}", "{\"\xef\xbb\xbf\":true}"},  // a BOM inside a string is text
  }};
  for (const auto& c : cases) {
    const auto parsed = parse_strict(c.text);
    // The streamed part is evaluated only when the assertion fails, so error() is not asked of a
    // successful result.
    ASSERT_TRUE(parsed) << printable(c.text) << ": " << parsed.error();
    EXPECT_EQ(parsed->dump(), c.compact) << printable(c.text);
    const auto checked = check_strict(c.text);
    EXPECT_TRUE(checked) << printable(c.text) << ": " << checked.error();
  }
}

// The value of an accepted text, built on the fast road, equals the library's
// own reading of it: every kind of value, escapes (a quote or a backslash
// among them), numbers of each kind, nesting, and space between tokens.
TEST(ParseStrict, BuildsTheValueTheLibraryReads) {
  // One mebibyte of plain bytes makes a string far longer than the sixteen-byte steps of the scan.
  // The table below holds only a view of it, so this string must live as long as the table.
  const std::string large = "{\"scope\":\"s\",\"value\":\"" + std::string(1 << 20, 'r') + "\"}";
  const std::array<std::string_view, 14> cases{{
      large,
      R"({"a":"x\"y","b":"\\","c":"\\\"","d":"\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00"})",
      R"(["\"", "", "\\\\", "a\"b\"c"])",
      R"([0, -0, 7, -7, 1.5, -2.25e-3, 1E+2, 9223372036854775807, -9223372036854775808])",
      R"([18446744073709551616, 1e308, 0.1, 123456789012345678901234567890])",
      R"( { "a" : [ true , false , null , { } , [ ] ] , "b" : { "c" : { "d" : [ [ 1 ] ] } } } )",
      R"([[[],[[]]],{},[{}],{"x":[]}])",
      R"({"":""})",
      R"({"k\u0041":1,"kA\u0042":2})",
      "\"\xd8\xa7\xd9\x84 text\"",
      "[\"a\",\t\"b\"\r\n]",
      "12",
      "-1.0e-5 ",
      "false",
  }};
  for (const auto text : cases) {
    const auto parsed = parse_strict(text);
    ASSERT_TRUE(parsed) << printable(text.substr(0, 200)) << ": " << parsed.error();
    EXPECT_EQ(*parsed, nlohmann::json::parse(text)) << printable(text.substr(0, 200));
    // Equality alone is too weak here, because the library compares numbers across kinds and finds
    // 1 equal to 1.0. The written text differs between the two, so it shows whether the kind was
    // kept.
    EXPECT_EQ(parsed->dump(), nlohmann::json::parse(text).dump()) << printable(text.substr(0, 200));
  }
}

// The one-pass writer gives what the library's own writer gives, byte for
// byte, for every byte that needs a thought; text that is not UTF-8 is left
// to the library.
TEST(DumpString, WritesWhatTheLibraryWrites) {
  std::string every_byte_below_0x80;
  for (int c = 0; c < 0x80; ++c) every_byte_below_0x80.push_back(static_cast<char>(c));
  // The long case puts its only special byte after 65536 plain ones, so an escape is needed at the
  // very end of a long run. The explicit length of 11 keeps the NUL in the middle and also takes
  // in the literal's terminating NUL.
  const std::array<std::string, 8> cases{{
      "",
      every_byte_below_0x80,
      "{\"id\":\"a\\\\b\",\"n\":[1,2]}",
      "\xd8\xa7\xd9\x84\xe2\x82\xac\xf0\x9f\x98\x80 mixed \x7f\x1f",
      std::string(1 << 16, 'r') + "\"",
      std::string("nul\0inside", 11),
      "\xef\xbb\xbf",
      "\\u0041",
  }};
  for (const auto& text : cases) {
    const auto written = dump_string(text);
    ASSERT_TRUE(written) << printable(text.substr(0, 80));
    // The arguments ask for no indentation and no ASCII-only output, so UTF-8 stays as it is. The
    // replace handler changes nothing for these texts, which are all well-formed.
    EXPECT_EQ(*written, Value(text).dump(-1, ' ', false, Value::error_handler_t::replace))
        << printable(text.substr(0, 80));
  }
  // In turn: a byte that starts no sequence, a two-byte sequence cut short, the surrogate U+D800,
  // an overlong NUL, and U+110000, one past the last code point.
  for (const std::string bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(dump_string(bad)) << printable(bad);
  }
}

struct Bad {
  // A view made from a bare literal stops at its first NUL, so the rows with a NUL inside give
  // their length; without it, the row for {} and a NUL would shrink to a valid {}.
  std::string_view text;
  std::string_view error;  // a part of the expected error text
};

TEST(ParseStrict, RefusesWhatALenientReaderLetsThrough) {
  // Offsets count from zero. In {"a":1,"a":2} the second key opens at byte 7 and closes at byte 9,
  // and the duplicate is reported at the closing quote, once the key is complete. In [1,x] the x
  // itself is byte 3.
  const std::array<Bad, 34> cases{{
      {"\xef\xbb\xbf{}", "byte 0: byte-order mark"},
      {"\xef\xbb\xbf", "byte-order mark"},
      {"\xef\xbb", "invalid BOM"},
      {"{\"a\":1,\"a\":2}", "byte 9: duplicate key"},
      {"{\"a\":1,\"b\":{\"c\":1,\"c\":1}}", "duplicate key"},
      {"[{\"x\":[{\"k\":1,\"k\":1}]}]", "duplicate key"},
      {"{\"a\":1,\"\\u0061\":2}", "duplicate key"},  // the same key, escaped
      {"{} x", "byte"},
      {"{}{}", "byte"},
      {"[1] 2", "byte"},
      {"1 2", "byte"},
      {std::string_view("{}\0", 3), "byte 2: NUL byte"},
      {std::string_view("1\0 2", 4), "byte 1: NUL byte"},
      {std::string_view("{\"a\":\"x\0\"}", 10), "byte 7: NUL byte"},
      {"", "byte 0"},
      {" ", "byte"},
      {"{", "byte"},
      {"{\"a\":1,}", "byte"},
      {"[1,]", "byte"},
      {"{\"a\":1 // c\n}", "byte"},
      {"/* c */ {}", "byte"},
      {"{'a':1}", "byte"},
      {"\"\xc3\"", "UTF-8"},
      {"{\"\xff\":1}", "UTF-8"},  // in a key as well
      {"\"\xc0\xaf\"", "UTF-8"},       // overlong
      {"\"\xed\xa0\x80\"", "UTF-8"},   // a surrogate written as UTF-8
      {"\"\xf4\x90\x80\x80\"", "UTF-8"},  // beyond U+10FFFF
      {"\"\\ud800\"", "surrogate"},
      {"\"a\x01\"", "control character"},
      {"NaN", "byte"},
      {"01", "byte"},
      {"1e999", "number out of range"},
      {"\xff", "byte 0"},
      {"[1,x]", "byte 3"},
  }};
  for (const auto& c : cases) {
    const auto parsed = parse_strict(c.text);
    ASSERT_FALSE(parsed) << printable(c.text);
    // Only a part is looked for, so a row pins the reason or the offset and leaves the rest of the
    // wording free.
    EXPECT_NE(parsed.error().find(c.error), std::string::npos)
        << printable(c.text) << " gave: " << printable(parsed.error());
    // The library's own syntax errors carry a "last read" part that repeats input text, which must
    // not reach the caller.
    EXPECT_EQ(parsed.error().find("last read"), std::string::npos) << printable(parsed.error());
    const auto checked = check_strict(c.text);
    ASSERT_FALSE(checked) << printable(c.text);
    EXPECT_EQ(checked.error(), parsed.error()) << printable(c.text);
  }
}

TEST(ParseStrict, ErrorsNeverQuoteTheDocument) {
  // Each row puts the marker at a different point of failure: after the document, under a repeated
  // key, as a bare word, between elements, before a bad UTF-8 byte, as the key of a number out of
  // range, and as the whole text.
  const std::array<std::string_view, 7> cases{
      "{\"token\":\"hunter2-secret\"} hunter2-secret",
      "{\"token\":\"hunter2-secret\",\"token\":\"hunter2-secret\"}",
      "{\"token\":hunter2-secret}",
      "[\"hunter2-secret\" hunter2-secret]",
      "{\"token\":\"hunter2-secret\xff\"}",
      "{\"hunter2-secret\":1e99999}",
      "hunter2-secret",
  };
  for (const auto text : cases) {
    const auto parsed = parse_strict(text);
    ASSERT_FALSE(parsed) << text;
    // Searching for the first part of the marker also catches a message that quotes only the
    // beginning of it.
    EXPECT_EQ(parsed.error().find("hunter2"), std::string::npos) << text << " gave: " << parsed.error();
  }
}

TEST(ParseStrict, NestingLimit) {
  // Gives depth opening brackets and then as many closing ones, so the bracket at offset n opens
  // level n + 1.
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse_strict(nested(64)));
  // Levels 1 to 64 open at bytes 0 to 63, so the bracket that breaks the default limit stands at
  // byte 64.
  const auto too_deep = parse_strict(nested(65));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().find("byte 64: nesting deeper than 64"), std::string::npos)
      << too_deep.error();
  EXPECT_TRUE(parse_strict(nested(3), {.max_depth = 3}));
  EXPECT_FALSE(parse_strict(nested(4), {.max_depth = 3}));
  // Two objects and an array make three levels: an empty container counts as much as a full one.
  EXPECT_FALSE(parse_strict("{\"a\":{\"b\":[]}}", {.max_depth = 2}));
  // A scalar opens no container, so even a limit of zero admits it.
  EXPECT_TRUE(parse_strict("7", {.max_depth = 0}));
  // Far beyond the limit is refused early, not built.
  EXPECT_FALSE(parse_strict(nested(1'000'000)));

  EXPECT_TRUE(check_strict(nested(64)));
  EXPECT_EQ(check_strict(nested(65)).error(), too_deep.error());
  EXPECT_TRUE(check_strict(nested(3), {.max_depth = 3}));
  EXPECT_FALSE(check_strict(nested(4), {.max_depth = 3}));
  EXPECT_FALSE(check_strict("{\"a\":{\"b\":[]}}", {.max_depth = 2}));
  EXPECT_TRUE(check_strict("7", {.max_depth = 0}));
  EXPECT_FALSE(check_strict(nested(1'000'000)));
}

// The checker keeps each open object's keys apart, in place for a few and in
// a hash set for many: a key may come again in a sibling, a parent or a
// child, never twice in one object.
TEST(CheckStrict, DuplicateKeysAtEverySize) {
  // Each member's value repeats its own key one level down and k0 below that, so object(1, "k0")
  // is {"k0":{"k0":[{"k0":1}]},"k0":0}. Only the last member can clash within one object.
  auto object = [](int keys, std::string_view last) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i) {
      text += "\"k" + std::to_string(i) + "\":{\"k" + std::to_string(i) + "\":[{\"k0\":1}]},";
    }
    return text + "\"" + std::string(last) + "\":0}";
  };
  struct Case {
    int keys;
    std::string_view last;
    bool unique;
  };
  // The sizes straddle the scanner's limit of 32 keys searched in place. With 31 keys the last one
  // is the 32nd and no set is made; with 32, the repeated k0 is still found in place; from 33 on,
  // the set already exists when the last key comes, and k5 must be found among the keys moved into
  // it.
  const std::array<Case, 9> cases{{
      {0, "k0", true},
      {1, "k0", false},
      {31, "k30", false},
      {31, "k31", true},
      {32, "k0", false},
      {33, "k33", true},
      {40, "k5", false},
      {200, "k199", false},
      {200, R"(k\u0031\u0039\u0039)", false},  // the same key, escaped in the JSON text
  }};
  for (const auto& c : cases) {
    const std::string text = object(c.keys, c.last);
    const auto parsed = parse_strict(text);
    const auto checked = check_strict(text);
    EXPECT_EQ(static_cast<bool>(checked), c.unique) << c.keys << " " << c.last;
    EXPECT_EQ(static_cast<bool>(parsed), c.unique) << c.keys << " " << c.last;
    // Errors are compared only when both refused; a disagreement has already been reported by the
    // two checks above.
    if (!checked && !parsed) {
      EXPECT_EQ(checked.error(), parsed.error());
    }
  }
  // Siblings after a large object start afresh.
  EXPECT_TRUE(check_strict("[" + object(40, "x") + "," + object(40, "x") + "]"));
}

TEST(NumberKinds, IntegersAreNotFractions) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> int64;
    std::optional<std::uint64_t> uint64;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The rows sit on the edges of both types: 9223372036854775807 is the last value that fits both,
  // one more fits only the unsigned type, and 18446744073709551615 is the last that fits there.
  // Minus zero counts as the integer 0 for both.
  const std::array<Case, 14> cases{{
      {"3", 3, 3u},
      {"0", 0, 0u},
      {"-0", 0, 0u},
      {"-3", -3, std::nullopt},
      {"3.0", std::nullopt, std::nullopt},
      {"3e0", std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt},
      {"1E2", std::nullopt, std::nullopt},
      {"9223372036854775807", kMax, static_cast<std::uint64_t>(kMax)},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"-9223372036854775808", kMin, std::nullopt},
      {"18446744073709551615", std::nullopt, std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt, std::nullopt},  // too large: read as a fraction
      {"\"3\"", std::nullopt, std::nullopt},
  }};
  for (const auto& c : cases) {
    const auto parsed = parse_strict(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(as_int64(*parsed), c.int64) << c.text;
    EXPECT_EQ(as_uint64(*parsed), c.uint64) << c.text;
  }
  // A value built from a signed 5 is stored as signed, while the text 5 is parsed as unsigned. The
  // conversion must therefore go by the sign of the value, not by its stored kind.
  EXPECT_EQ(as_uint64(Value(std::int64_t{5})), 5u);
  EXPECT_EQ(as_int64(Value(true)), std::nullopt);
}

// A record with every kind of field, the shape most callers use.
struct Sample {
  std::string host;
  // The initial values from here on differ from the fallbacks in read_sample (enabled false
  // against true, offset 0 against -1, zoom 0 against 1.0), so a fallback that was not written
  // shows up.
  std::uint64_t port = 0;
  bool enabled = false;
  std::int64_t offset = 0;
  double zoom = 0;
  std::string width;
  std::optional<std::string> reason;
  std::optional<Value> context;
  Value principal;
};

// The order of the calls decides which problem is reported when a record has several. The reader
// holds a reference to the value, which must outlive it.
Result<void> read_sample(const Value& value, UnknownFields unknown, Nulls nulls, Sample& out) {
  RecordReader r(value, unknown, nulls);
  r.required("host", out.host);
  r.required("port", out.port);
  // The type of the output variable picks the overload, as a non-const reference binds only to its
  // own type; the fallbacks -1 and "80mm" are then converted to fit.
  r.optional("enabled", out.enabled, true);
  r.optional("offset", out.offset, -1);
  r.optional("zoom", out.zoom, 1.0);
  r.optional("width", out.width, "80mm");
  r.optional("reason", out.reason);
  r.optional("context", out.context);
  return r.finish();
}

TEST(RecordReader, ReadsFieldsAndDefaults) {
  Sample s;
  const auto value = parse_strict(
      R"({"host":"10.0.0.5","port":9100,"enabled":false,"offset":-7,"zoom":2,"width":"58mm",)"
      R"("reason":"again","context":{"k":[1]}})");
  ASSERT_TRUE(value);
  ASSERT_TRUE(read_sample(*value, UnknownFields::kRefuse, Nulls::kAreValues, s));
  EXPECT_EQ(s.host, "10.0.0.5");
  EXPECT_EQ(s.port, 9100u);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.offset, -7);
  EXPECT_EQ(s.zoom, 2.0);  // an integer is a number too
  EXPECT_EQ(s.width, "58mm");
  EXPECT_EQ(s.reason, "again");
  ASSERT_TRUE(s.context);
  EXPECT_EQ(s.context->dump(), R"({"k":[1]})");

  Sample d;
  // Filled beforehand to show that a missing field empties an optional instead of leaving the old
  // content in place.
  d.reason = "stale";
  d.context = Value(1);
  const auto minimal = parse_strict(R"({"host":"h","port":1})");
  ASSERT_TRUE(minimal);
  ASSERT_TRUE(read_sample(*minimal, UnknownFields::kRefuse, Nulls::kAreValues, d));
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(d.offset, -1);
  EXPECT_EQ(d.zoom, 1.0);
  EXPECT_EQ(d.width, "80mm");
  EXPECT_EQ(d.reason, std::nullopt);
  EXPECT_EQ(d.context, std::nullopt);
}

TEST(RecordReader, NullsAsAbsentTakeTheDefaults) {
  const auto value = parse_strict(
      R"({"host":"h","port":1,"enabled":null,"offset":null,"zoom":null,"width":null,"reason":null,"context":null})");
  ASSERT_TRUE(value);
  Sample s;
  ASSERT_TRUE(read_sample(*value, UnknownFields::kRefuse, Nulls::kAreAbsent, s));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.offset, -1);
  EXPECT_EQ(s.width, "80mm");
  EXPECT_EQ(s.reason, std::nullopt);
  EXPECT_EQ(s.context, std::nullopt);

  // The same nulls are wrong types when null is a value.
  Sample v;
  // Six fields are null, but host and port are good, so enabled is the first declared field with a
  // wrong type and the one named.
  const auto refused = read_sample(*value, UnknownFields::kRefuse, Nulls::kAreValues, v);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "field `enabled`: expected a boolean");

  // A null any-value field stays a present null when null is a value.
  const auto with_context = parse_strict(R"({"host":"h","port":1,"context":null})");
  ASSERT_TRUE(with_context);
  ASSERT_TRUE(read_sample(*with_context, UnknownFields::kRefuse, Nulls::kAreValues, v));
  // Two kinds of nothing are told apart here: a missing key leaves the optional empty, while an
  // explicit null fills it with a null value.
  ASSERT_TRUE(v.context);
  EXPECT_TRUE(v.context->is_null());
}

TEST(RecordReader, ReportsTheFirstProblem) {
  struct Case {
    std::string_view text;
    UnknownFields unknown;
    Nulls nulls;
    std::string_view error;  // empty: accepted
  };
  const auto kRefuse = UnknownFields::kRefuse;
  const auto kSkip = UnknownFields::kSkip;
  const auto kValues = Nulls::kAreValues;
  const auto kAbsent = Nulls::kAreAbsent;
  // The row with a numeric host and an extra field has two problems; the wrong type wins, because
  // undeclared fields are refused only at finish. The array row shows that kSkip forgives unknown
  // keys but not a value that is no object, and that this is reported rather than a missing host.
  const std::array<Case, 19> cases{{
      {R"({"port":1})", kRefuse, kValues, "missing field `host`"},
      {R"({"host":"h"})", kRefuse, kValues, "missing field `port`"},
      {R"({"host":null,"port":1})", kRefuse, kAbsent, "missing field `host`"},
      {R"({"host":null,"port":1})", kRefuse, kValues, "field `host`: expected a string"},
      {R"({"host":7,"port":1})", kRefuse, kValues, "field `host`: expected a string"},
      {R"({"host":"h","port":9100.0})", kRefuse, kValues, "field `port`: expected a non-negative integer"},
      {R"({"host":"h","port":9100.5})", kRefuse, kValues, "field `port`: expected a non-negative integer"},
      {R"({"host":"h","port":1e2})", kRefuse, kValues, "field `port`: expected a non-negative integer"},
      {R"({"host":"h","port":-1})", kRefuse, kValues, "field `port`: expected a non-negative integer"},
      {R"({"host":"h","port":"1"})", kRefuse, kValues, "field `port`: expected a non-negative integer"},
      {R"({"host":"h","port":1,"offset":1.5})", kRefuse, kValues, "field `offset`: expected an integer"},
      {R"({"host":"h","port":1,"zoom":"2"})", kRefuse, kValues, "field `zoom`: expected a number"},
      {R"({"host":"h","port":1,"enabled":1})", kRefuse, kValues, "field `enabled`: expected a boolean"},
      {R"({"host":"h","port":1,"reason":5})", kRefuse, kValues, "field `reason`: expected a string"},
      {R"({"host":"h","port":1,"extra":0})", kRefuse, kValues, "unknown field `extra`"},
      {R"({"host":"h","port":1,"extra":0})", kSkip, kValues, ""},
      {R"({"host":7,"port":1,"extra":0})", kRefuse, kValues, "field `host`: expected a string"},
      {R"([{"host":"h","port":1}])", kSkip, kValues, "expected an object"},
      {R"("text")", kRefuse, kValues, "expected an object"},
  }};
  for (const auto& c : cases) {
    const auto value = parse_strict(c.text);
    ASSERT_TRUE(value) << c.text;
    Sample s;
    const auto done = read_sample(*value, c.unknown, c.nulls, s);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.text << ": " << done.error();
    } else {
      ASSERT_FALSE(done) << c.text;
      // Compared whole, unlike the parser's errors, since callers see exactly these words.
      EXPECT_EQ(done.error(), c.error) << c.text;
    }
  }
}

TEST(RecordReader, UnknownKeysAreShownSafely) {
  // The key is 105 bytes long once its \n is decoded. The message shows 64 of them, five for a?b?c
  // and 59 of the x, then three dots; the line break and the backtick become question marks, so
  // the key cannot break the line or close its own quoting.
  const auto value = parse_strict(
      "{\"a\\nb`c" + std::string(100, 'x') + "\":1}");
  ASSERT_TRUE(value);
  RecordReader r(*value, UnknownFields::kRefuse);
  const auto done = r.finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "unknown field `a?b?c" + std::string(59, 'x') + "...`");
}

TEST(RecordReader, RequiredAnyValue) {
  const auto value = parse_strict(R"({"principal":null,"n":3})");
  ASSERT_TRUE(value);
  {
    RecordReader r(*value, UnknownFields::kSkip);
    // Starts as 1, so a null afterwards can only have come from the reader.
    Value principal = 1;
    std::int64_t n = 0;
    r.required("principal", principal);
    r.required("n", n);
    ASSERT_TRUE(r.finish());
    EXPECT_TRUE(principal.is_null());
    EXPECT_EQ(n, 3);
  }
  {
    // The same null now counts as missing, even for a field that takes any value. Leaving n
    // undeclared is no problem under kSkip.
    RecordReader r(*value, UnknownFields::kSkip, Nulls::kAreAbsent);
    Value principal;
    r.required("principal", principal);
    const auto done = r.finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "missing field `principal`");
  }
}

}  // namespace
}  // namespace base::json
