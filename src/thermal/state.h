#pragma once
// thermal::State: what the printing commands share. Three members, each
// behind its own lock, taken one at a time and never across a printer send,
// a probe or a network request:
//   - the connected business origin (a read/write lock),
//   - the business last verified for printing (a mutex),
//   - the printer store connection (a mutex).
//
// A lock whose holder left by an exception is unusable from then on, and its
// content is not used again: std::mutex has no such state, so each lock
// carries an explicit flag, set by the guard that was unwound.

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/result/result.h"
#include "base/url/url.h"
#include "src/thermal/store.h"

namespace thermal {

// The business whose signed-in session was last verified for printing.
struct BusinessContext {
  std::string origin;  // ASCII serialisation: scheme, host, port if not default
  std::string tenant_id;
  std::string tenant_name;  // empty when the server gave none
  friend bool operator==(const BusinessContext&, const BusinessContext&) = default;
};

inline constexpr std::string_view kStoreLockUnusable = "Printer storage unavailable.";

class State {
 public:
  // Holds the store lock; the store is used only through it. Never keep one
  // across a co_await.
  class StoreGuard {
   public:
    StoreGuard(StoreGuard&& other) noexcept;
    StoreGuard& operator=(StoreGuard&&) = delete;
    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;
    ~StoreGuard();

    [[nodiscard]] PrinterStore& store() { return *store_; }

   private:
    friend class State;
    StoreGuard(std::unique_lock<std::mutex> lock, PrinterStore& store, std::atomic<bool>& unusable);
    std::unique_lock<std::mutex> lock_;
    PrinterStore* store_;
    std::atomic<bool>* unusable_;
    int exceptions_at_entry_;
  };

  explicit State(PrinterStore store);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // A copy of the connected business address (its dashboard address, whose
  // origin is the business's); none before the first connection or when its
  // lock is unusable.
  [[nodiscard]] std::optional<base::url::Url> connected_origin() const;
  // Replaces the connected business address. Fails when the lock is unusable.
  [[nodiscard]] base::Result<void> set_connected_origin(base::url::Url origin);

  // A copy of the verified business (none before the first verification), or
  // a failure when the lock is unusable.
  [[nodiscard]] base::Result<std::optional<BusinessContext>> business_context() const;
  [[nodiscard]] base::Result<void> set_business_context(BusinessContext context);

  // Takes the store lock; "Printer storage unavailable." when it is unusable
  // (the lock is released again at once).
  [[nodiscard]] base::Result<StoreGuard> printer_store_guard();

 private:
  mutable std::shared_mutex origin_lock_;
  std::optional<base::url::Url> origin_;
  std::atomic<bool> origin_unusable_{false};

  mutable std::mutex context_lock_;
  std::optional<BusinessContext> context_;
  mutable std::atomic<bool> context_unusable_{false};

  std::mutex store_lock_;
  PrinterStore store_;
  std::atomic<bool> store_unusable_{false};
};

}  // namespace thermal
