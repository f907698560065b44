// Keys, sealing and opening of the vault file.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/crypto/crypto.h"
#include "pos/native/session/vault_internal.h"

namespace pos::session {
namespace {

// The HKDF info of a version 3 vault key: fixed, identical for sealing and
// opening.
constexpr std::string_view kVaultKeyLabel = "tavrenhold-session-vault-v3-key";
// The label is an input of the key derivation, so changing even one character would leave existing
// version 3 files impossible to open.
static_assert(kVaultKeyLabel.size() == 31);

// Version 1 offsets follow from the sizes: 4 + 16 salt bytes = 20, and 20 + 12 nonce bytes = 32.
constexpr std::size_t kVersion1SaltAt = 4;
constexpr std::size_t kVersion1NonceAt = 20;
constexpr std::size_t kVersion1SealedAt = 32;
// Three u32 costs after the magic put the salt at 4 + 12 = 16, the nonce at 16 + 16 = 32 and the
// ciphertext at 32 + 12 = 44.
constexpr std::size_t kSaltAt = 16;
constexpr std::size_t kNonceAt = 32;
constexpr std::size_t kSealedAt = 44;

using Bytes = std::span<const std::uint8_t>;

base::Unexpected<std::string> fail(std::string_view text) {
  return base::unexpected(std::string(text));
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lowest byte first on any host: 00 00 01 00 reads as 65536. The caller must have checked that
// four bytes follow `at`.
std::uint32_t read_u32(Bytes bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void write_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Both ends are allowed. The costs come from the file before anything has authenticated it, so the
// upper bounds cap what a damaged header can make Argon2id spend, at most 1048576 KiB (1 GiB) of
// memory.
bool within_bounds(Argon2Costs costs) {
  return costs.m_cost >= kMinCosts.m_cost && costs.m_cost <= kMaxCosts.m_cost &&
         costs.t_cost >= kMinCosts.t_cost && costs.t_cost <= kMaxCosts.t_cost &&
         costs.p_cost >= kMinCosts.p_cost && costs.p_cost <= kMaxCosts.p_cost;
}

// These 32 bytes are authenticated as additional data and, for a bound key, also salt the HKDF.
// Opening uses the file's own first 32 bytes, so a change to the magic, a cost or the salt makes
// it fail.
std::array<std::uint8_t, kHeaderSize> make_header(const VaultKey& key) {
  std::array<std::uint8_t, kHeaderSize> header{};
  std::memcpy(header.data(), key.device_bound ? "TPV3" : "TPV2", 4);
  write_u32(header.data() + 4, key.m_cost);
  write_u32(header.data() + 8, key.t_cost);
  write_u32(header.data() + 12, key.p_cost);
  std::copy(key.salt.begin(), key.salt.end(), header.begin() + kSaltAt);
  return header;
}

// What the first bytes of a file say, checked before anything costly.
struct VaultShape {
  char version = 0;
  Argon2Costs costs;
};

base::Result<VaultShape> read_shape(Bytes file) {
  // The length test comes first, since the comparison and file[3] read four bytes.
  if (file.size() < 4 || std::memcmp(file.data(), "TPV", 3) != 0) {
    return fail(text::kInvalid);
  }
  VaultShape shape{static_cast<char>(file[3]), {}};
  switch (shape.version) {
    case '2':
    case '3':
      // The minimum covers header, nonce and tag, which keeps the fixed offsets used later inside
      // the file. An empty ciphertext passes here and is left to decryption and parsing.
      if (file.size() < kMinVaultSize) {
        return fail(text::kInvalid);
      }
      shape.costs = {read_u32(file, 4), read_u32(file, 8), read_u32(file, 12)};
      if (!within_bounds(shape.costs)) {
        return fail(text::kInvalid);
      }
      return shape;
    case '1':
      if (file.size() < kMinVersion1Size) {
        return fail(text::kInvalid);
      }
      shape.costs = kVersion1Costs;
      return shape;
    default:
      return fail(text::kInvalid);
  }
}

// The stored device key of a version 3 vault, asked for before any derivation.
base::Result<base::SecureBuffer> load_vault_device_key(keychain::DeviceKeyStore& device_keys) {
  // The three outcomes stay apart because the user's next step differs: a failing store may work
  // on a retry, while an absent key or one of the wrong length means signing in again.
  auto loaded = device_keys.load();
  if (!loaded) {
    return fail(text::kStoreUnavailable);
  }
  if (!loaded->has_value()) {
    return fail(text::kOtherDevice);
  }
  if ((*loaded)->size() != kKeySize) {
    return fail(text::kInvalid);
  }
  return std::move(**loaded);
}

}  // namespace

// A hold passed in is adopted, an existing one is kept on rebinding, and a new one is taken only
// when there is neither. That last case needs the device-key lock held by the caller.
void VaultKey::bind(base::SecureBuffer key, DeviceKeyHold held) {
  device_key = std::move(key);  // the old key is wiped by the move assignment
  device_bound = true;
  if (held.held()) {
    hold = std::move(held);
  } else if (!hold.held()) {
    hold = DeviceKeyHold::take();
  }
}

// The copy is cleared before the hold is released, so the stored key cannot be forgotten while
// this object could still seal with it.
void VaultKey::unbind() {
  device_key.clear();
  device_bound = false;
  hold.release();
}

base::Result<std::uint64_t> unix_now() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  if (since_epoch.count() < 0) {
    return fail(text::kClockUnavailable);
  }
  return static_cast<std::uint64_t>(since_epoch.count());
}

base::Result<base::SecureBuffer> derive_password_key(std::span<const std::uint8_t> password,
                                                     std::span<const std::uint8_t, kSaltSize> salt,
                                                     Argon2Costs costs) {
  auto derived = base::crypto::argon2id(
      password, salt, {.memory_kib = costs.m_cost, .passes = costs.t_cost, .lanes = costs.p_cost},
      kKeySize);
  if (!derived || derived->size() != kKeySize) {
    return fail(text::kKeyUnavailable);
  }
  return std::move(derived).value();
}

base::Result<VaultKey> new_vault_key(std::span<const std::uint8_t> password) {
  VaultKey key;
  if (!base::crypto::random_bytes(key.salt)) {
    return fail(text::kKeyUnavailable);
  }
  // The costs used here must be the ones recorded below: they go into the header, and an unlock
  // derives the password key again from them.
  auto derived = derive_password_key(password, key.salt, kNewVaultCosts);
  if (!derived) {
    return base::unexpected(std::move(derived).error());
  }
  key.password_key = std::move(derived).value();
  key.m_cost = kNewVaultCosts.m_cost;
  key.t_cost = kNewVaultCosts.t_cost;
  key.p_cost = kNewVaultCosts.p_cost;
  return key;
}

base::Result<base::SecureBuffer> derive_vault_key(
    std::span<const std::uint8_t> password_key, std::span<const std::uint8_t> device_key,
    std::span<const std::uint8_t, kHeaderSize> header) {
  // The order is part of the format: 32 password key bytes, then 32 device key bytes, 64 in all.
  // Swapping them gives a different key.
  base::SecureBuffer input(password_key);  // wiped when it goes
  input.append(device_key);
  auto derived =
      base::crypto::hkdf_sha256(input.span(), header, as_bytes(kVaultKeyLabel), kKeySize);
  if (!derived) {
    return base::unexpected(std::move(derived).error());
  }
  return std::move(derived).value();
}

base::Result<std::vector<std::uint8_t>> seal_session_vault(
    const VaultKey& key, std::span<const std::uint8_t> plaintext) {
  // Refuses an incomplete key, such as a default-constructed VaultKey or a bound one whose device
  // key is gone, before anything is derived.
  if (key.password_key.size() != kKeySize ||
      (key.device_bound && key.device_key.size() != kKeySize)) {
    return fail(text::kVaultUnavailable);
  }
  auto header = make_header(key);
  // A new nonce for every save is essential: salt, costs and keys stay the same between saves, so
  // the cipher key does too, and AES-GCM loses its protection when a nonce repeats under one key.
  std::array<std::uint8_t, kNonceSize> nonce{};
  if (!base::crypto::random_bytes(nonce)) {
    return fail(text::kEncryptionFailed);
  }

  base::SecureBuffer derived;
  if (key.device_bound) {
    auto vault_key = derive_vault_key(key.password_key.span(), key.device_key.span(), header);
    if (!vault_key) {
      return fail(text::kEncryptionFailed);
    }
    derived = std::move(vault_key).value();
  }
  // Both choices are existing buffers, so the reference copies no key material. `derived` is
  // declared outside the block above to live until the seal is done.
  const base::SecureBuffer& cipher_key = key.device_bound ? derived : key.password_key;
  auto sealed = base::crypto::aes256gcm_seal(cipher_key.span(), nonce, plaintext, header);
  if (!sealed) {
    return fail(text::kEncryptionFailed);
  }

  std::vector<std::uint8_t> file;
  // With a 500-byte session the file takes 32 + 12 + 500 + 16 tag bytes = 560.
  file.reserve(kHeaderSize + kNonceSize + sealed->size());
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), nonce.begin(), nonce.end());
  file.insert(file.end(), sealed->begin(), sealed->end());
  return file;
}

