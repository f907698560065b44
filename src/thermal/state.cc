/*
 * Hands out the shared printing data under three separate locks, and shuts off a lock's data for
 * good once an exception has passed through its holder. Each access takes its lock, tests the
 * matching flag and only then touches the value. The origin and the business context are copied or
 * moved in and copied out, whereas the store is lent through a guard that keeps its mutex for as
 * long as the guard lives.
 */
#include "src/thermal/state.h"

#include <exception>

namespace thermal {
namespace {

constexpr std::string_view kLockUnusable = "lock unusable";

// Marks `unusable` when the scope it guards is left by an exception.
class UnusableOnUnwind {
 public:
  explicit UnusableOnUnwind(std::atomic<bool>& unusable)
      : unusable_(unusable), exceptions_(std::uncaught_exceptions()) {}
  UnusableOnUnwind(const UnusableOnUnwind&) = delete;
  UnusableOnUnwind& operator=(const UnusableOnUnwind&) = delete;
  ~UnusableOnUnwind() {
    // Comparing with the count taken at entry, not with zero, keeps a guard created during some
    // other exception's unwinding from marking the lock when its own scope ends normally.
    if (std::uncaught_exceptions() > exceptions_) unusable_.store(true);
  }

 private:
  std::atomic<bool>& unusable_;
  int exceptions_;
};

}  // namespace

State::StoreGuard::StoreGuard(std::unique_lock<std::mutex> lock, PrinterStore& store,
                              std::atomic<bool>& unusable)
    : lock_(std::move(lock)),
      store_(&store),
      unusable_(&unusable),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

State::StoreGuard::StoreGuard(StoreGuard&& other) noexcept
    : lock_(std::move(other.lock_)),
      store_(other.store_),
      unusable_(other.unusable_),
      exceptions_at_entry_(other.exceptions_at_entry_) {}

State::StoreGuard::~StoreGuard() {
  // A moved-from guard owns no lock and so marks nothing. The flag is set before lock_ is
  // destroyed, so the next holder finds it already set.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    unusable_->store(true);
  }
}

State::State(PrinterStore store) : store_(std::move(store)) {}

std::optional<base::url::Url> State::connected_origin() const {
  std::shared_lock lock(origin_lock_);
  if (origin_unusable_.load()) return std::nullopt;
  return origin_;
}

base::Result<void> State::set_connected_origin(base::url::Url origin) {
  std::unique_lock lock(origin_lock_);
  if (origin_unusable_.load()) return base::unexpected(std::string(kLockUnusable));
  // Declared after the lock and so destroyed before it: the flag is set while the lock is still
  // held.
  const UnusableOnUnwind guard(origin_unusable_);
  origin_ = std::move(origin);
  return {};
}

base::Result<std::optional<BusinessContext>> State::business_context() const {
  std::unique_lock lock(context_lock_);
  if (context_unusable_.load()) return base::unexpected(std::string(kLockUnusable));
  // Copying the strings can throw, and that too makes the context unusable, although nothing was
  // changed.
  const UnusableOnUnwind guard(context_unusable_);
  return context_;
}

base::Result<void> State::set_business_context(BusinessContext context) {
  std::unique_lock lock(context_lock_);
  if (context_unusable_.load()) return base::unexpected(std::string(kLockUnusable));
  const UnusableOnUnwind guard(context_unusable_);
  context_ = std::move(context);
  return {};
}

base::Result<State::StoreGuard> State::printer_store_guard() {
  std::unique_lock lock(store_lock_);
  if (store_unusable_.load()) {
    lock.unlock();
    return base::unexpected(std::string(kStoreLockUnusable));
  }
  return StoreGuard(std::move(lock), store_, store_unusable_);
}

}  // namespace thermal

