/*
 * Wraps OpenSSL's hashing, key derivation, authenticated encryption and random generator behind
 * functions that take byte spans. Sealing and opening share one path: check the sizes, start a
 * context, feed the associated data, feed the text, then finish and handle the tag. Failures
 * surface in three ways: the two digest functions throw, random_bytes() returns false, and the
 * rest return an error string. OpenSSL objects are held by smart pointers local to a call, so
 * early returns release them and no context is shared between calls.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "base/crypto/crypto.h"

namespace base::crypto {
namespace {

// OpenSSL takes lengths as int; longer inputs go in pieces of this size.
constexpr std::size_t kChunk = 1u << 30;

// A valid pointer for empty spans: some OpenSSL calls refuse NULL even with
// a zero length.
const unsigned char* bytes_or_empty(Bytes bytes) {
  // Static, because its address is handed out and must stay valid after the return.
  static const unsigned char kEmpty = 0;
  return bytes.empty() ? &kEmpty : bytes.data();
}

// Lets unique_ptr release the context on any return path, including a failed start in start_gcm().
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// Does not check the range, so callers must bound the size first: by kChunk, by a fixed constant,
// or by the INT_MAX test in hmac_sha256().
int as_int(std::size_t size) { return static_cast<int>(size); }

// Feeds `input` through EncryptUpdate or DecryptUpdate; `output` null for
// associated data.
bool cipher_update(EVP_CIPHER_CTX* context, bool encrypt, Bytes input, std::uint8_t* output) {
  // Empty input makes no OpenSSL call and counts as success. An input of 2.5 GiB goes in as pieces
  // of 1, 1 and 0.5 GiB.
  std::size_t done = 0;
  while (done < input.size()) {
    const std::size_t piece = std::min(kChunk, input.size() - done);
    int written = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(context, output ? output + done : nullptr, &written,
                                               input.data() + done, as_int(piece))
                           : EVP_DecryptUpdate(context, output ? output + done : nullptr, &written,
                                               input.data() + done, as_int(piece));
    if (ok != 1) {
      return false;
    }
    // Advances by the input consumed and ignores `written`. GCM output is as long as its input, so
    // one offset serves both buffers.
    done += piece;
  }
  return true;
}

// Returns an empty string when both sizes fit. It must run before start_gcm(), which passes bare
// pointers: OpenSSL would read 32 and 12 bytes from them whatever the spans hold.
std::string check_key_and_nonce(Bytes key, Bytes nonce) {
  if (key.size() != kAesKeySize) {
    return "AES-256-GCM needs a 32-byte key";
  }
  if (nonce.size() != kGcmNonceSize) {
    return "AES-256-GCM needs a 12-byte nonce";
  }
  return {};
}

// Returns null on failure. The nonce length is not set because 12 bytes is OpenSSL's default for
// GCM. The direction chosen here must match the `encrypt` flag given to cipher_update() later.
CipherContext start_gcm(bool encrypt, Bytes key, Bytes nonce) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) {
    return nullptr;
  }
  const int ok = encrypt ? EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                              key.data(), nonce.data())
                         : EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                              key.data(), nonce.data());
  if (ok != 1) {
    return nullptr;
  }
  return context;
}

}  // namespace

Digest sha256(Bytes data) {
  Digest digest{};
  unsigned int length = 0;
  // EVP_Digest cannot fail for SHA-256 short of memory exhaustion.
  if (EVP_Digest(bytes_or_empty(data), data.size(), digest.data(), &length, EVP_sha256(),
                 nullptr) != 1) {
    // A Digest has no room for an error, so failure has to leave as an exception.
    throw std::bad_alloc();
  }
  return digest;
}

Digest hmac_sha256(Bytes key, Bytes data) {
  Digest digest{};
  unsigned int length = 0;
  // The size test comes first so that || skips HMAC() when the key length would not fit an int.
  // Such a key also ends in the throw.
  if (key.size() > INT_MAX ||
      HMAC(EVP_sha256(), bytes_or_empty(key), as_int(key.size()), bytes_or_empty(data),
           data.size(), digest.data(), &length) == nullptr) {
    throw std::bad_alloc();
  }
  return digest;
}

Result<SecureBuffer> hkdf_sha256(Bytes input_key, Bytes salt, Bytes info, std::size_t length) {
  // HKDF numbers its 32-byte output blocks with a single byte starting at 1, which allows 255
  // blocks.
  if (length > 255 * 32) {
    return unexpected(std::string("HKDF-SHA-256 output is at most 8160 bytes"));
  }
  SecureBuffer out(length);
  // A zero length succeeds with an empty buffer, without asking OpenSSL to derive anything.
  if (length == 0) {
    return out;
  }
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) {
    return unexpected(std::string("HKDF-SHA-256 unavailable"));
  }
  // Declared after `kdf`, so it is destroyed before it.
  std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) {
    return unexpected(std::string("HKDF-SHA-256 unavailable"));
  }
  char digest_name[] = "SHA256";
  // OSSL_PARAM takes non-const pointers but only reads through them.
  auto* key_data = const_cast<unsigned char*>(bytes_or_empty(input_key));
  auto* salt_data = const_cast<unsigned char*>(bytes_or_empty(salt));
  auto* info_data = const_cast<unsigned char*>(bytes_or_empty(info));
  // Room for digest, key, salt, info and the end marker. The entries only point at the data, so
  // `digest_name` and the input spans must stay alive until the derive call returns.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  // A size of 0 tells OpenSSL to measure the string itself.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key_data, input_key.size());
  if (!salt.empty()) {  // an absent salt is HashLen zero bytes, as HMAC pads it anyway
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_data, salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_data, info.size());
  // Placed at `n`, not at a fixed slot, so that leaving out the salt leaves no gap in the array.
  params[n] = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) {
    return unexpected(std::string("HKDF-SHA-256 failed"));
  }
  return out;
}

bool random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t piece = std::min(kChunk, out.size() - done);
    if (RAND_bytes(out.data() + done, as_int(piece)) != 1) {
      // Wipes the whole span, including pieces filled in earlier rounds, so a caller cannot end up
      // with a partly random key.
      secure_wipe(out.data(), out.size());
      return false;
    }
    done += piece;
  }
  return true;
}

// The caller must not use a nonce twice with the same key: that breaks GCM's secrecy and
// authentication, and nothing here detects it.
Result<std::vector<std::uint8_t>> aes256gcm_seal(Bytes key, Bytes nonce, Bytes plaintext,
                                                 Bytes associated_data) {
  if (auto problem = check_key_and_nonce(key, nonce); !problem.empty()) {
    return unexpected(std::move(problem));
  }
  const auto context = start_gcm(true, key, nonce);
  if (!context) {
    return unexpected(std::string("AES-256-GCM unavailable"));
  }
  // Ciphertext and tag share one buffer: 20 bytes of plaintext give 36, with the tag starting at
  // offset 20.
  std::vector<std::uint8_t> sealed(plaintext.size() + kGcmTagSize);
  // GCM writes nothing at the end; the block is there for the interface.
  std::array<std::uint8_t, 16> final_block{};
  int final_length = 0;
  // The order is fixed by GCM: associated data before text, and the tag can be fetched only after
  // the final call. The || chain stops at the first step that fails.
  if (!cipher_update(context.get(), true, associated_data, nullptr) ||
      !cipher_update(context.get(), true, plaintext, sealed.data()) ||
      EVP_EncryptFinal_ex(context.get(), final_block.data(), &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, as_int(kGcmTagSize),
                          sealed.data() + plaintext.size()) != 1) {
    return unexpected(std::string("AES-256-GCM encryption failed"));
  }
  return sealed;
}

Result<SecureBuffer> aes256gcm_open(Bytes key, Bytes nonce, Bytes sealed, Bytes associated_data) {
  if (auto problem = check_key_and_nonce(key, nonce); !problem.empty()) {
    return unexpected(std::move(problem));
  }
  // Must precede the subtraction below, which would wrap around for an input shorter than a tag.
  if (sealed.size() < kGcmTagSize) {
    return unexpected(std::string("authentication failed"));
  }
  const auto context = start_gcm(false, key, nonce);
  if (!context) {
    return unexpected(std::string("AES-256-GCM unavailable"));
  }
  const Bytes ciphertext = sealed.first(sealed.size() - kGcmTagSize);
  // Copied because the control call takes a non-const pointer while `sealed` is a read-only view.
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::memcpy(tag.data(), sealed.data() + ciphertext.size(), kGcmTagSize);
  SecureBuffer plaintext(ciphertext.size());
  std::array<std::uint8_t, 16> final_block{};
  int final_length = 0;
  // The tag has to be set before the final call, which is where it is compared. Until that
  // succeeds the decrypted bytes are unauthenticated, so they are not returned earlier.
  if (!cipher_update(context.get(), false, associated_data, nullptr) ||
      !cipher_update(context.get(), false, ciphertext, plaintext.data()) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, as_int(kGcmTagSize), tag.data()) !=
          1 ||
      EVP_DecryptFinal_ex(context.get(), final_block.data(), &final_length) != 1) {
    return unexpected(std::string("authentication failed"));  // the plaintext is wiped on drop
  }
  return plaintext;
}

bool constant_time_equal(Bytes a, Bytes b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Two empty spans are equal; answering that here keeps their possibly null pointers away from
  // CRYPTO_memcmp().
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace base::crypto
