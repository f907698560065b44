/*
 * Table-driven tests for the text functions: each table pairs inputs with expected results, and
 * one loop runs every row through the functions under test. Inputs are written as raw byte
 * escapes, and shown() turns them back into escapes for failure messages. The decoding table
 * carries an expected result for both Malformed modes and serves decoding, repairing, validation
 * and encoding at once, so a new row there has to hold for all four.
 */
#include "base/text/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace base::text {
namespace {

// The input as escaped bytes, so that a failing row shows what it held.
std::string shown(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Quotes and backslashes are escaped too, so that a backslash in the output always begins an
    // escape.
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
      out += c;
    } else {
      out += "\\x";
      out += hex_digit(byte >> 4U, HexCase::kUpper);
      // hex_digit() keeps only the low four bits, so the whole byte can be passed: 0xC3 gives C
      // above and 3 here.
      out += hex_digit(byte, HexCase::kUpper);
    }
  }
  return out + "\"";
}

TEST(Utf8, DecodesMalformedSequencesEitherWay) {
  struct Row {
    std::string input;
    std::u32string each_byte;
    std::u32string maximal_subpart;
  };
  // Literals are split after some escapes because a hex escape swallows every hex digit that
  // follows: "\xFF" "89" would otherwise be read as one escape. Rows with a NUL need an explicit
  // length. The modes part only where a sequence starts well and is cut short: E2 82 is two U+FFFD
  // by bytes, but one as a subpart. In E0 80 80 the second byte is already out of range, so the
  // subpart is E0 alone and both modes give three.
  const Row rows[] = {
      {"plain", U"plain", U"plain"},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3), std::u32string(U"a\0b", 3)},
      {"\xC3\xA9\xD8\xB9", U"\u00E9\u0639", U"\u00E9\u0639"},
      {"\xF0\x9F\x8E\x89", U"\U0001F389", U"\U0001F389"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", U"\U0010FFFF"},
      {"\xFF", U"\uFFFD", U"\uFFFD"},
      {"\x80\xBF", U"\uFFFD\uFFFD", U"\uFFFD\uFFFD"},                  // lone continuations
      {"\xC0\xAF", U"\uFFFD\uFFFD", U"\uFFFD\uFFFD"},                  // overlong
      {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},  // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD",
       U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF5\x80", U"\uFFFD\uFFFD", U"\uFFFD\uFFFD"},
      {"\xE2\x82", U"\uFFFD\uFFFD", U"\uFFFD"},               // cut short at the end
      {"\xF0\x9F\x8E!", U"\uFFFD\uFFFD\uFFFD!", U"\uFFFD!"},  // cut short inside
      {"\xE2\x82\xF0\x9F\x8E\x89", U"\uFFFD\uFFFD\U0001F389", U"\uFFFD\U0001F389"},
      // Runs of ASCII are read eight bytes at a time: sequences on and across those steps.
      {"1234567\xFF" "89abcdef", U"1234567\uFFFD89abcdef", U"1234567\uFFFD89abcdef"},
      {"12345678\xFF" "9abcdefg", U"12345678\uFFFD9abcdefg", U"12345678\uFFFD9abcdefg"},
      {"1234567\xC3\xA9" "abcdefgh", U"1234567\u00E9abcdefgh", U"1234567\u00E9abcdefgh"},
      {"123456\xE2\x82\xAC" "abcdefgh\x80", U"123456\u20ACabcdefgh\uFFFD", U"123456\u20ACabcdefgh\uFFFD"},
      {"12345678abcdefg\xF0\x9F\x8E", U"12345678abcdefg\uFFFD\uFFFD\uFFFD", U"12345678abcdefg\uFFFD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("input: " + shown(row.input));
    EXPECT_EQ(decode_utf8(row.input), row.each_byte);
    EXPECT_EQ(decode_utf8(row.input, Malformed::kMaximalSubpart), row.maximal_subpart);
    EXPECT_EQ(valid_utf8(row.input), encode_utf8(row.each_byte));
    // Encoded replacements are themselves valid UTF-8, so even the expected text of a malformed
    // row must survive a round trip.
    EXPECT_EQ(decode_utf8(encode_utf8(row.each_byte)), row.each_byte);
    EXPECT_EQ(valid_utf8(row.input, Malformed::kMaximalSubpart), encode_utf8(row.maximal_subpart));
    // Well-formedness is derived from the expected text, which works as long as no row's input
    // encodes U+FFFD itself; such a row would be taken for malformed.
    const bool well_formed = row.each_byte.find(kReplacementCharacter) == std::u32string::npos;
    EXPECT_EQ(is_valid_utf8(row.input), well_formed);
    if (well_formed) {
      // Malformed rows are left out, as their original bytes cannot be recovered from U+FFFD.
      EXPECT_EQ(encode_utf8(row.each_byte), row.input);
    }
  }
}

