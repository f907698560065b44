// vault_unlock: opening a current-version vault whose device key is already
// stored, against the bare Argon2id call with the same parameters. Everything
// but the key derivation (the device key lookup, HKDF, AES-GCM, reading the
// session) should disappear in the noise.
//
// Each timed call starts on a thread that has just slept, as the program's
// unlock starts on a blocking-pool thread woken for it: on these machines a
// derivation right after a sleep runs 10-20 % slower than one that follows
// other work, and the unlock's own lookup sleeps before its derivation. Had
// the bare call followed the unlock's work at once, it alone would have run
// on a warm core. Rounds alternate which side goes first and the figure is
// the median of the per-round ratios.

#include <argon2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/report.h"
#include "bench/support/switches.h"
#include "platform/credentials/credential_store.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/vault.h"

namespace {

using Clock = std::chrono::steady_clock;
using pos::session::kNewVaultCosts;

constexpr std::string_view kPassword = "bench-unlock-password";
constexpr int kRounds = 61;
// About the lookup's own wait; the slowdown after a sleep is the same from
// 1 ms to 30 ms.
constexpr std::chrono::milliseconds kSettle{5};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The milliseconds `work` took, after a sleep outside the timed part (see
// above), less the time this thread waited for a core meanwhile (added to
// `core_wait`); nothing when it failed.
template <class F>
std::optional<double> milliseconds(F&& work, std::vector<double>& core_wait) {
  std::this_thread::sleep_for(kSettle);
  const double waited_before = bench::core_wait_of_this_thread_ms();
  const auto start = Clock::now();
  const bool done = work();
  const double taken = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double waited = bench::core_wait_of_this_thread_ms() - waited_before;
  if (!done) return std::nullopt;
  core_wait.push_back(waited);
  return taken - waited;
}

}  // namespace

int main() {
  auto credentials = platform::credentials::make_secret_service_store();
  keychain::DeviceKey device_key{"bench.tavrenhold.vault-unlock"};
  keychain::CredentialDeviceKeyStore store(device_key, *credentials);

  auto prepared = pos::session::prepare_vault_key(bytes_of(kPassword), store);
  if (!prepared || !prepared->key.device_bound) {
    (void)std::fprintf(stderr, "vault_unlock: no bound vault key (is a Secret Service running?)\n");
    return 1;
  }
  pos::session::Session session;
  session.base = "https://bench.example";
  session.access_token = base::SecureBuffer(std::string_view("access-token-of-the-benchmark"));
  session.refresh_token = base::SecureBuffer(std::string_view("refresh-token-of-the-benchmark"));
  auto plaintext = pos::session::serialize_session(session);
  auto file = pos::session::seal_session_vault(prepared->key, plaintext->span());
  if (!file) {
    return 1;
  }
  const auto salt = prepared->key.salt;

  std::vector<double> unlock_core_wait;
  std::vector<double> bare_core_wait;
  const auto unlock = [&] {
    return milliseconds([&] {
      auto opened = pos::session::open_session_vault(*file, bytes_of(kPassword), store);
      return opened && !opened->migrate;
    }, unlock_core_wait);
  };
  const auto bare = [&] {
    return milliseconds([&] {
      std::array<std::uint8_t, 32> out{};
      return argon2id_hash_raw(kNewVaultCosts.t_cost, kNewVaultCosts.m_cost, kNewVaultCosts.p_cost,
                               kPassword.data(), kPassword.size(), salt.data(), salt.size(), out.data(),
                               out.size()) == ARGON2_OK;
    }, bare_core_wait);
  };
  // The side that goes first alternates from round to round.
  std::vector<double> unlocked;
  std::vector<double> derived;
  bool ok = true;
  const int rounds = bench::iterations(kRounds);
  for (int round = 0; round < rounds && ok; ++round) {
    std::optional<double> one;
    std::optional<double> other;
    if (round % 2 == 0) {
      one = unlock();
      other = bare();
    } else {
      other = bare();
      one = unlock();
    }
    ok = one && other;
    if (ok) {
      unlocked.push_back(*one);
      derived.push_back(*other);
    }
  }
  if (!ok) {
    (void)std::fprintf(stderr, "vault_unlock: a run failed\n");
    (void)store.remove();
    return 1;
  }
  (void)std::fprintf(stderr, "vault_unlock: unlock %.2f ms, bare %.2f ms per call, less the waits for a core (medians)\n",
                     bench::median(unlocked), bench::median(derived));
  char detail[80];
  (void)std::snprintf(detail, sizeof detail, "core_wait_ms=%.2f/%.2f", bench::median(unlock_core_wait),
                      bench::median(bare_core_wait));
  const int status = bench::report_paired("vault_unlock", unlocked, derived, "1.05", detail);
  (void)store.remove();
  return status;
}
