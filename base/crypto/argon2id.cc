#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <argon2.h>

#include "base/crypto/crypto.h"

namespace base::crypto {
namespace {

// The lanes are computed by at most this many threads; the result does not
// depend on the thread count, and libargon2 needs threads <= lanes.
constexpr std::uint32_t kMaxThreads = 8;

bool fits_u32(std::size_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

// libargon2 takes non-const pointers; without ARGON2_FLAG_CLEAR_PASSWORD or
// ARGON2_FLAG_CLEAR_SECRET it only reads the inputs.
std::uint8_t* input(Bytes bytes) {
  return bytes.empty() ? nullptr : const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

Result<SecureBuffer> argon2id(Bytes password, Bytes salt, Argon2idParams params,
                              std::size_t length, Bytes secret, Bytes associated_data) {
  if (!fits_u32(length) || !fits_u32(password.size()) || !fits_u32(salt.size()) ||
      !fits_u32(secret.size()) || !fits_u32(associated_data.size())) {
    return unexpected(std::string("Argon2id input too long"));
  }
  if (params.lanes == 0) {
    return unexpected(std::string("Argon2id needs at least one lane"));
  }
  SecureBuffer out(length);
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(length);
  context.pwd = input(password);
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = input(salt);
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.secret = input(secret);
  context.secretlen = static_cast<std::uint32_t>(secret.size());
  context.ad = input(associated_data);
  context.adlen = static_cast<std::uint32_t>(associated_data.size());
  context.t_cost = params.passes;
  context.m_cost = params.memory_kib;
  context.lanes = params.lanes;
  context.threads = std::min(params.lanes, kMaxThreads);
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int status = argon2_ctx(&context, Argon2_id);
  if (status != ARGON2_OK) {
    // `out` may hold part of a result; it is wiped when dropped here.
    return unexpected(std::string("Argon2id failed: ") + argon2_error_message(status));
  }
  return out;
}

}  // namespace base::crypto
