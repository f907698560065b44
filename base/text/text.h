#pragma once
// Text as UTF-8 bytes: decoding, repairing and cutting it, the Unicode
// White_Space and control characters, ASCII case and hexadecimal digits.
// One way for each, so that every part of the program reads text alike.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// How many U+FFFD a malformed sequence reads as.
enum class Malformed : std::uint8_t {
  // One for each byte that does not begin a well-formed sequence: a sequence
  // cut short reads as one U+FFFD per byte.
  kEachByte,
  // One for each maximal ill-formed subpart: a sequence cut short reads as
  // one U+FFFD (the UTF-8 decoder of the WHATWG Encoding Standard).
  kMaximalSubpart,
};

// ---- decoding and encoding ----------------------------------------------------

// The code point at `i`, advancing `i` past it; nullopt (and `i` unchanged)
// when the bytes there are not well-formed UTF-8: overlong forms, surrogates
// and values past U+10FFFF included. `i` must be inside `text`.
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);
// The same, except that a malformed sequence reads as U+FFFD and `i` moves
// past the bytes that `malformed` gives it.
[[nodiscard]] char32_t read_code_point(std::string_view text, std::size_t& i, Malformed malformed);

[[nodiscard]] bool is_valid_utf8(std::string_view text);
[[nodiscard]] std::u32string decode_utf8(std::string_view text,
                                         Malformed malformed = Malformed::kEachByte);
// Code points are scalar values (no surrogates, nothing past U+10FFFF).
void append_utf8(std::string& out, char32_t c);
[[nodiscard]] std::string encode_utf8(std::u32string_view text);
// `text` with every malformed sequence replaced by U+FFFD.
[[nodiscard]] std::string valid_utf8(std::string_view text,
                                     Malformed malformed = Malformed::kEachByte);

// ---- cutting valid UTF-8 on code point boundaries -------------------------------

// The longest prefix of at most `max_bytes` bytes.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// The prefix that holds the first `count` code points (all when fewer).
[[nodiscard]] std::string_view first_code_points(std::string_view text, std::size_t count);
// Bytes of the first code point (0 when empty).
[[nodiscard]] std::size_t first_code_point_size(std::string_view text);

// ---- character classes ----------------------------------------------------------

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);
// C0 controls, DEL and C1 controls (U+0000-U+001F, U+007F-U+009F).
[[nodiscard]] bool is_control(char32_t c);
// Without the White_Space characters at either end. Any bytes: the rest of
// the text is kept as it is, malformed or not.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// ---- ASCII case -----------------------------------------------------------------

// A-Z become a-z; every other byte stays, whatever the locale.
constexpr char to_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// ---- hexadecimal ----------------------------------------------------------------

enum class HexCase : std::uint8_t { kLower, kUpper };

// The digit for `value` (0 to 15).
constexpr char hex_digit(unsigned value, HexCase letters = HexCase::kLower) {
  constexpr std::string_view kLower = "0123456789abcdef";
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  return (letters == HexCase::kLower ? kLower : kUpper)[value & 0x0FU];
}
// Two digits per byte, high half first.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes,
                HexCase letters = HexCase::kLower);
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes,
                                     HexCase letters = HexCase::kLower);

}  // namespace base::text
