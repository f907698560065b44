#include "base/json/strict_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/json/strict_json.h"
#include "base/json/test_printable.h"

namespace base::json {
namespace {

using base::json::testing::printable;

// The pass and the SAX reader agree, and say `expected`; parse_strict too.
void expect_verdict(std::string_view text, bool expected, std::size_t depth = 64) {
  const bool read = static_cast<bool>(detail::parse_with_sax(text, depth));
  EXPECT_EQ(static_cast<bool>(parse_strict(text, {.max_depth = depth})), read) << printable(text);
  EXPECT_EQ(read, expected) << "reader on " << printable(text);
  EXPECT_EQ(detail::scan_strict(text, depth), read) << "pass on " << printable(text);
}

struct Case {
  std::string_view text;
  bool accepted;
};

TEST(ScanStrict, GrammarAsTheReaderHasIt) {
  const std::array<Case, 44> cases{{
      {"0", true},
      {"-0", true},
      {"-0.0e-0", true},
      {"1E+05", true},
      {"12.5e3", true},
      {" [ 1 , { \"a\" : [ ] } ] ", true},
      {"true", true},
      {"[false,null]", true},
      {"\"\"", true},
      {"{\"\":0}", true},
      {"", false},
      {"\t\r\n ", false},
      {"-", false},
      {"+1", false},
      {".5", false},
      {"1.", false},
      {"1.e5", false},
      {"1e", false},
      {"1e+", false},
      {"00", false},
      {"-01", false},
      {"0x1", false},
      {"1 ", true},
      {"tru", false},
      {"truex", false},
      {"nul", false},
      {"True", false},
      {"[1 2]", false},
      {"[,]", false},
      {"[1,]", false},
      {"{\"a\"}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":}", false},
      {"{1:1}", false},
      {"{\"a\":1,}", false},
      {"{\"a\":1]", false},
      {"[1}", false},
      {"[[]", false},
      {"[]]", false},
      {"\v1", false},
      {"\f1", false},
      {"\xEF\xBB\xBF{}", false},
      {std::string_view("[1]\0", 4), false},
      {std::string_view("\"\0\"", 3), false},
  }};
  for (const auto& c : cases) expect_verdict(c.text, c.accepted);
}

TEST(ScanStrict, StringsAsTheReaderHasThem) {
  const std::array<Case, 38> cases{{
      {"\"\x7F\"", true},
      {"\"\x1F\"", false},
      {"\"\t\"", false},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true},
      {"\"\\a\"", false},
      {"\"\\'\"", false},
      {"\"\\u00e9\\u00E9\"", true},
      {"\"\\u0000\"", true},
      {"\"\\u12\"", false},
      {"\"\\u12g4\"", false},
      {"\"\\u", false},
      {"\"\\", false},
      {"\"abc", false},
      {"\"\\ud83d\\ude00\"", true},
      {"\"\\uDBFF\\uDFFF\"", true},
      {"\"\\ud83d\"", false},
      {"\"\\ud83d\\u0041\"", false},
      {"\"\\ud83d\\ud83d\"", false},
      {"\"\\ud83dx\"", false},
      {"\"\\ude00\"", false},
      {"\"\\ude00\\ud83d\"", false},
      {"\"\xC2\x80\xDF\xBF\"", true},
      {"\"\xC1\xBF\"", false},
      {"\"\xE0\xA0\x80\xEF\xBF\xBF\"", true},
      {"\"\xE0\x9F\xBF\"", false},
      {"\"\xED\x9F\xBF\"", true},
      {"\"\xED\xA0\x80\"", false},
      {"\"\xEE\x80\x80\"", true},
      {"\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"", true},
      {"\"\xF0\x8F\xBF\xBF\"", false},
      {"\"\xF4\x90\x80\x80\"", false},
      {"\"\xF5\x80\x80\x80\"", false},
      {"\"\x80\"", false},
      {"\"\xC3\"", false},
      {"\"\xE2\x82\"", false},
      {"\"\xE2\x82x\"", false},
      {"\xC3\xA9", false},  // outside a string
      {"[\"\xEF\xBB\xBF\"]", true},
  }};
  for (const auto& c : cases) expect_verdict(c.text, c.accepted);
}

// A double holds up to about 1.8e308; beyond it the reader refuses, integers
// included (one too large for 64 bits is read as a double).
TEST(ScanStrict, NumbersADoubleCanHold) {
  const std::string zeros_292(292, '0');
  const std::string zeros_400(400, '0');
  const std::vector<std::pair<std::string, bool>> cases{
      {"1e308", true},
      {"1e309", false},
      {"-1e309", false},
      {"1.7976931348623157e308", true},
      {"1.7976931348623158e308", true},  // rounds to the largest double
      {"1.7976931348623159e308", false},
      {"17976931348623157" + zeros_292, true},
      {"17976931348623159" + zeros_292, false},
      {"1" + zeros_400, false},
      {"0." + zeros_400 + "1e710", false},
      {"0." + zeros_400 + "1e700", true},
      {"1" + zeros_400 + "e-100", true},
      {"1" + zeros_400 + "e-91", false},
      {"0.0e99999", true},
      {"0e999999999999999999999", true},
      {"1e-999999999999999999999", true},
      {"1e999999999999999999999", false},
      {"18446744073709551616", true},
      {"-9223372036854775809", true},
      {"[1e400]", false},
      {"{\"a\":-1e400}", false},
  };
  for (const auto& [text, accepted] : cases) expect_verdict(text, accepted);
}

TEST(ScanStrict, NestingAndKeys) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  expect_verdict(nested(64), true);
  expect_verdict(nested(65), false);
  expect_verdict("[{\"a\":[]}]", true, 3);
  expect_verdict("[{\"a\":[]}]", false, 2);
  expect_verdict("{}", false, 0);
  expect_verdict("\"x\"", true, 0);

