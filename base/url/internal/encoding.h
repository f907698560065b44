#pragma once
// Byte-level helpers of the URL parser: the percent-encode sets, percent
// encoding and decoding, and UTF-8 repair. Internal to base/url.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text/text.h"

namespace base::url::internal {

// The percent-encode sets, each a superset of the one before it except that
// kFragment and kQuery are siblings.
enum class EncodeSet : std::uint8_t {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

using ByteTable = std::array<bool, 256>;

constexpr ByteTable make_encode_table(EncodeSet set) {
  ByteTable t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = b < 0x20 || b > 0x7E;
  auto add = [&t](std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] = true;
  };
  switch (set) {
    case EncodeSet::kC0Control:
      break;
    case EncodeSet::kFragment:
      add(" \"<>`");
      break;
    case EncodeSet::kFormUrlencoded:
      add("!'()~");
      [[fallthrough]];
    case EncodeSet::kComponent:
      add("$%&+,");
      [[fallthrough]];
    case EncodeSet::kUserinfo:
      add("/:;=@[\\]^|");
      [[fallthrough]];
    case EncodeSet::kPath:
      add("?`{}");
      [[fallthrough]];
    case EncodeSet::kQuery:
      add(" \"#<>");
      break;
    case EncodeSet::kSpecialQuery:
      add(" \"#<>'");
      break;
  }
  return t;
}

const ByteTable& encode_table(EncodeSet set);

// Appends `input` to `out`, each byte of the set as "%XX" (upper-case hex).
// `input` is valid UTF-8, so encoding bytes is encoding code points.
void append_percent_encoded(std::string& out, std::string_view input, const ByteTable& set);

// Appends the percent-decoding of `input`: "%XX" with two hex digits becomes
// that byte; every other byte stays.
void append_percent_decoded(std::string& out, std::string_view input);

[[nodiscard]] bool is_ascii(std::string_view input);
using base::text::is_valid_utf8;
// Replaces each maximal invalid subsequence with U+FFFD, as the UTF-8 decoder
// of the Encoding Standard does.
[[nodiscard]] inline std::string repair_utf8(std::string_view input) {
  return base::text::valid_utf8(input, base::text::Malformed::kMaximalSubpart);
}

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
using base::text::to_ascii_lower;
constexpr int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace base::url::internal