namespace {

// The key the file was sealed with: the HKDF vault key when bound, else the
// password key itself.
base::Result<base::SecureBuffer> cipher_key_of(
    std::span<const std::uint8_t> file, const base::SecureBuffer& password_key,
    const std::optional<base::SecureBuffer>& device_key) {
  if (!device_key.has_value()) {
    // Cloned, not moved, because the caller still needs the password key for the VaultKey it
    // returns.
    return password_key.clone();
  }
  auto vault_key =
      derive_vault_key(password_key.span(), device_key->span(), file.first<kHeaderSize>());
  if (!vault_key) {
    return fail(text::kKeyUnavailable);
  }
  return std::move(vault_key).value();
}

base::Result<Session> decrypt_session(std::span<const std::uint8_t> file, bool version1,
                                      const base::SecureBuffer& cipher_key) {
  // Version 1 has no additional data, so its salt is not authenticated directly; a changed salt
  // shows up as a wrong key instead.
  auto plaintext =
      version1 ? base::crypto::aes256gcm_open(cipher_key.span(),
                                              file.subspan(kVersion1NonceAt, kNonceSize),
                                              file.subspan(kVersion1SealedAt), {})
               : base::crypto::aes256gcm_open(cipher_key.span(), file.subspan(kNonceAt, kNonceSize),
                                              file.subspan(kSealedAt), file.first<kHeaderSize>());
  // A wrong password and an altered file both end as a failed tag check and cannot be told apart,
  // so they share one message.
  if (!plaintext) {
    return fail(text::kUnableToUnlock);
  }
  auto session = parse_session(plaintext->span());  // the plaintext is wiped when it goes
  if (!session) {
    return fail(text::kInvalid);
  }
  return std::move(session).value();
}

// Version 1: the file's key is dropped for a new one (new salt, new-vault
// costs), offered to the device key; the file is always rewritten.
base::Result<OpenedVault> migrate_version1(Session session, std::span<const std::uint8_t> password,
                                           keychain::DeviceKeyStore& device_keys) {
  auto fresh = new_vault_key(password);
  if (!fresh) {
    return base::unexpected(std::move(fresh).error());
  }
  // `migrate` is true whether or not the binding succeeds: the file becomes version 3 with a
  // device key and version 2 without, and in both cases leaves version 1 behind.
  OpenedVault opened{std::move(session), std::move(fresh).value(), true, std::nullopt};
  opened.warning = bind_device_key(opened.key, device_keys);
  return opened;
}

}  // namespace