  // Past 64 open containers, and back: the object below an array that
  // opened beyond them still takes members, not elements.
  auto deep = [](std::string_view inner) {
    return std::string(63, '[') + "{\"a\":[[0]]" + std::string(inner) + "}" + std::string(63, ']');
  };
  expect_verdict(deep(",\"b\":1"), true, 66);
  expect_verdict(deep(",\"b\":1"), false, 65);
  expect_verdict(deep(",1"), false, 66);
  expect_verdict(deep(",\"a\":1"), false, 66);
  expect_verdict(std::string(130, '[') + std::string(130, ']'), true, 130);
  expect_verdict(std::string(130, '[') + std::string(130, ']'), false, 129);

  // Keys are compared as decoded text, in every open object apart.
  const std::array<Case, 15> keys{{
      {"{\"a\":1,\"\\u0061\":2}", false},
      {"{\"\\u00e9\":1,\"\xC3\xA9\":2}", false},
      {"{\"\\ud83d\\ude00\":1,\"\xF0\x9F\x98\x80\":2}", false},
      {"{\"\\n\":1,\"\\u000a\":2}", false},
      {"{\"\\/\":1,\"/\":2}", false},
      {"{\"a\\u0000\":1,\"a\":2}", true},
      {"{\"a\":{\"a\":{}},\"b\":{\"a\":1}}", true},
      {"[{\"a\":1},{\"a\":1}]", true},
      {"{\"a\":{\"b\":1},\"a\":2}", false},
      {"{\"\":1,\"\":2}", false},
      // Keys of one length and last byte, and keys of lengths 1 and 10 whose
      // last bytes make up for it: told apart all the same.
      {"{\"ab\":1,\"cb\":2}", true},
      {"{\"ab\":1,\"cb\":2,\"ab\":3}", false},
      {"{\"a\":1,\"xxxxxxxxxb\":2}", true},
      {"{\"a\":1,\"xxxxxxxxxb\":2,\"a\":3}", false},
      {"{\"xxxxxxxxxb\":1,\"a\":2,\"\\u0061\":3}", false},
  }};
  for (const auto& c : keys) expect_verdict(c.text, c.accepted);

