#pragma once
// Standard Base64 (RFC 4648, "+" and "/"). The decoder is strict: "="
// padding required and canonical, the unused low bits of the last character
// zero, and no other character at all (white space and line breaks included).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure/secure_buffer.h"

namespace base {

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

// nullopt when `text` is not canonical standard Base64. The empty text decodes
// to no bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);
[[nodiscard]] std::optional<SecureBuffer> base64_decode_strict_secure(std::string_view text);

// The exact number of bytes that canonical `text` decodes to, or nullopt when
// its length or padding cannot be canonical. Lets callers bound sizes before
// decoding.
[[nodiscard]] std::optional<std::size_t> base64_decoded_size(std::string_view text);

}  // namespace base
