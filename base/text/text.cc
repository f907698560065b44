#include "base/text/text.h"

#include <cstdint>
#include <cstring>

namespace base::text {
namespace {

// How a sequence that starts with `lead` goes on: its length and the range of
// its second byte (the others lie in 80..BF). Length 0: `lead` starts none.
// The narrowed ranges refuse overlong forms, surrogates and values past
// U+10FFFF.
struct Sequence {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

Sequence sequence_after(unsigned char lead) {
  if (lead < 0x80) return {1};
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  return {};
}

// The sequence at `i`: its code point and length, or nullopt and the length
// of its maximal ill-formed subpart.
struct Read {
  std::optional<char32_t> value;
  std::size_t length = 1;
};

Read read_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  const Sequence sequence = sequence_after(lead);
  if (sequence.length == 0) return {std::nullopt, 1};
  char32_t value = lead & (0xFFU >> (sequence.length + 1));
  for (std::size_t k = 1; k < sequence.length; ++k) {
    if (i + k >= text.size()) return {std::nullopt, k};
    const auto byte = static_cast<unsigned char>(text[i + k]);
    const unsigned char low = k == 1 ? sequence.low : 0x80;
    const unsigned char high = k == 1 ? sequence.high : 0xBF;
    if (byte < low || byte > high) return {std::nullopt, k};
    value = (value << 6U) | (byte & 0x3FU);
  }
  return {value, sequence.length};
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// Whether none of the eight bytes at `at` has its high bit set.
bool eight_ascii_bytes(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

// The length of the longest well-formed prefix of `text`. Records of
// megabytes pass through here, mostly ASCII: runs of it go eight bytes a step.
std::size_t well_formed_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i + 8 <= text.size() && eight_ascii_bytes(text.data() + i)) i += 8;
    if (i == text.size()) break;
    const Read read = read_at(text, i);
    if (!read.value) break;
    i += read.length;
  }
  return i;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const Read read = read_at(text, i);
  if (read.value) i += read.length;
  return read.value;
}

char32_t read_code_point(std::string_view text, std::size_t& i, Malformed malformed) {
  const Read read = read_at(text, i);
  if (read.value) {
    i += read.length;
    return *read.value;
  }
  i += malformed == Malformed::kMaximalSubpart ? read.length : 1;
  return kReplacementCharacter;
}

bool is_valid_utf8(std::string_view text) { return well_formed_prefix(text) == text.size(); }

std::u32string decode_utf8(std::string_view text, Malformed malformed) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out += read_code_point(text, i, malformed);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0U | (c >> 6U));
    out += static_cast<char>(0x80U | (c & 0x3FU));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0U | (c >> 12U));
    out += static_cast<char>(0x80U | ((c >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (c & 0x3FU));
  } else {
    out += static_cast<char>(0xF0U | (c >> 18U));
    out += static_cast<char>(0x80U | ((c >> 12U) & 0x3FU));
    out += static_cast<char>(0x80U | ((c >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (c & 0x3FU));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

std::string valid_utf8(std::string_view text, Malformed malformed) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t good = well_formed_prefix(text.substr(i));
    out.append(text.substr(i, good));
    i += good;
    if (i < text.size()) append_utf8(out, read_code_point(text, i, malformed));
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::size_t first_code_point_size(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t size = 1;
  while (size < text.size() && is_continuation(text[size])) ++size;
  return size;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view trim_white_space(std::string_view text) {
  // Every White_Space character is well-formed and starts with a byte that
  // no sequence continues with, so reading forward finds the same ones at
  // the ends that matching their bytes would.
  std::optional<std::size_t> begin;
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (is_white_space(read_code_point(text, i, Malformed::kEachByte))) continue;
    if (!begin) begin = start;
    end = i;
  }
  if (!begin) return text.substr(text.size());
  return text.substr(*begin, end - *begin);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  }
  return true;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letters) {
  for (const std::uint8_t byte : bytes) {
    out += hex_digit(byte >> 4U, letters);
    out += hex_digit(byte, letters);
  }
}

std::string hex_encode(std::span<const std::uint8_t> bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  append_hex(out, bytes, letters);
  return out;
}

}  // namespace base::text