  // Many keys: past the ones searched in place, escaped keys meet raw ones.
  auto object = [](int count, std::string_view last) {
    std::string text = "{";
    for (int i = 0; i < count; ++i)
      text += "\"k\\u003" + std::to_string(i % 10) + std::to_string(i) + "\":0,";
    return text + "\"" + std::string(last) + "\":1}";
  };
  expect_verdict(object(40, "k77"), false);  // "k\u00377" decodes to k77
  expect_verdict(object(40, "k\\u00377"), false);
  expect_verdict(object(40, "k0"), true);
  expect_verdict("[" + object(40, "x") + "," + object(40, "x") + "]", true);

  // Raw keys on either side of the ones searched in place: the first one
  // again is found in place and in the hash set alike.
  auto raw = [](int count, std::string_view last) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += "\"r" + std::to_string(i) + "\":0,";
    return text + "\"" + std::string(last) + "\":1}";
  };
  for (const int count : {31, 32, 33, 40}) {
    expect_verdict(raw(count, "r0"), false);
    expect_verdict(raw(count, "r" + std::to_string(count - 1)), false);
    expect_verdict(raw(count, "r" + std::to_string(count)), true);
  }
}

// Texts near valid documents, mutated byte by byte: the two verdicts agree on
// every one. The fuzzer searches further; this runs in every test run.
TEST(ScanStrict, AgreesWithTheReaderOnMutatedDocuments) {
  const std::array<std::string_view, 6> seeds{
      "{\"id\":12,\"name\":\"Caf\xC3\xA9 "
      "\\u00e9\\ud83d\\ude00\",\"price\":-1.25e2,\"tags\":[true,false,null]}",
      "[0,-0.5,1E+3,{\"a\":{\"b\":[[],{}]}},\"\\\\\\/\\n\"]",
      "{\"a\":1,\"b\":2,\"c\":{\"a\":3}}",
      "\"\xF0\x9F\x98\x80\xE2\x82\xAC\xD8\xA7\"",
      "1.7976931348623157e308",
      " [ \"x\" , 18446744073709551616 ] ",
  };
  const std::string_view alphabet = "{}[]\",:.-+eE0123456789\\u tfnrl\x80\xBF\xC3\xED\xF0\xF4\xFF";
  std::mt19937 random(20241);
  int accepted = 0;
  for (const auto seed : seeds) {
    for (int round = 0; round < 2000; ++round) {
      std::string text(seed);
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        const char byte = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
          case 0:
            text[at] = byte;
            break;
          case 1:
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
            break;
          default:
            text.erase(at, 1);
            break;
        }
      }
      for (const std::size_t depth : {std::size_t{64}, std::size_t{2}}) {
        const bool read = static_cast<bool>(detail::parse_with_sax(text, depth));
        ASSERT_EQ(detail::scan_strict(text, depth), read) << printable(text) << " depth " << depth;
        if (read) {
          const auto value = *detail::parse_with_sax(text, depth);
          ASSERT_EQ(detail::build_scanned(text).dump(), value.dump()) << printable(text);
          ASSERT_EQ(parse_strict(text, {.max_depth = depth})->dump(), value.dump()) << printable(text);
        }
        accepted += read ? 1 : 0;
      }
    }
  }
  EXPECT_GT(accepted, 100);  // the mutations keep some documents valid
}

// Every byte that does not stand for itself ends the run, wherever it falls:
// in a sixteen-byte step, an eight-byte one or the bytes after the last
// (43 bytes from the start: two steps of sixteen, one of eight, three).
TEST(PlainRun, EndsAtTheFirstByteThatNeedsAThought) {
  constexpr std::size_t kLength = 43;
  for (int byte = 0; byte < 256; ++byte) {
    const bool plain = byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
    for (std::size_t at = 0; at < kLength; ++at) {
      std::string text(kLength, 'r');
      text[at] = static_cast<char>(byte);
      const std::size_t expected = plain ? text.size() : at;
      EXPECT_EQ(detail::plain_run_end(text, 0), expected) << "byte " << byte << " at " << at;
      EXPECT_EQ(detail::plain_run_end(text, at / 2), std::max(expected, at / 2)) << "byte " << byte;
    }
  }
}

}  // namespace
}  // namespace base::json
