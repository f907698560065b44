// vault_unlock: opening a current-version vault whose device key is already
// stored, against the bare Argon2id call with the same parameters. Everything
// but the key derivation (the device key lookup, HKDF, AES-GCM, reading the
// session) should disappear in the noise.

#include <argon2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bench/support/report.h"
#include "platform/credentials/credential_store.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/vault.h"

namespace {

using Clock = std::chrono::steady_clock;
using pos::session::kNewVaultCosts;

constexpr std::string_view kPassword = "bench-unlock-password";
constexpr int kRuns = 11;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class F>
double seconds(F&& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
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

  std::vector<double> unlock;
  std::vector<double> bare;
  bool ok = true;
  const int runs = bench::iterations(kRuns);
  for (int run = 0; run < runs; ++run) {
    unlock.push_back(seconds([&] {
      auto opened = pos::session::open_session_vault(*file, bytes_of(kPassword), store);
      ok = ok && opened && !opened->migrate;
    }));
    bare.push_back(seconds([&] {
      std::array<std::uint8_t, 32> out{};
      ok = ok && argon2id_hash_raw(kNewVaultCosts.t_cost, kNewVaultCosts.m_cost,
                                   kNewVaultCosts.p_cost, kPassword.data(), kPassword.size(),
                                   salt.data(), salt.size(), out.data(), out.size()) == ARGON2_OK;
    }));
  }
  (void)store.remove();
  if (!ok) {
    (void)std::fprintf(stderr, "vault_unlock: a run failed\n");
    return 1;
  }
  return bench::report_ratio("vault_unlock", bench::median(unlock), bench::median(bare), "1.05");
}
