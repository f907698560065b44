#pragma once
// The session vault: the saved POS session, encrypted in `session.vault` in
// the per-user data directory, opened only with the device unlock password and,
// where the credential store works, only with this device's key.
//
// File layout, integers little-endian. Versions 2 and 3:
//   0  "TPV2" (password only) or "TPV3" (bound to the device key)
//   4  m_cost u32, 8 t_cost u32, 12 p_cost u32, 16 salt (16 bytes)
//   32 nonce (12 bytes), 44 AES-256-GCM ciphertext of the Session JSON + tag
// Bytes 0..31 are the header and the additional data of the seal.
// Version 1 (read and migrated, never written):
//   0 "TPV1", 4 salt, 20 nonce, 32 ciphertext + tag, no additional data,
//   Argon2id costs fixed at 19456 KiB, 2 passes, 1 lane.
//
// A save seals with the VaultKey held in memory, its copy of the device key
// included: it never asks the credential store, so a slow or failing store
// neither holds up the session nor turns a bound vault into a password-only
// one. That copy keeps the stored key alive (DeviceKeyHold): the key is
// deleted only once no vault file exists and no key in memory could seal one.
//
// Two process-wide locks, both innermost in the session code. The file lock
// orders every write and removal of the vault file (they share one temporary
// name); callers may hold the renewal gate and `live` when they save or
// remove, and nothing under it waits for either. The device-key lock orders
// bindings, the key lookup of an unlock and the forgetting, which ask the
// credential store; they run on the blocking pool with no session lock held.
//
// Where each call runs: open_session_vault, prepare_vault_key, bind_device_key
// and forget_device_key block on Argon2id or the credential store and belong on
// the blocking pool; write_session_vault and clear_session_vault are short and
// run on the calling task.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result/result.h"
#include "base/secure/secure_buffer.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/session.h"

namespace pos::session {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMinVaultSize = kHeaderSize + kNonceSize + kTagSize;       // 60
inline constexpr std::size_t kMinVersion1Size = 4 + kSaltSize + kNonceSize + kTagSize;  // 48

struct Argon2Costs {
  std::uint32_t m_cost = 0;  // KiB
  std::uint32_t t_cost = 0;  // passes
  std::uint32_t p_cost = 0;  // lanes
};
inline constexpr Argon2Costs kNewVaultCosts{65536, 3, 1};
inline constexpr Argon2Costs kVersion1Costs{19456, 2, 1};
inline constexpr Argon2Costs kMinCosts{8192, 1, 1};
inline constexpr Argon2Costs kMaxCosts{1048576, 10, 4};

using Salt = std::array<std::uint8_t, kSaltSize>;

// Held by every VaultKey that carries a copy of the device key: while one is
// held, forget_device_key keeps the stored key, since that copy may still
// seal a vault (a session between its binding and its first save, or one
// being unlocked while a sign-out runs). Move-only; releases when dropped.
class DeviceKeyHold {
 public:
  DeviceKeyHold() = default;
  // Taken under the device-key lock, so that no forgetting runs between the
  // lookup of the key and the hold.
  [[nodiscard]] static DeviceKeyHold take();
  DeviceKeyHold(DeviceKeyHold&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  DeviceKeyHold& operator=(DeviceKeyHold&& other) noexcept;
  DeviceKeyHold(const DeviceKeyHold&) = delete;
  DeviceKeyHold& operator=(const DeviceKeyHold&) = delete;
  ~DeviceKeyHold() { release(); }

  void release() noexcept;
  [[nodiscard]] bool held() const { return held_; }

 private:
  bool held_ = false;
};

// How many holds exist in this process now.
[[nodiscard]] std::size_t device_key_holds();

// The key material of a remembered session. The password itself is never
// kept; the salt and costs stay for the life of the vault, so later saves need
// no derivation. Both keys are wiped when dropped, replaced or unbound.
struct VaultKey {
  base::SecureBuffer password_key;  // Argon2id output, 32 bytes
  Salt salt{};
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  bool device_bound = false;
  base::SecureBuffer device_key;  // 32 bytes while device_bound, else empty
  DeviceKeyHold hold;             // held while device_bound

  // Takes a hold unless `held` is given (already taken with the lookup).
  void bind(base::SecureBuffer key, DeviceKeyHold held = {});
  void unbind();
  [[nodiscard]] Argon2Costs costs() const { return {m_cost, t_cost, p_cost}; }
};

struct OpenedVault {
  Session session;
  VaultKey key;
  bool migrate = false;  // rewrite the file at once (write_session_vault)
  std::optional<std::string> warning;
};

// A new VaultKey bound to the device where the store works.
struct PreparedVaultKey {
  VaultKey key;
  std::optional<std::string> warning;
};

// The live session's parts that the vault reads and writes. Owned by the
// session state; `unsaved` is true exactly when the last save of a
// remembered session failed.
struct LiveSession {
  Session session;
  std::optional<VaultKey> vault_key;  // present exactly when the session is remembered
  std::uint64_t generation = 0;
  std::uint64_t token_version = 0;
  bool unsaved = false;
};

// What the vault needs of the application: where its data directory is, the
// device key store and the clock. All must outlive every call.
struct VaultHome {
  // The per-user application data directory (not yet created), or an error.
  std::function<base::Result<std::filesystem::path>()> data_directory;
  keychain::DeviceKeyStore& device_keys;
  // Unix seconds; empty means unix_now(). The offline checks and every save
  // read the time here, so tests can turn it.
  std::function<base::Result<std::uint64_t>()> clock = {};

