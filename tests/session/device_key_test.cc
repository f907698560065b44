// The device key against the real Secret Service: binding, reuse, forgetting,
// the holds and locks around saves and sign-outs, and a vault that outlives the
// process. The in-memory store stands in only where a real one cannot be made
// to misbehave on demand.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/crypto/crypto.h"
#include "platform/credentials/memory_credential_store.h"
#include "tests/session/support.h"

#ifndef TAV_VAULT_READER
#error "TAV_VAULT_READER names the helper that opens a vault in another process"
#endif

namespace {

namespace fs = std::filesystem;
using namespace pos::session;
using platform::credentials::MemoryCredentialStore;
using session_test::Bytes;
using session_test::bytes_of;

constexpr std::string_view kPassword = "device-password";

// Reads the credential straight from the Secret Service, past any wrapper a test puts in between.
// The outer result says whether the read worked and the inner optional whether a key is stored, so
// callers check both before they dereference.
base::Result<std::optional<base::SecureBuffer>> stored(const session_test::TestDeviceKeys& keys) {
  return session_test::secret_service().read(keys.credential());
}

class DeviceKeyTest : public ::testing::Test {
 protected:
  fs::path vault() const { return dir_.path() / "session.vault"; }
  VaultHome home() { return session_test::home_in(dir_.path(), keys_.store()); }

  // Makes a session whose vault key is bound through the given store but writes no file, so a test
  // decides when the first save happens. The check is an EXPECT because a gtest ASSERT cannot be
  // used in a function that returns a value.
  LiveSession remembered(std::string_view token, keychain::DeviceKeyStore& store) {
    LiveSession live;
    live.session = session_test::sample_session(token);
    live.vault_key = session_test::cheap_key(kPassword);
    EXPECT_EQ(bind_device_key(*live.vault_key, store), std::nullopt);
    return live;
  }

  // Opens the file as a sign-in would, with the password and the stored device key. The failure
  // text comes back in place of the token, so one comparison both checks the result and shows the
  // reason.
  std::string open_vault() {
    auto opened =
        open_session_vault(session_test::read_file(vault()), bytes_of(kPassword), keys_.store());
    return opened ? std::string(opened->session.access_token.view()) : "error: " + opened.error();
  }

