/*
 * Answers the credential interface from a map keyed by service and account, with one mutex
 * guarding the secrets, settings and counters. Reads, writes and erasures first count the call and
 * check for a configured failure, so a failing call leaves the map untouched. The test helpers
 * take the same lock but skip that step.
 */
#include "platform/credentials/memory_credential_store.h"

namespace platform::credentials {
namespace {

// The enumerators run from 0 to 2 and index the three-element arrays directly; a further operation
// needs larger arrays.
std::size_t index_of(MemoryCredentialStore::Operation operation) {
  return static_cast<std::size_t>(operation);
}

}  // namespace

// The caller must already hold mutex_, which is not recursive. Failing calls are counted too.
std::optional<std::string> MemoryCredentialStore::failure_locked(Operation operation) {
  ++calls_[index_of(operation)];
  return failures_[index_of(operation)];
}

base::Result<std::optional<base::SecureBuffer>> MemoryCredentialStore::read(
    const CredentialId& id) {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_locked(Operation::kRead)) {
    return base::unexpected(*failure);
  }
  auto found = secrets_.find(key_of(id));
  if (found == secrets_.end()) {
    return std::optional<base::SecureBuffer>();
  }
  // The caller gets a clone, so the stored secret stays in the map for later reads.
  return std::optional<base::SecureBuffer>(found->second.clone());
}

base::Result<void> MemoryCredentialStore::write(const CredentialId& id,
                                                std::span<const std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_locked(Operation::kWrite)) {
    return base::unexpected(*failure);
  }
  switch (writes_) {
    case Writes::kKept:
      secrets_.insert_or_assign(key_of(id), base::SecureBuffer(secret));
      break;
    // Success is still reported, and an earlier secret under this id stays readable.
    case Writes::kLost:
      break;
    case Writes::kAltered: {
      base::SecureBuffer altered(secret);
      // An empty secret has no first byte to change and is stored as it is. Otherwise the XOR
      // always alters the byte: 0x00 becomes 0x5a.
      if (!altered.empty()) {
        altered.data()[0] ^= 0x5a;
      }
      secrets_.insert_or_assign(key_of(id), std::move(altered));
      break;
    }
  }
  return {};
}

base::Result<void> MemoryCredentialStore::erase(const CredentialId& id) {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_locked(Operation::kErase)) {
    return base::unexpected(*failure);
  }
  secrets_.erase(key_of(id));
  return {};
}

void MemoryCredentialStore::fail(Operation operation, std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  failures_[index_of(operation)] = std::move(description);
}

void MemoryCredentialStore::set_writes(Writes writes) {
  std::lock_guard lock(mutex_);
  writes_ = writes;
}

void MemoryCredentialStore::put(const CredentialId& id, std::span<const std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  secrets_.insert_or_assign(key_of(id), base::SecureBuffer(secret));
}

bool MemoryCredentialStore::contains(const CredentialId& id) const {
  std::lock_guard lock(mutex_);
  return secrets_.contains(key_of(id));
}

std::size_t MemoryCredentialStore::calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  return calls_[index_of(operation)];
}

}  // namespace platform::credentials
