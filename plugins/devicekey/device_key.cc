/*
 * Carries out load, store and delete of the device key as single calls on the credential store,
 * each addressed by the same pair of service name and fixed account. The free functions do the
 * work; the class only passes them its service name and store reference. A failed call comes back
 * as text: one common prefix, then the store's own description.
 */
#include "plugins/devicekey/device_key.h"

#include <utility>

namespace keychain {
namespace {

constexpr std::string_view kUnavailable = "Secure device storage unavailable: ";

platform::credentials::CredentialId credential_of(std::string_view service) {
  return {std::string(service), std::string(kDeviceKeyAccount)};
}

std::string unavailable(std::string_view description) {
  return std::string(kUnavailable).append(description);
}

}  // namespace

base::Result<std::optional<base::SecureBuffer>> load_device_key(
    platform::credentials::CredentialStore& credentials, std::string_view service) {
  auto secret = credentials.read(credential_of(service));
  if (!secret) {
    return base::unexpected(unavailable(secret.error()));
  }
  // Only a present secret is measured. An absent one passes through as nullopt, while one of, say,
  // 31 bytes becomes an error, so a caller cannot take a damaged key for a missing one and store a
  // new one over it.
  if (secret->has_value() && (*secret)->size() != kDeviceKeySize) {
    // The buffer wipes what was read when it goes out of scope here.
    return base::unexpected(unavailable("stored device key has an invalid length"));
  }
  return std::move(secret).value();
}

base::Result<void> store_device_key(platform::credentials::CredentialStore& credentials,
                                    std::string_view service, std::span<const std::uint8_t> key) {
  // The length is not checked here, so the caller must pass exactly kDeviceKeySize bytes;
  // load_device_key refuses a stored secret of another size.
  auto written = credentials.write(credential_of(service), key);
  if (!written) {
    return base::unexpected(unavailable(written.error()));
  }
  return {};
}

base::Result<void> delete_device_key(platform::credentials::CredentialStore& credentials,
                                     std::string_view service) {
  auto erased = credentials.erase(credential_of(service));
  if (!erased) {
    return base::unexpected(unavailable(erased.error()));
  }
  return {};
}

base::Result<std::optional<base::SecureBuffer>> CredentialDeviceKeyStore::load() {
  return load_device_key(credentials_, device_key_.service);
}

base::Result<void> CredentialDeviceKeyStore::store(std::span<const std::uint8_t> key) {
  return store_device_key(credentials_, device_key_.service, key);
}

base::Result<void> CredentialDeviceKeyStore::remove() {
  return delete_device_key(credentials_, device_key_.service);
}

}  // namespace keychain
