#pragma once
// The in-memory POS session that the session commands, the API proxy and the
// offline authorisation share.
//
// Lock order: `renewal_gate` before `live`, and the vault's file lock
// (vault.h) innermost; its device-key lock is never taken under `live`. `live` is held only for short sections: reading or
// changing the session and the synchronous vault save or removal that goes
// with the change. It is never held across a network request, and nothing
// waits for the gate while holding it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/runtime/async_mutex.h"
#include "base/runtime/runtime.h"
#include "pos/native/session/vault.h"

namespace pos::session {

// The generation of the next installed session: starts at 1, so 0 is never
// used, and every installed session gets a distinct, increasing one.
[[nodiscard]] std::uint64_t take_session_generation();

class SessionState {
 public:
  // Holds `live` and gives access to its slot (empty: signed out or locked).
  // A dropped or replaced LiveSession wipes its tokens and key material.
  class [[nodiscard]] LiveGuard {
   public:
    std::optional<LiveSession>& operator*() { return *slot_; }
    std::optional<LiveSession>* operator->() { return slot_; }
    void unlock() noexcept { lock_.unlock(); }

   private:
    friend class SessionState;
    LiveGuard(base::runtime::AsyncMutex::Guard lock, std::optional<LiveSession>& slot)
        : lock_(std::move(lock)), slot_(&slot) {}
    base::runtime::AsyncMutex::Guard lock_;
    std::optional<LiveSession>* slot_;
  };

  SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // `live`: suspends until the slot is this task's.
  base::runtime::Task<LiveGuard> lock_live();
  // `live` when nobody holds or waits for it this instant; never waits.
  std::optional<LiveGuard> try_lock_live();
  // The renewal gate: one token renewal at a time. Take it before `live`.
  base::runtime::Task<base::runtime::AsyncMutex::Guard> acquire_renewal_gate();

 private:
  base::runtime::AsyncMutex live_mutex_;
  std::optional<LiveSession> live_;  // guarded by live_mutex_
  base::runtime::AsyncMutex renewal_gate_;
};

// What the session commands need of the application: the runtime, whose
// blocking pool runs Argon2id and the credential store and whose network pool
// runs the HTTP exchanges, and the vault's home (data directory, device key
// store, clock). Both must outlive every command.
struct SessionApp {
  base::runtime::Runtime& runtime;
  VaultHome vault;
};

}  // namespace pos::session
