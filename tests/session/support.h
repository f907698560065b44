#pragma once
// Shared pieces of the session vault tests: temporary directories, sample
// sessions, cheap vault keys and the older file versions, made here from the
// file layout with the crypto primitives.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials/credential_store.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/vault.h"

namespace session_test {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> bytes_of(std::string_view text);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

pos::session::Session sample_session(std::string_view access_token = "access-1");

// A password-only key with the lowest accepted costs, so tests stay quick.
pos::session::VaultKey cheap_key(std::string_view password,
                                 pos::session::Argon2Costs costs = pos::session::kMinCosts);

// An explicit copy, for looking at: VaultKey is move-only on purpose. The
// copy takes no DeviceKeyHold.
pos::session::VaultKey copy_key(const pos::session::VaultKey& key);

// A version 1 file: "TPV1", salt, nonce, ciphertext and tag without
// additional data, key from the fixed version 1 costs.
Bytes seal_version1(std::string_view password, std::span<const std::uint8_t> plaintext);

// A vault home in `directory` on the given device key store.
pos::session::VaultHome home_in(const std::filesystem::path& directory,
                                keychain::DeviceKeyStore& device_keys);

// A service name no other test uses, so each test has its own device key.
std::string unique_service();

// The device key store of one test on a credential store, deleting its key
// when the test ends.
class TestDeviceKeys {
 public:
  explicit TestDeviceKeys(platform::credentials::CredentialStore& credentials);
  ~TestDeviceKeys();
  TestDeviceKeys(const TestDeviceKeys&) = delete;
  TestDeviceKeys& operator=(const TestDeviceKeys&) = delete;

  keychain::DeviceKeyStore& store() { return store_; }
  [[nodiscard]] platform::credentials::CredentialId credential() const;
  [[nodiscard]] const std::string& service() const { return device_key_.service; }

 private:
  platform::credentials::CredentialStore& credentials_;
  keychain::DeviceKey device_key_;
  keychain::CredentialDeviceKeyStore store_;
};

// The process's Secret Service store (on the test's private bus).
platform::credentials::CredentialStore& secret_service();

// Counts the calls that reach the store it wraps.
class CountingStore final : public platform::credentials::CredentialStore {
 public:
  explicit CountingStore(platform::credentials::CredentialStore& inner) : inner_(inner) {}
  base::Result<std::optional<base::SecureBuffer>> read(
      const platform::credentials::CredentialId& id) override {
    ++reads;
    return inner_.read(id);
  }
  base::Result<void> write(const platform::credentials::CredentialId& id,
                           std::span<const std::uint8_t> secret) override {
    ++writes;
    return inner_.write(id, secret);
  }
  base::Result<void> erase(const platform::credentials::CredentialId& id) override {
    ++erases;
    return inner_.erase(id);
  }
  int reads = 0;
  int writes = 0;
  int erases = 0;

 private:
  platform::credentials::CredentialStore& inner_;
};

// A credential store in front of another that can be put to sleep (each call
// waits until the store is woken, then goes through) or made to fail, as a
// keychain that waits for an unlock prompt or has gone away. `on_call` runs
// first in every call, on the calling thread.
class SleepyStore final : public platform::credentials::CredentialStore {
 public:
  enum class Mode { kWorking, kAsleep, kFailing };

  explicit SleepyStore(platform::credentials::CredentialStore& inner) : inner_(inner) {}
  base::Result<std::optional<base::SecureBuffer>> read(
      const platform::credentials::CredentialId& id) override;
  base::Result<void> write(const platform::credentials::CredentialId& id,
                           std::span<const std::uint8_t> secret) override;
  base::Result<void> erase(const platform::credentials::CredentialId& id) override;

  // Working again wakes every sleeping call.
  void set_mode(Mode mode);
  // Calls that found the store asleep or failing.
  [[nodiscard]] int calls_while_unwell() const;

  std::function<void()> on_call;

 private:
  // False when the call is to fail.
  bool enter();

  platform::credentials::CredentialStore& inner_;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  Mode mode_ = Mode::kWorking;
  int unwell_calls_ = 0;
};

}  // namespace session_test
