#pragma once
// The device key: 32 random bytes kept only in the desktop's credential store
// (never in a file), under the application identifier as service name and the
// account "session-vault-device-key". A session vault bound to it opens only
// on this device, for this user, until the key is deleted.
//
// The `devicekey` shell plugin offers pages nothing; its setup step places one
// `DeviceKey` among the managed state objects. The vault code reaches the key
// through `DeviceKeyStore`. Every call blocks on the credential store: run it
// on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result/result.h"
#include "base/secure/secure_buffer.h"
#include "platform/credentials/credential_store.h"

namespace keychain {

inline constexpr std::string_view kPluginName = "devicekey";
inline constexpr std::string_view kDeviceKeyAccount = "session-vault-device-key";
inline constexpr std::size_t kDeviceKeySize = 32;

// The plugin's managed state: the credential-store service name, which is the
// application identifier of the built-in configuration. Read-only after
// start-up; a second one offered at setup is discarded by the caller.
struct DeviceKey {
  std::string service;
};

// Every failure text begins "Secure device storage unavailable: ", followed by
// the credential store's own description, or by "stored device key has an
// invalid length" when the stored secret is not 32 bytes.
class DeviceKeyStore {
 public:
  DeviceKeyStore() = default;
  DeviceKeyStore(const DeviceKeyStore&) = delete;
  DeviceKeyStore& operator=(const DeviceKeyStore&) = delete;
  virtual ~DeviceKeyStore() = default;

  // The stored key, nullopt when none is stored, or a failure.
  [[nodiscard]] virtual base::Result<std::optional<base::SecureBuffer>> load() = 0;
  // Creates or replaces the stored key.
  [[nodiscard]] virtual base::Result<void> store(std::span<const std::uint8_t> key) = 0;
  // Deletes the stored key; none stored is success.
  [[nodiscard]] virtual base::Result<void> remove() = 0;
};

[[nodiscard]] base::Result<std::optional<base::SecureBuffer>> load_device_key(
    platform::credentials::CredentialStore& credentials, std::string_view service);
[[nodiscard]] base::Result<void> store_device_key(
    platform::credentials::CredentialStore& credentials, std::string_view service,
    std::span<const std::uint8_t> key);
[[nodiscard]] base::Result<void> delete_device_key(
    platform::credentials::CredentialStore& credentials, std::string_view service);

// DeviceKeyStore on the credential store, under the service name of `DeviceKey`.
// Both must outlive it.
class CredentialDeviceKeyStore final : public DeviceKeyStore {
 public:
  CredentialDeviceKeyStore(const DeviceKey& device_key,
                           platform::credentials::CredentialStore& credentials)
      : device_key_(device_key), credentials_(credentials) {}

  base::Result<std::optional<base::SecureBuffer>> load() override;
  base::Result<void> store(std::span<const std::uint8_t> key) override;
  base::Result<void> remove() override;

 private:
  const DeviceKey& device_key_;
  platform::credentials::CredentialStore& credentials_;
};

}  // namespace keychain
