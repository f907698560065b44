#pragma once
// The desktop's store of small secrets, found by a service name and an account
// name. The store behind the interface is the Secret Service (libsecret); an
// in-memory store with the same interface serves the unit tests.
//
// Every call blocks: run it on the blocking pool, never on the main thread or
// a runtime worker. A missing secret is not a failure: read() answers nullopt
// and erase() succeeds.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result/result.h"
#include "base/secure/secure_buffer.h"

namespace platform::credentials {

struct CredentialId {
  std::string service;
  std::string account;
};

class CredentialStore {
 public:
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;
  virtual ~CredentialStore() = default;

  // The stored secret, nullopt when none is stored, or the store's own
  // description of its failure.
  [[nodiscard]] virtual base::Result<std::optional<base::SecureBuffer>> read(
      const CredentialId& id) = 0;
  // Creates the secret or replaces the stored one. The bytes are kept as they
  // are, NUL bytes included.
  [[nodiscard]] virtual base::Result<void> write(const CredentialId& id,
                                                 std::span<const std::uint8_t> secret) = 0;
  // Deletes the secret; none stored is success.
  [[nodiscard]] virtual base::Result<void> erase(const CredentialId& id) = 0;
};

// A Secret Service call can wait for an unlock prompt without end; each call
// gives up after this long and reports a failure.
inline constexpr std::chrono::milliseconds kDefaultTimeLimit{20'000};

// The user's Secret Service on the D-Bus session bus, default collection.
// A call that has not finished within `time_limit` is cancelled and fails;
// calls from several threads run one at a time, each within its own limit
// (the wait for a turn included).
[[nodiscard]] std::unique_ptr<CredentialStore> make_secret_service_store(
    std::chrono::milliseconds time_limit = kDefaultTimeLimit);

}  // namespace platform::credentials
