#pragma once
// The POS window's shared state, and the local store's connection slot.
// Both are created once at start-up and live until the process ends.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;

namespace pos {

// More waiting sales than this are shown and kept as this many.
inline constexpr std::uint32_t kMaxPending = 100000;

[[nodiscard]] std::uint32_t capped_pending(std::uint64_t count);

struct State {
  explicit State(std::uint32_t initial_pending) : pending(capped_pending(initial_pending)) {}

  // POS sales and register operations waiting to sync, at most kMaxPending.
  std::atomic<std::uint32_t> pending;

  // The preferences write of `pending` runs off the main thread, one at a
  // time: a change while one runs or waits asks it for one more pass instead
  // of queueing another, so a burst of sales costs two writes, not one each.
  // True when the caller should start the write (none runs or waits).
  [[nodiscard]] bool begin_pending_save();
  // Called by the write after each pass: true when it should write again.
  [[nodiscard]] bool pending_save_again();
  // Whether a write runs or waits.
  [[nodiscard]] bool pending_save_running();
  // True only while a confirmed close of the `pos` window is under way.
  std::atomic<bool> close_confirmed{false};
  // Main thread only: the number of the latest `pos` window created, and
  // whether a close guard dialog is up for it.
  std::atomic<std::uint64_t> window_serial{0};
  std::atomic<bool> guard_shown{false};

 private:
  std::mutex save_lock_;
  bool saving_ = false;
  bool save_again_ = false;
};

}  // namespace pos

namespace store {

// The connection to pos.db, opened on first use by the store commands; the
// opener gives the pointer its closing deleter. Both members are guarded by
// `lock`; `poisoned` is set when a holder failed while holding it, and the
// connection is then left alone for good.
struct PendingSave;

// Saves on their way to pos.db: the one that holds the store lock writes
// every save waiting for it in one transaction (one sync of the file), each
// answered after that commit.
struct SaveQueue {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<PendingSave*> waiting;  // not yet taken by a writer
  std::size_t announced = 0;          // handed to the pool and not yet finished
};

struct StoreState {
  std::mutex lock;
  std::shared_ptr<sqlite3> connection;
  bool poisoned = false;
  SaveQueue saves;
};

}  // namespace store
