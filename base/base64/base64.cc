/*
 * Converts bytes to padded Base64 text and back, accepting on the way back just the text that
 * encoding those bytes would give. Both decoders first ask base64_decoded_size(), which judges
 * length and padding alone, then allocate exactly that many bytes and let decode_into() check the
 * characters while it fills them. That order matters, because decode_into() does no bounds checks
 * of its own. The lookup table is a compile-time constant, so calls share no mutable state.
 */
#include "base/base64/base64.h"

#include <array>

namespace base {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Inverts kAlphabet at compile time. The filler 0xFF cannot be mistaken for a value, since real
// entries stop at 63.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecode = make_decode_table();

// The cast matters where char is signed: a byte such as 0xC3 would otherwise become a negative
// index.
std::uint8_t sextet(char c) { return kDecode[static_cast<unsigned char>(c)]; }

// Decodes canonical `text` into `out`, which has exactly base64_decoded_size()
// bytes. False on any character outside the alphabet, a misplaced "=", or
// set bits that the padding leaves unused.
bool decode_into(std::string_view text, std::uint8_t* out) {
  const std::size_t groups = text.size() / 4;
  std::size_t o = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const bool last = g + 1 == groups;
    const char* in = text.data() + g * 4;
    // Padding is recognized in the last group only. An "=" in an earlier group goes through
    // sextet() and is refused there, as it is not in the alphabet.
    const std::size_t padding = !last ? 0 : in[3] != '=' ? 0 : in[2] != '=' ? 1 : 2;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4 - padding; ++i) {
      const std::uint8_t value = sextet(in[i]);
      if (value == kInvalid) {
        return false;
      }
      bits = (bits << 6) | value;
    }
    // Shifts a short group up so that its first byte still sits in bits 16 to 23. "Zg==" gives 25
    // and 32, so 0x660, then 0x660000 and the byte 0x66. "Zh==" gives 0x661000, whose low 16 bits
    // are not zero, and is refused.
    bits <<= 6 * padding;
    if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) {
      return false;
    }
    out[o++] = static_cast<std::uint8_t>(bits >> 16);
    if (padding < 2) out[o++] = static_cast<std::uint8_t>(bits >> 8);
    if (padding < 1) out[o++] = static_cast<std::uint8_t>(bits);
  }
  return true;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[i]) << 16 |
                               static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    text += kAlphabet[bits >> 18 & 0x3F];
    text += kAlphabet[bits >> 12 & 0x3F];
    text += kAlphabet[bits >> 6 & 0x3F];
    text += kAlphabet[bits & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest != 0) {
    std::uint32_t bits = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (rest == 2) bits |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    text += kAlphabet[bits >> 18 & 0x3F];
    text += kAlphabet[bits >> 12 & 0x3F];
    text += rest == 2 ? kAlphabet[bits >> 6 & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  if (text.empty()) {
    return 0;
  }
  const std::size_t n = text.size();
  std::size_t padding = 0;
  if (text[n - 1] == '=') {
    // The text is not empty and its length is a multiple of 4, so the three characters read here
    // exist.
    padding = text[n - 2] == '=' ? 2 : 1;
    if (text[n - 1 - padding] == '=') {
      return std::nullopt;
    }
  }
  // For "Zm9vYg==" this is 8 / 4 * 3 - 2 = 4.
  return n / 4 * 3 - padding;
}

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  const auto size = base64_decoded_size(text);
  if (!size) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(*size);
  if (!decode_into(text, bytes.data())) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<SecureBuffer> base64_decode_strict_secure(std::string_view text) {
  const auto size = base64_decoded_size(text);
  if (!size) {
    return std::nullopt;
  }
  SecureBuffer bytes(*size);
  if (!decode_into(text, bytes.data())) {
    return std::nullopt;  // the partial output is wiped with the buffer
  }
  return bytes;
}

}  // namespace base