  [[nodiscard]] base::Result<std::uint64_t> now() const;
};

// The English sentences the POS shows.
namespace text {
inline constexpr std::string_view kInvalid = "Saved session is invalid. Sign in again.";
inline constexpr std::string_view kStoreUnavailable =
    "Secure device storage is unavailable, so the saved session cannot be opened. Unlock the "
    "system keychain and try again, or sign in again.";
inline constexpr std::string_view kOtherDevice =
    "This saved session belongs to another device or was signed out. Sign in again.";
inline constexpr std::string_view kUnableToUnlock =
    "Unable to unlock. Use this device's unlock password.";
inline constexpr std::string_view kKeyUnavailable = "Vault key unavailable";
inline constexpr std::string_view kVaultUnavailable = "Vault unavailable";
inline constexpr std::string_view kEncryptionFailed = "Vault encryption failed";
inline constexpr std::string_view kStorageUnavailable = "Application storage unavailable";
inline constexpr std::string_view kUnableToClear = "Unable to clear saved session";
inline constexpr std::string_view kClockUnavailable = "Clock unavailable";
inline constexpr std::string_view kSaveWarning =
    "This device could not save the renewed sign-in. Keep the app open and online; if it closes "
    "you may need to sign in again.";
inline constexpr std::string_view kBindWarning =
    "Secure device storage is unavailable, so the saved session is protected by the unlock "
    "password only. Enable the system keychain (or secret service) to bind it to this device.";
inline constexpr std::string_view kForgetWarning =
    "The saved session was removed, but this device's secure storage key could not be deleted.";
inline constexpr std::string_view kNotReadBack = "Device key could not be read back";
inline constexpr std::string_view kInvalidKeyLength = "Device key has an invalid length";
}  // namespace text

// Whole seconds since 1970-01-01 UTC; "Clock unavailable" before 1970.
[[nodiscard]] base::Result<std::uint64_t> unix_now();

// --- keys and the file format -------------------------------------------

// Argon2id (0x13) over the password's bytes as entered; 32 bytes or
// "Vault key unavailable".
[[nodiscard]] base::Result<base::SecureBuffer> derive_password_key(
    std::span<const std::uint8_t> password, std::span<const std::uint8_t, kSaltSize> salt,
    Argon2Costs costs);

// A fresh salt, the new-vault costs, not bound.
[[nodiscard]] base::Result<VaultKey> new_vault_key(std::span<const std::uint8_t> password);

// HKDF-SHA-256 over password_key || device_key with the header as salt.
[[nodiscard]] base::Result<base::SecureBuffer> derive_vault_key(
    std::span<const std::uint8_t> password_key, std::span<const std::uint8_t> device_key,
    std::span<const std::uint8_t, kHeaderSize> header);

// The complete file bytes: version 3 when the key is bound, else version 2.
[[nodiscard]] base::Result<std::vector<std::uint8_t>> seal_session_vault(
    const VaultKey& key, std::span<const std::uint8_t> plaintext);

// Checks length, magic and cost bounds (and, for version 3, the device key)
// before any derivation; migrates versions 1 and 2 (see OpenedVault::migrate).
[[nodiscard]] base::Result<OpenedVault> open_session_vault(std::span<const std::uint8_t> file,
                                                           std::span<const std::uint8_t> password,
                                                           keychain::DeviceKeyStore& device_keys);

// --- the device key --------------------------------------------------------

// Binds `key` to the stored device key, creating it when none is stored.
// On failure the key is left password-only and the binding warning returned.
[[nodiscard]] std::optional<std::string> bind_device_key(VaultKey& key,
                                                         keychain::DeviceKeyStore& device_keys);

// new_vault_key, then bind_device_key.
[[nodiscard]] base::Result<PreparedVaultKey> prepare_vault_key(
    std::span<const std::uint8_t> password, keychain::DeviceKeyStore& device_keys);

// Deletes the device key once no vault file is left and no key in memory is
// bound to it (DeviceKeyHold). The key is deleted only when the file is
// certainly absent; any other doubt about the file keeps it (and warns).
[[nodiscard]] std::optional<std::string> forget_device_key(const VaultHome& home);

// --- the file ----------------------------------------------------------------

// <data directory>/session.vault, the directory created (0700) with its
// missing parents; "Application storage unavailable" otherwise.
[[nodiscard]] base::Result<std::filesystem::path> session_vault_path(const VaultHome& home);

// Writes `bytes` to <path>.tmp (created new, mode 0600), flushes it, renames it
// over `path` and flushes the directory. On a failure before the rename the
// old file is unchanged. The error is the operating system's.
[[nodiscard]] base::Result<void> write_vault_atomically(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes);

// Deletes the vault file (and any leftover temporary file); a missing file is
// success. The device key is not touched (forget_device_key).
[[nodiscard]] base::Result<void> clear_session_vault(const VaultHome& home);

// Saves a remembered live session: raises last_seen to now, seals with the
// VaultKey as it is (version 3 when bound, else 2) and writes the file under
// the file lock. The credential store is not asked. A session without a
// VaultKey is not written. Sets `unsaved`; answers the save warning on
// failure, else nothing.
[[nodiscard]] std::optional<std::string> write_session_vault(const VaultHome& home,
                                                             LiveSession& live);

}  // namespace pos::session
