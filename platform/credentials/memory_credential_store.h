#pragma once
// A credential store in memory, for unit tests of the code above the store.
// It can be told to fail, or to lose or alter what it is given, which a real
// Secret Service cannot be made to do on demand. Safe to use from several
// threads.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.h"

namespace platform::credentials {

class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { kRead, kWrite, kErase };
  enum class Writes {
    kKept,     // stored as given
    kLost,     // accepted, then forgotten
    kAltered,  // accepted, stored with the first byte changed
  };

  base::Result<std::optional<base::SecureBuffer>> read(const CredentialId& id) override;
  base::Result<void> write(const CredentialId& id, std::span<const std::uint8_t> secret) override;
  base::Result<void> erase(const CredentialId& id) override;

  // Every later call of `operation` fails with `description`; nullopt makes it
  // work again.
  void fail(Operation operation, std::optional<std::string> description);
  void set_writes(Writes writes);

  // Test helpers that bypass the failure settings.
  void put(const CredentialId& id, std::span<const std::uint8_t> secret);
  [[nodiscard]] bool contains(const CredentialId& id) const;
  [[nodiscard]] std::size_t calls(Operation operation) const;

 private:
  using Key = std::pair<std::string, std::string>;
  static Key key_of(const CredentialId& id) { return {id.service, id.account}; }
  std::optional<std::string> failure_locked(Operation operation);

  mutable std::mutex mutex_;
  std::map<Key, base::SecureBuffer> secrets_;
  std::optional<std::string> failures_[3];
  std::size_t calls_[3] = {0, 0, 0};
  Writes writes_ = Writes::kKept;
};

}  // namespace platform::credentials
