#pragma once
// Pieces shared by the vault's source files; not part of the library's API.

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "pos/native/session/vault.h"

namespace pos::session::detail {

// Holds the process-wide file lock for its lifetime: writes and removals of
// the vault file. Functions that must run under the lock take one by reference.
class VaultLock {
 public:
  VaultLock();
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// Holds the process-wide device-key lock: bindings, the key lookup of an
// unlock and the forgetting. Taken on the blocking pool only, never under
// the file lock or a session lock.
class DeviceKeyLock {
 public:
  DeviceKeyLock();
  DeviceKeyLock(const DeviceKeyLock&) = delete;
  DeviceKeyLock& operator=(const DeviceKeyLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

std::optional<std::string> bind_device_key(VaultKey& key, keychain::DeviceKeyStore& device_keys,
                                           const DeviceKeyLock& held);

base::Result<void> write_vault_atomically(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> bytes,
                                          const VaultLock& held);

}  // namespace pos::session::detail