// Runs from cheap to costly: shape, device key lookup, Argon2id, decryption. Nothing is written
// here; the caller saves when `migrate` is set.
base::Result<OpenedVault> open_session_vault(std::span<const std::uint8_t> file,
                                             std::span<const std::uint8_t> password,
                                             keychain::DeviceKeyStore& device_keys) {
  auto shape = read_shape(file);
  if (!shape) {
    return base::unexpected(std::move(shape).error());
  }
  const bool version1 = shape->version == '1';

  std::optional<base::SecureBuffer> device_key;
  DeviceKeyHold hold;
  if (shape->version == '3') {
    // The hold goes with the lookup: a sign-out that runs meanwhile cannot
    // delete the key that this unlock is about to seal its saves with.
    const detail::DeviceKeyLock held;
    auto loaded = load_vault_device_key(device_keys);
    if (!loaded) {
      return base::unexpected(std::move(loaded).error());
    }
    device_key = std::move(loaded).value();
    // Taken while the lock is still held. The lock ends with this block, so the slow derivation
    // below does not block other device-key work, and the hold alone protects the key. Any failed
    // unlock drops it on return.
    hold = DeviceKeyHold::take();
  }

  // A view into `file`, not a copy; its bytes are copied into the VaultKey further down.
  auto salt = file.subspan(version1 ? kVersion1SaltAt : kSaltAt).first<kSaltSize>();
  auto password_key = derive_password_key(password, salt, shape->costs);
  if (!password_key) {
    return base::unexpected(std::move(password_key).error());
  }
  auto cipher_key = cipher_key_of(file, *password_key, device_key);
  if (!cipher_key) {
    return base::unexpected(std::move(cipher_key).error());
  }
  auto session = decrypt_session(file, version1, *cipher_key);
  if (!session) {
    return base::unexpected(std::move(session).error());
  }
  if (version1) {
    // The old password key has done its work; migration derives a new one from the same password
    // with a fresh salt.
    password_key->clear();
    return migrate_version1(std::move(session).value(), password, device_keys);
  }

  OpenedVault opened{std::move(session).value(), {}, false, std::nullopt};
  // Key, salt and costs are kept together, so later saves write the same salt and costs to the
  // header without running Argon2id again.
  opened.key.password_key = std::move(password_key).value();
  std::copy(salt.begin(), salt.end(), opened.key.salt.begin());
  opened.key.m_cost = shape->costs.m_cost;
  opened.key.t_cost = shape->costs.t_cost;
  opened.key.p_cost = shape->costs.p_cost;
  if (device_key.has_value()) {
    // Version 3 reuses the key and hold from the lookup, so the store is not asked twice, and the
    // file needs no rewrite.
    opened.key.bind(std::move(*device_key), std::move(hold));
    return opened;
  }
  // Version 2 is offered to the device key at every unlock, and rewritten as
  // version 3 once the binding works.
  opened.warning = bind_device_key(opened.key, device_keys);
  // If the binding failed, the session still opens with the password-only key, the warning is
  // passed on and the version 2 file stays as it is.
  opened.migrate = opened.key.device_bound;
  return opened;
}

}  // namespace pos::session
