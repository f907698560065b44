#pragma once
// The cryptographic primitives of the program: SHA-256, HMAC-SHA-256,
// HKDF-SHA-256, AES-256-GCM and the random source over OpenSSL 3; Argon2id over
// libargon2. Keys and plaintexts travel in SecureBuffer and are wiped on drop.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result/result.h"
#include "base/secure/secure_buffer.h"

namespace base::crypto {

using Bytes = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

[[nodiscard]] Digest sha256(Bytes data);
[[nodiscard]] Digest hmac_sha256(Bytes key, Bytes data);

// RFC 5869 with SHA-256; `length` at most 255 * 32.
[[nodiscard]] Result<SecureBuffer> hkdf_sha256(Bytes input_key, Bytes salt, Bytes info,
                                               std::size_t length);

// Fills `out` from OpenSSL's generator, seeded by the operating system;
// false (and `out` wiped) when it fails.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out);

// Ciphertext followed by the 16-byte tag.
[[nodiscard]] Result<std::vector<std::uint8_t>> aes256gcm_seal(Bytes key, Bytes nonce,
                                                               Bytes plaintext,
                                                               Bytes associated_data);
// Fails ("authentication failed") on a wrong key, a changed byte or a short input.
[[nodiscard]] Result<SecureBuffer> aes256gcm_open(Bytes key, Bytes nonce, Bytes sealed,
                                                  Bytes associated_data);

struct Argon2idParams {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
};

// Argon2id version 0x13. `secret` and `associated_data` are usually empty.
// The output is wiped when the primitive fails part-way.
[[nodiscard]] Result<SecureBuffer> argon2id(Bytes password, Bytes salt, Argon2idParams params,
                                            std::size_t length, Bytes secret = {},
                                            Bytes associated_data = {});

// Compares in time that depends only on the lengths.
[[nodiscard]] bool constant_time_equal(Bytes a, Bytes b);

}  // namespace base::crypto
