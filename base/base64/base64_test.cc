/*
 * Tests the encoder, both strict decoders and the size prediction against each other and against
 * published vectors. Generated buffers cover the round trip over many lengths, while a table of
 * malformed texts must be refused by both decoders. A last test covers the size prediction alone,
 * which needs no valid characters. Failure messages carry the text or length concerned, so a
 * broken row can be found from the log.
 */
#include "base/base64/base64.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Vector {
  std::string_view plain, encoded;
};
// RFC 4648 section 10.
constexpr std::array<Vector, 7> kRfcVectors{{
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
}};

TEST(Base64, RfcVectorsBothWays) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(base64_encode(bytes_of(v.plain)), v.encoded) << v.plain;
    const auto decoded = base64_decode_strict(v.encoded);
    ASSERT_TRUE(decoded) << v.encoded;
    EXPECT_EQ(*decoded, bytes_of(v.plain)) << v.encoded;
    const auto secure = base64_decode_strict_secure(v.encoded);
    ASSERT_TRUE(secure) << v.encoded;
    EXPECT_EQ(secure->view(), v.plain) << v.encoded;
    EXPECT_EQ(base64_decoded_size(v.encoded), v.plain.size()) << v.encoded;
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::vector<std::uint8_t> bytes;
  // The buffer grows by one byte per round, so lengths 0 to 299 are tested and all three possible
  // remainders modulo 3 occur many times.
  for (std::size_t n = 0; n < 300; ++n) {
    const auto text = base64_encode(bytes);
    ASSERT_EQ(text.size() % 4, 0u) << n;
    const auto back = base64_decode_strict(text);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(*back, bytes) << text;
    // 167 is odd, so n * 167 + 13 modulo 256 takes all 256 byte values within the first 256
    // rounds.
    bytes.push_back(static_cast<std::uint8_t>(n * 167 + 13));
  }
  // These 24 bits split into 62, 63, 62, 63, the two symbols that differ in the URL-safe alphabet.
  EXPECT_EQ(base64_encode(bytes_of("\xfb\xff\xbf")), "+/+/");
}

TEST(Base64, StrictDecoderRefusesNonCanonicalText) {
  // The rows fail at different stages: "Zg=" by its length, "====" by its padding, and "Zg==Zg=="
  // only in the character loop. The row with a NUL states its length because a view made from the
  // literal alone would end at the NUL.
  constexpr std::array<std::string_view, 27> kRefused{
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zm8",         // padding missing
      "Zh==",        // unused low bits set (4 bits)
      "Zm9=",        // unused low bits set (2 bits)
      "Zg==Zg==",    // padding inside
      "Zg==\n",      // line break after
      "Zm9v\nYmFy",  // line break inside
      "Zm9v\r\nYmFy",
      " Zm9v",       // white space
      "Zm9v ",
      "Zm 9v",
      "Zm9v\t",
      "Zm9-",        // URL-safe alphabet
      "Zm9_",
      "Zm9.",
      "Zm9v=",       // stray padding
      "Zm9v====",
      "====",
      "Z===",
      "=Zg=",
      "Zg=a",        // text after padding
      "Zm9vYg",      // unpadded groups
      "Zm9vY",
      std::string_view("Zm9v\0Zg==", 9),
      "Zm9\xc3\xa9",  // non-ASCII
      "\xff\xff\xff\xff",
  };
  for (const auto text : kRefused) {
    EXPECT_EQ(base64_decode_strict(text), std::nullopt) << '"' << text << '"';
    EXPECT_FALSE(base64_decode_strict_secure(text).has_value()) << '"' << text << '"';
  }
}

TEST(Base64, DecodedSizeBoundsBeforeDecoding) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> size;
  };
  // "A===" has a valid length but is refused because a third "=" stands before the two counted as
  // padding.
  const std::array<Case, 9> cases{{
      {"", 0},
      {"AAAA", 3},
      {"AAA=", 2},
      {"AA==", 1},
      {"AAAAAA==", 4},
      {"AAA", std::nullopt},
      {"A===", std::nullopt},
      {"====", std::nullopt},
      {"AAAAA", std::nullopt},
  }};
  for (const auto& c : cases) EXPECT_EQ(base64_decoded_size(c.text), c.size) << '"' << c.text << '"';
  // Only length and padding are judged: the size of a long text is known at once.
  const std::string large(12'582'912, 'A');
  // 12,582,912 / 4 * 3 = 9,437,184, with no padding to subtract.
  EXPECT_EQ(base64_decoded_size(large), 9'437'184u);
}

}  // namespace
}  // namespace base