  session_test::TempDir dir_;
  session_test::TestDeviceKeys keys_{session_test::secret_service()};
};

TEST_F(DeviceKeyTest, FirstBindingStoresAKeyThatLaterBindingsReuse) {
  session_test::CountingStore counting(session_test::secret_service());
  // This second DeviceKey carries the fixture's service name, so what is bound through the
  // counting store is the same credential that stored(keys_) reads.
  keychain::DeviceKey device_key{keys_.service()};
  keychain::CredentialDeviceKeyStore store(device_key, counting);

  VaultKey first = session_test::cheap_key(kPassword);
  EXPECT_EQ(bind_device_key(first, store), std::nullopt);
  ASSERT_TRUE(first.device_bound);
  ASSERT_EQ(first.device_key.size(), 32u);
  auto in_store = stored(keys_);
  ASSERT_TRUE(in_store && in_store->has_value());
  EXPECT_TRUE(**in_store == first.device_key) << "the stored secret is the raw 32 bytes";

  // A different password gives a different password key, yet the device key must be the same: it
  // belongs to the installation and not to the password.
  VaultKey second = session_test::cheap_key("another password");
  EXPECT_EQ(bind_device_key(second, store), std::nullopt);
  EXPECT_TRUE(second.device_key == first.device_key);
  EXPECT_EQ(counting.writes, 1) << "a stored key is reused, never replaced";
}

TEST_F(DeviceKeyTest, StoreThatDoesNotKeepTheKeyLeavesThePasswordOnly) {
  struct Row {
    const char* name;
    std::function<void(MemoryCredentialStore&)> break_it;
  };
  using Op = MemoryCredentialStore::Operation;
  // Two rows change how writes land and two make an operation fail outright. The outcome must be
  // the same for all four: the warning, no binding left on the key, and a vault that the password
  // alone opens.
  const Row rows[] = {
      {"writes lost", [](auto& s) { s.set_writes(MemoryCredentialStore::Writes::kLost); }},
      {"writes altered", [](auto& s) { s.set_writes(MemoryCredentialStore::Writes::kAltered); }},
      {"write fails", [](auto& s) { s.fail(Op::kWrite, "disk full"); }},
      {"read fails", [](auto& s) { s.fail(Op::kRead, "no reply"); }},
  };
  for (const auto& row : rows) {
    // Each row gets a fresh store, so the fault of one row cannot reach the next.
    MemoryCredentialStore memory;
    keychain::DeviceKey device_key{"test.app"};
    keychain::CredentialDeviceKeyStore store(device_key, memory);
    // A key that was bound before loses that binding too.
    VaultKey key = session_test::cheap_key(kPassword);
    // Binding by hand touches no store, so the key is bound before the fault is set. The literal
    // is 32 characters long, the size of a device key.
    key.bind(base::SecureBuffer(std::string_view("0123456789abcdef0123456789abcdef")));
    row.break_it(memory);

    EXPECT_EQ(bind_device_key(key, store), std::string(text::kBindWarning)) << row.name;
    EXPECT_FALSE(key.device_bound) << row.name;
    EXPECT_TRUE(key.device_key.empty()) << row.name;

    // The key moves into the session here, so everything that is checked on it directly has to
    // come before this line.
    LiveSession live{session_test::sample_session(), std::move(key), 1, 0, false};
    EXPECT_EQ(write_session_vault(session_test::home_in(dir_.path(), store), live), std::nullopt)
        << row.name;
    // The fourth byte of the file tells the two kinds of vault apart: '2' for password-only, '3'
    // for one that also needs the device key.
    EXPECT_EQ(session_test::read_file(vault())[3], '2') << row.name << ": saved password-only";
  }
}

TEST_F(DeviceKeyTest, PrepareVaultKeyMakesANewBoundKey) {
  auto prepared = prepare_vault_key(bytes_of(kPassword), keys_.store());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->warning, std::nullopt);
  EXPECT_TRUE(prepared->key.device_bound);
  // The other tests use cheap_key to stay quick; this one pins the costs that a newly prepared key
  // really gets, so a change to them fails here.
  EXPECT_EQ(prepared->key.costs().m_cost, 65536u);
  EXPECT_EQ(prepared->key.costs().t_cost, 3u);
  EXPECT_EQ(prepared->key.costs().p_cost, 1u);
  // Password and store are the same as before, so only the fresh salt can make the two password
  // keys differ.
  auto other = prepare_vault_key(bytes_of(kPassword), keys_.store());
  ASSERT_TRUE(other);
  EXPECT_NE(other->key.salt, prepared->key.salt) << "a fresh salt per vault";
  EXPECT_FALSE(other->key.password_key == prepared->key.password_key);
}

TEST_F(DeviceKeyTest, ForgettingWaitsUntilTheVaultIsGone) {
  LiveSession live = remembered("kept", keys_.store());
  ASSERT_EQ(write_session_vault(home(), live), std::nullopt);

  // Keeping the key is no warning: the call returns nullopt whether it kept or deleted it. That is
  // why the store is read again after each call.
  EXPECT_EQ(forget_device_key(home()), std::nullopt);
  auto still = stored(keys_);
  ASSERT_TRUE(still && still->has_value()) << "a vault that exists keeps its key";
  EXPECT_EQ(open_vault(), "kept");

  ASSERT_TRUE(clear_session_vault(home()));
  // A bound key in memory counts as a hold on the stored one. Without this reset the next call
  // would keep the key although the file is gone.
  live.vault_key.reset();  // as a sign-out drops the session
  EXPECT_EQ(forget_device_key(home()), std::nullopt);
  auto gone = stored(keys_);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(forget_device_key(home()), std::nullopt) << "no key stored is fine too";
}

