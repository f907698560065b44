/*
 * Turns byte sequences into lower-case hex text and builds byte vectors from text or from one
 * repeated value.
 */
#pragma once
// Byte helpers shared by the crypto tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/crypto.h"

namespace base::crypto::testing {

inline std::string hex(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : bytes) {
    // The high nibble goes first and zeros are kept, so 0x0a becomes "0a".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

inline std::vector<std::uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }
inline std::vector<std::uint8_t> repeat(std::uint8_t byte, std::size_t n) {
  return std::vector<std::uint8_t>(n, byte);
}

}  // namespace base::crypto::testing