TEST(Utf8, NextCodePointStopsAtAMalformedSequence) {
  struct Row {
    std::string input;
    std::optional<char32_t> expected;
    std::size_t next;  // where `i` stands afterwards
  };
  // The good rows check value and step: D8 B9 keeps 0x18 from the lead and 0x39 from the second
  // byte, giving 0x18 * 64 + 0x39 = 0x639. The last three fail for different reasons: a sequence
  // cut short, a lead that starts none, and a second byte in the surrogate range. In each `i` has
  // to stay at 0.
  const Row rows[] = {
      {"a", U'a', 1},
      {"\xD8\xB9x", U'\u0639', 2},
      {"\xF0\x9F\x8E\x89", U'\U0001F389', 4},
      {"\xF0\x9F\x8E", std::nullopt, 0},
      {"\xC1\xBF", std::nullopt, 0},
      {"\xED\xBF\xBF", std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("input: " + shown(row.input));
    std::size_t i = 0;
    EXPECT_EQ(next_code_point(row.input, i), row.expected);
    EXPECT_EQ(i, row.next);
  }
}

TEST(Utf8, CutsOnCodePointBoundaries) {
  struct Row {
    std::string input;
    // Counts bytes for utf8_prefix() but code points for first_code_points(), so one limit can
    // give two different cuts.
    std::size_t limit;
    std::string prefix_bytes;   // utf8_prefix(input, limit)
    std::string prefix_points;  // first_code_points(input, limit)
  };
  const std::string emoji = "\xF0\x9F\x8E\x89";
  // With two 4-byte emoji and a limit of 5, the byte cut lands on a continuation byte and steps
  // back to 4, which leaves one emoji; as a count of code points, 5 exceeds the two present and
  // keeps both.
  const Row rows[] = {
      {"", 0, "", ""},
      {"abc", 0, "", ""},
      {"abc", 2, "ab", "ab"},
      {"abc", 9, "abc", "abc"},
      {"a\xC3\xA9"
       "b",
       2, "a", "a\xC3\xA9"},
      {"a\xC3\xA9"
       "b",
       3, "a\xC3\xA9",
       "a\xC3\xA9"
       "b"},
      {emoji + emoji, 3, "", emoji + emoji},
      {emoji + emoji, 5, emoji, emoji + emoji},
      {emoji + emoji, 1, "", emoji},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("input: " + shown(row.input) + " limit " + std::to_string(row.limit));
    EXPECT_EQ(utf8_prefix(row.input, row.limit), row.prefix_bytes);
    EXPECT_EQ(first_code_points(row.input, row.limit), row.prefix_points);
  }
  EXPECT_EQ(first_code_point_size(""), 0U);
  EXPECT_EQ(first_code_point_size("ab"), 1U);
  EXPECT_EQ(first_code_point_size("\xC3\xA9z"), 2U);
  EXPECT_EQ(first_code_point_size(emoji + "z"), 4U);
}

TEST(CharacterClasses, WhiteSpaceAndControls) {
  struct Row {
    char32_t c;
    bool white_space;
    bool control;
  };
  // Rows sit on the edges of the ranges and just past many of them, such as 0x0D and 0x0E or
  // 0x200A and 0x200B. The two classes overlap without either holding the other: 0x09 and 0x85 are
  // in both, 0x20 is only white space and 0x1C only a control.
  const Row rows[] = {
      {0x00, false, true},    {0x08, false, true},    {0x09, true, true},    {0x0A, true, true},
      {0x0B, true, true},     {0x0C, true, true},     {0x0D, true, true},    {0x0E, false, true},
      {0x1C, false, true},    {0x1F, false, true},    {0x20, true, false},   {0x21, false, false},
      {0x7E, false, false},   {0x7F, false, true},    {0x80, false, true},   {0x85, true, true},
      {0x9F, false, true},    {0xA0, true, false},    {0x1680, true, false}, {0x180E, false, false},
      {0x2000, true, false},  {0x2005, true, false},  {0x200A, true, false}, {0x200B, false, false},
      {0x200E, false, false}, {0x2028, true, false},  {0x2029, true, false}, {0x202F, true, false},
      {0x205F, true, false},  {0x2060, false, false}, {0x3000, true, false}, {0xFEFF, false, false},
      {0xFFFD, false, false},
  };
  for (const Row& row : rows) {
    // Converted to an integer so that the message can print it in hex; C++20 deletes the stream
    // operator for char32_t on narrow streams.
    const auto value = static_cast<std::uint32_t>(row.c);
    EXPECT_EQ(is_white_space(row.c), row.white_space) << "U+" << std::hex << value;
    EXPECT_EQ(is_control(row.c), row.control) << "U+" << std::hex << value;
  }
}

TEST(CharacterClasses, TrimsWhiteSpaceAtBothEnds) {
  struct Row {
    std::string input;
    std::string expected;
  };
  // The last rows mix malformed bytes with white space. In E2 E2 80 80 the first E2 is malformed
  // and stays, while the rest is U+2000 and goes; in C2 85 C2 the leading U+0085 goes and the lone
  // C2 stays.
  const Row rows[] = {
      {"", ""},
      {" \t\r\n", ""},
      {" a b ", "a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},
      {"\xE2\x80\xA8\xE1\x9A\x80 1.2.0 \xE2\x81\x9F", "1.2.0"},
      {"zero\xE2\x80\x8B", "zero\xE2\x80\x8B"},  // U+200B is not white space
      {" \xFF ", "\xFF"},                        // malformed bytes are kept
      {"\xE2\xE2\x80\x80", "\xE2"},
      {"\xE2\x80 ", "\xE2\x80"},
      {"\xC2\x85\xC2", "\xC2"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(trim_white_space(row.input), row.expected) << "input: " << shown(row.input);
  }
}

TEST(Ascii, LowerCasesOnlyAsciiLetters) {
  struct Row {
    std::string input;
    std::string expected;
  };
  // The characters @, [, ` and { stand directly before and after A-Z and a-z, so a range that is
  // off by one would change them.
  const Row rows[] = {
      {"", ""},
      {"Content-TYPE", "content-type"},
      {"@[`{AZaz09", "@[`{azaz09"},
      {"\xC3\x84\xC3\xA4I", "\xC3\x84\xC3\xA4i"},  // Ä stays Ä
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ascii_lowercase(row.input), row.expected) << "input: " << shown(row.input);
    EXPECT_TRUE(equals_ignoring_ascii_case(row.input, row.expected))
        << "input: " << shown(row.input);
  }
  EXPECT_FALSE(equals_ignoring_ascii_case("a", "ab"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));
  // These two differ by 0x20, just as a letter's two cases do, so a comparison that merely ignored
  // that bit would wrongly match them.
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));
}

TEST(Hex, EncodesEachByteAsTwoDigits) {
  struct Row {
    std::vector<std::uint8_t> bytes;
    std::string lower;
    std::string upper;
  };
  const Row rows[] = {
      {{}, "", ""},
      {{0x00}, "00", "00"},
      {{0x0F, 0xA5, 0xFF, 0x10}, "0fa5ff10", "0FA5FF10"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("expected: " + row.lower);
    EXPECT_EQ(hex_encode(row.bytes), row.lower);
    EXPECT_EQ(hex_encode(row.bytes, HexCase::kUpper), row.upper);
    // Starting from a non-empty string shows that append_hex() adds to what is there instead of
    // replacing it.
    std::string appended = "x";
    append_hex(appended, row.bytes);
    EXPECT_EQ(appended, "x" + row.lower);
  }
  // The byte rows use only a few digits, so all sixteen values are checked here in both cases.
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(hex_digit(v), "0123456789abcdef"[v]) << v;
    EXPECT_EQ(hex_digit(v, HexCase::kUpper), "0123456789ABCDEF"[v]) << v;
  }
}

}  // namespace
}  // namespace base::text