TEST_F(DeviceKeyTest, ForgettingKeepsTheKeyWhenTheVaultCannotBeLookedAt) {
  VaultKey key = session_test::cheap_key(kPassword);
  ASSERT_EQ(bind_device_key(key, keys_.store()), std::nullopt);
  // The copy is taken before unbind, which drops the key's own bytes; the comparison at the end
  // needs them.
  const base::SecureBuffer device_key = key.device_key.clone();
  key.unbind();  // no key in memory speaks for it: only the file can
  // A data directory whose vault path is too long to look up: the directory
  // itself can be created, the vault file cannot be examined.
  // Its path is 4090 bytes long; with "/session.vault" it exceeds PATH_MAX.
  fs::path deep = dir_.path();
  // Each step adds 201 bytes, a slash and 200 letters, and stops before 4089 is reached. A start
  // of 20 bytes ends at 4040 after 20 steps; the last component is then a slash and 49 letters,
  // which gives 4090. Components stay at 200 letters or so because a single name has a limit of
  // its own.
  while (deep.string().size() + 201 < 4089) {
    deep /= std::string(200, 'd');
  }
  deep /= std::string(4089 - deep.string().size(), 'e');
  ASSERT_EQ(deep.string().size(), 4090u);
  VaultHome far = session_test::home_in(deep, keys_.store());
  // The failure has to come from examining the file. A home that yields no path at all is another
  // case, in which forget_device_key does nothing and gives no warning.
  ASSERT_TRUE(session_vault_path(far)) << "the directory itself is fine";

  EXPECT_EQ(forget_device_key(far), std::string(text::kForgetWarning));
  auto still = stored(keys_);
  ASSERT_TRUE(still && still->has_value());
  EXPECT_TRUE(**still == device_key);
}

