// Binding vault keys to the device key, and deleting the device key once no
// vault needs it.

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/crypto/crypto.h"
#include "pos/native/session/vault_internal.h"

namespace pos::session {
namespace detail {
namespace {

std::mutex& device_key_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds are taken under the device-key lock and checked under it; a release
// needs no lock, since it can only let a later forgetting go ahead.
std::atomic<std::size_t>& holds() {
  static std::atomic<std::size_t> count{0};
  return count;
}

// The key to bind: the stored one, or a fresh one stored and read back.
// Errors are the store's or the binding's own; the caller only warns.
base::Result<base::SecureBuffer> obtain_device_key(keychain::DeviceKeyStore& device_keys) {
  auto loaded = device_keys.load();
  if (!loaded) {
    return base::unexpected(std::move(loaded).error());
  }
  if (loaded->has_value()) {
    if ((*loaded)->size() != kKeySize) {
      return base::unexpected(std::string(text::kInvalidKeyLength));
    }
    return std::move(**loaded);  // an existing key is reused, never replaced
  }
  base::SecureBuffer drawn(kKeySize);
  if (!base::crypto::random_bytes(drawn.span())) {
    return base::unexpected(std::string("no random bytes for a device key"));
  }
  if (auto stored = device_keys.store(drawn.span()); !stored) {
    return base::unexpected(std::move(stored).error());
  }
  auto read_back = device_keys.load();
  if (!read_back) {
    return base::unexpected(std::move(read_back).error());
  }
  if (!read_back->has_value() || !(**read_back == drawn)) {
    return base::unexpected(std::string(text::kNotReadBack));
  }
  return drawn;
}

}  // namespace

DeviceKeyLock::DeviceKeyLock() : lock_(device_key_mutex()) {}

std::optional<std::string> bind_device_key(VaultKey& key, keychain::DeviceKeyStore& device_keys,
                                           const DeviceKeyLock& /*held*/) {
  auto device_key = obtain_device_key(device_keys);
  if (!device_key) {
    key.unbind();
    return std::string(text::kBindWarning);
  }
  key.bind(std::move(device_key).value());
  return std::nullopt;
}

}  // namespace detail

DeviceKeyHold DeviceKeyHold::take() {
  DeviceKeyHold hold;
  detail::holds().fetch_add(1);
  hold.held_ = true;
  return hold;
}

DeviceKeyHold& DeviceKeyHold::operator=(DeviceKeyHold&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void DeviceKeyHold::release() noexcept {
  if (std::exchange(held_, false)) {
    detail::holds().fetch_sub(1);
  }
}

std::size_t device_key_holds() { return detail::holds().load(); }

std::optional<std::string> bind_device_key(VaultKey& key, keychain::DeviceKeyStore& device_keys) {
  const detail::DeviceKeyLock held;
  return detail::bind_device_key(key, device_keys, held);
}

base::Result<PreparedVaultKey> prepare_vault_key(std::span<const std::uint8_t> password,
                                                 keychain::DeviceKeyStore& device_keys) {
  auto key = new_vault_key(password);
  if (!key) {
    return base::unexpected(std::move(key).error());
  }
  PreparedVaultKey prepared{std::move(key).value(), std::nullopt};
  prepared.warning = bind_device_key(prepared.key, device_keys);
  return prepared;
}

std::optional<std::string> forget_device_key(const VaultHome& home) {
  auto path = session_vault_path(home);
  if (!path) {
    return std::nullopt;
  }

  const detail::DeviceKeyLock held;
  if (detail::holds().load() != 0) {
    return std::nullopt;  // a key in memory may still seal a vault with it
  }
  // Checked after the holds: a vault written by a key released since then
  // is on the disk by now.
  struct stat status {};
  if (::lstat(path->c_str(), &status) == 0) {
    return std::nullopt;  // a vault still needs the key
  }
  // Only a file that is certainly gone lets the key go: a vault that merely
  // could not be looked at (permissions, I/O) may still exist and need it.
  if (errno != ENOENT && errno != ENOTDIR) {
    return std::string(text::kForgetWarning);
  }
  if (!home.device_keys.remove()) {
    return std::string(text::kForgetWarning);
  }
  return std::nullopt;
}

}  // namespace pos::session