TEST_F(DeviceKeyTest, ForgettingKeepsTheKeyWhenPermissionIsDenied) {
  // As another user the vault's directory cannot be searched. The forked
  // child uses an in-memory store: the session bus would not let it in.
  const bool root = ::geteuid() == 0;
  fs::path data = dir_.path() / "data";
  fs::create_directories(data);
  // Others may pass through the outer directory, so the child is stopped at "data" and nowhere
  // earlier. Permission bits do not hold root back: a root run therefore leaves "data" to its
  // owner and changes the user in the child, while an ordinary run takes the owner's own rights
  // away.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(data, root ? fs::perms::owner_all : fs::perms::none);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed gtest check in the child would not reach the parent, so the child reports by exit
  // code. It leaves with _exit, which runs no destructors, and so does not tear down the fixture
  // it shares with the parent.
  if (child == 0) {
    // The group goes first: once the process has given up user 0 it may no longer change its
    // group.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(10);
    }
    MemoryCredentialStore memory;
    keychain::DeviceKey device_key{"test.app"};
    keychain::CredentialDeviceKeyStore store(device_key, memory);
    std::array<std::uint8_t, 32> key{};
    // The key is put into the store directly, without a VaultKey, so no hold in memory can be the
    // reason it is kept.
    memory.put({"test.app", std::string(keychain::kDeviceKeyAccount)}, key);
    auto warning = forget_device_key(session_test::home_in(data, store));
    if (warning != std::string(text::kForgetWarning)) {
      ::_exit(11);
    }
    if (memory.calls(MemoryCredentialStore::Operation::kErase) != 0) {
      ::_exit(12);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop privileges, 11: wrong warning, "
                                       "12: the key was deleted";
}

TEST_F(DeviceKeyTest, FailedDeleteWarns) {
  MemoryCredentialStore memory;
  memory.fail(MemoryCredentialStore::Operation::kErase, "refused");
  keychain::DeviceKey device_key{"test.app"};
  keychain::CredentialDeviceKeyStore store(device_key, memory);
  // No vault file stands in the way here, so the call gets as far as the delete, and the refused
  // delete becomes the warning.
  EXPECT_EQ(forget_device_key(session_test::home_in(dir_.path(), store)),
            std::string(text::kForgetWarning));

  VaultHome nowhere{[] { return base::Result<fs::path>(base::unexpected(std::string("no"))); },
                    store};
  EXPECT_EQ(forget_device_key(nowhere), std::nullopt) << "no path: nothing happens";
  // The one delete belongs to the first call; the home without a path never reached the store.
  EXPECT_EQ(memory.calls(MemoryCredentialStore::Operation::kErase), 1u);
}

// A sign-out that runs between the binding of a new key and the first save
// finds no vault yet, but the key in memory still holds the stored one: the
// save, which asks the store nothing, seals a vault that opens. The key goes
// once no key in memory and no file needs it.
TEST_F(DeviceKeyTest, SignOutBetweenBindingAndSavingCannotStrandTheVault) {
  session_test::CountingStore counting(session_test::secret_service());
  keychain::DeviceKey device_key{keys_.service()};
  keychain::CredentialDeviceKeyStore store(device_key, counting);
  VaultHome counted = session_test::home_in(dir_.path(), store);

  LiveSession live = remembered("after sign-out", store);
  // Binding has already read the store, so the count is noted here and compared after the save.
  const int reads = counting.reads;
  ASSERT_TRUE(clear_session_vault(counted));
  ASSERT_EQ(forget_device_key(counted), std::nullopt);
  ASSERT_TRUE(stored(keys_)->has_value()) << "held by the key in memory";
  EXPECT_EQ(counting.erases, 0);

  EXPECT_EQ(write_session_vault(counted, live), std::nullopt);
  EXPECT_EQ(counting.reads, reads) << "a save asks the store nothing";
  EXPECT_TRUE(live.vault_key->device_bound);
  EXPECT_EQ(session_test::read_file(vault())[3], '3');
  EXPECT_EQ(open_vault(), "after sign-out");

  ASSERT_TRUE(clear_session_vault(counted));
  live.vault_key.reset();
  // The stored key may be deleted only when this count is zero and no vault file exists; the reset
  // above and the cleared vault bring about both.
  EXPECT_EQ(device_key_holds(), 0U);
  ASSERT_EQ(forget_device_key(counted), std::nullopt);
  EXPECT_FALSE(stored(keys_)->has_value());
}

TEST_F(DeviceKeyTest, ConcurrentSavesAndSignOutsNeverLeaveAVaultThatDoesNotOpen) {
  constexpr int kRounds = 8;
  constexpr int kSavers = 4;
  constexpr int kSignOuts = 2;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<LiveSession> sessions;
    for (int t = 0; t < kSavers; ++t) {
      // Binding happens on the main thread, before any saver starts. Each saver then works on its
      // own session, so the threads meet only at the vault file, the store and the key's holds.
      sessions.push_back(remembered("token-" + std::to_string(t), keys_.store()));
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSavers + kSignOuts; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // All six threads wait here until the last one has started, so that saves and sign-outs
        // really overlap.
        while (ready.load() < kSavers + kSignOuts) {
          std::this_thread::yield();
        }
        for (int i = 0; i < 3; ++i) {
          if (t < kSavers) {
            (void)write_session_vault(home(), sessions[static_cast<std::size_t>(t)]);
          } else if (clear_session_vault(home())) {
            (void)forget_device_key(home());
          }
        }
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    for (const auto& live : sessions) {
      ASSERT_FALSE(live.unsaved) << "round " << round;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "session.vault.tmp")) << "round " << round;
    // A sign-out may have come last, so a missing file is a valid end. If there is one, any of the
    // four savers may have written it, so only the common start of the token is compared; a vault
    // that fails to open gives "error:" and does not match.
    if (fs::exists(vault())) {
      EXPECT_EQ(open_vault().substr(0, 6), "token-") << "round " << round << ": " << open_vault();
    }
  }
}

TEST_F(DeviceKeyTest, RememberedSessionOpensInTheNextProcess) {
  LiveSession live = remembered("survives-restart", keys_.store());
  live.session.base = "https://restart.example";
  ASSERT_EQ(write_session_vault(home(), live), std::nullopt);

  // The helper takes the directory, the service name and the password, in that order. It shares no
  // memory with this process, so it has to get the device key from the Secret Service.
  std::string command = std::string(TAV_VAULT_READER) + " '" + dir_.path().string() + "' '" +
                        keys_.service() + "' '" + std::string(kPassword) + "'";
  FILE* reader = ::popen(command.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, reader) != nullptr) {
    output += buffer;
  }
  int status = ::pclose(reader);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "opened https://restart.example bound\n");

  // The first run has shown that the helper starts and works, so a non-zero status here points to
  // the password. Standard output is dropped to keep it out of the test log.
  std::string wrong = std::string(TAV_VAULT_READER) + " '" + dir_.path().string() + "' '" +
                      keys_.service() + "' 'wrong password' >/dev/null";
  EXPECT_NE(std::system(wrong.c_str()), 0);
}

}  // namespace
