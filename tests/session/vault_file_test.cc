// The vault file on disk: its place, the atomic write, its removal, and the
// save of a password-only live session (no device key involved, so these run
// without any credential store).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/crypto/crypto.h"
#include "platform/credentials/memory_credential_store.h"
#include "tests/session/support.h"

namespace {

namespace fs = std::filesystem;
using namespace pos::session;
using platform::credentials::MemoryCredentialStore;
using session_test::Bytes;
using session_test::read_file;
using session_test::TempDir;

// lstat describes a link itself and not its target. The mask removes the file type bits, so a
// regular file's 0100600 compares as 0600. If the call fails, the zeroed struct gives mode 0 and
// the caller's comparison fails as well.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Opens a version 2 file by its layout, independently of open_session_vault.
base::Result<Session> decrypt_version2(const Bytes& file, const VaultKey& key) {
  // The length is tested first because the code below takes slices at fixed offsets, which would
  // be undefined on a shorter file.
  if (file.size() < kMinVaultSize || std::memcmp(file.data(), "TPV2", 4) != 0) {
    return base::unexpected(std::string("not a version 2 file"));
  }
  std::span<const std::uint8_t> bytes(file);
  // Bytes 0 to 31 are the header, 32 to 43 the nonce, and the rest is ciphertext with its tag. The
  // header goes in as additional data, so a single changed header byte makes the open fail. Only
  // the password key is used, so this opens vaults of password-only keys.
  auto plain = base::crypto::aes256gcm_open(key.password_key.span(), bytes.subspan(32, 12),
                                            bytes.subspan(44), bytes.first(32));
  if (!plain) {
    return base::unexpected(plain.error());
  }
  return parse_session(plain->span());
}

class VaultFile : public ::testing::Test {
 protected:
  // Two levels below the temporary directory, and neither exists at the start, so a test must
  // resolve the path before it writes there directly.
  fs::path data() const { return dir_.path() / "share" / "app.id"; }
  fs::path vault() const { return data() / "session.vault"; }
  fs::path temporary() const { return data() / "session.vault.tmp"; }
  VaultHome home() { return session_test::home_in(data(), device_keys_); }

  LiveSession remembered(std::string_view token = "access-1") {
    LiveSession live;
    live.session = session_test::sample_session(token);
    // The session gets a copy because VaultKey can't be copied implicitly and key_ is still needed
    // to decrypt what was saved.
    live.vault_key = session_test::copy_key(key_);
    return live;
  }

  TempDir dir_;
  MemoryCredentialStore credentials_;
  keychain::DeviceKey device_key_{"test.app"};
  // Built from the two members above it, so it must stay declared after them.
  keychain::CredentialDeviceKeyStore device_keys_{device_key_, credentials_};
  VaultKey key_ = session_test::cheap_key("correct horse");
};

TEST_F(VaultFile, PathCreatesTheMissingDirectoriesPrivately) {
  auto path = session_vault_path(home());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, vault());
  EXPECT_EQ(mode_of(data()), 0700u);
  // Both missing levels are checked, since a private last directory under a more open parent would
  // otherwise go unnoticed.
  EXPECT_EQ(mode_of(data().parent_path()), 0700u);
  EXPECT_TRUE(session_vault_path(home())) << "an existing directory is fine";
}

TEST_F(VaultFile, PathFailsWhenTheDirectoryCannotBeHad) {
  // A regular file where a directory is needed makes "file/id" impossible to create.
  session_test::write_file(dir_.path() / "file", session_test::bytes_of("x"));
  struct Row {
    const char* name;
    std::function<base::Result<fs::path>()> resolve;
  };
  // The last row is an empty std::function. Calling it would throw std::bad_function_call, so it
  // has to be recognised and turned into the same error as the others.
  const Row rows[] = {
      {"unresolvable", [] { return base::Result<fs::path>(base::unexpected(std::string("no"))); }},
      {"a file on the way", [this] { return base::Result<fs::path>(dir_.path() / "file" / "id"); }},
      {"empty", [] { return base::Result<fs::path>(fs::path()); }},
      {"no resolver", nullptr},
  };
  for (const auto& row : rows) {
    VaultHome broken{row.resolve, device_keys_};
    auto path = session_vault_path(broken);
    ASSERT_FALSE(path) << row.name;
    EXPECT_EQ(path.error(), text::kStorageUnavailable) << row.name;
    // Removal resolves the directory too, and must report that it can't be had instead of treating
    // the vault as already gone.
    auto cleared = clear_session_vault(broken);
    ASSERT_FALSE(cleared) << row.name;
    EXPECT_EQ(cleared.error(), text::kStorageUnavailable) << row.name;
  }
}

TEST_F(VaultFile, AtomicWriteLeavesExactlyTheBytesPrivately) {
  ASSERT_TRUE(session_vault_path(home()));
  // With the mask at 0 the file gets just the mode the writer asks for, so 0600 below can't be the
  // work of the caller's umask. The old mask is put back before the first assertion, which could
  // leave the test early and pass the change on to later tests.
  mode_t old_mask = ::umask(0);
  auto written = write_vault_atomically(vault(), session_test::bytes_of("first"));
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(vault()), Bytes({'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(mode_of(vault()), 0600u);
  EXPECT_FALSE(fs::exists(temporary()));

  // The leftover is longer than the new content, so reusing it without truncation would leave
  // stray bytes after "second".
  session_test::write_file(temporary(), session_test::bytes_of("leftover of a crash"));
  ASSERT_TRUE(write_vault_atomically(vault(), session_test::bytes_of("second")));
  EXPECT_EQ(read_file(vault()), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(VaultFile, FailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(session_vault_path(home()));
  // This write has to succeed before the blocker is put in place, or there would be no old file to
  // keep.
  ASSERT_TRUE(write_vault_atomically(vault(), session_test::bytes_of("old")));
  // A temporary name that cannot be removed or created blocks the write.
  fs::create_directories(temporary() / "blocker");
  auto written = write_vault_atomically(vault(), session_test::bytes_of("new"));
  ASSERT_FALSE(written);
  // The message must name the step that failed, here creating the temporary file.
  EXPECT_NE(written.error().find("create"), std::string::npos) << written.error();
  EXPECT_EQ(read_file(vault()), Bytes({'o', 'l', 'd'}));
}

TEST_F(VaultFile, ClearRemovesTheVaultAndALeftover) {
  EXPECT_TRUE(clear_session_vault(home())) << "a missing file is success";
  ASSERT_TRUE(write_vault_atomically(vault(), session_test::bytes_of("v")));
  // A leftover may hold a whole sealed session, so signing out has to remove it along with the
  // vault.
  session_test::write_file(temporary(), session_test::bytes_of("sealed leftover"));
  ASSERT_TRUE(clear_session_vault(home()));
  EXPECT_FALSE(fs::exists(vault()));
  EXPECT_FALSE(fs::exists(temporary()));

  // A directory with something in it, at the vault's own path, can't be removed as a file. This
  // error differs from the storage one, because the place was found but the removal failed.
  fs::create_directories(vault() / "not a file");
  auto cleared = clear_session_vault(home());
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), text::kUnableToClear);
}

TEST_F(VaultFile, SavesARememberedSessionInTheFileLayout) {
  LiveSession live = remembered();
  live.unsaved = true;
  auto plaintext = serialize_session(live.session);
  ASSERT_TRUE(plaintext);

  EXPECT_EQ(write_session_vault(home(), live), std::nullopt);
  EXPECT_FALSE(live.unsaved);
  Bytes file = read_file(vault());
  // Encoded after the save because the save changes last_seen. The file is compared with what was
  // sealed, not with the session as it was before.
  auto expected_plaintext = serialize_session(live.session);  // last_seen has moved to now
  ASSERT_TRUE(expected_plaintext);
  // Header 32, nonce 12, tag 16. AES-GCM does not pad, so the ciphertext is as long as the
  // plaintext and the sum is exact.
  EXPECT_EQ(file.size(), 32 + 12 + expected_plaintext->size() + 16);
  EXPECT_EQ(std::memcmp(file.data(), "TPV2", 4), 0);
  Bytes header(file.begin(), file.begin() + 32);
  // Three 32-bit numbers, lowest byte first: 8192 is 0x2000 and so becomes 00 20 00 00. They take
  // bytes 4 to 15, and the salt follows at 16 to 31.
  const std::uint8_t costs[12] = {0x00, 0x20, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // 8192, 1, 1
  EXPECT_EQ(std::memcmp(header.data() + 4, costs, 12), 0);
  EXPECT_EQ(std::memcmp(header.data() + 16, key_.salt.data(), 16), 0);
  EXPECT_EQ(mode_of(vault()), 0600u);

  auto opened = decrypt_version2(file, key_);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->access_token.view(), "access-1");
  EXPECT_EQ(opened->principal, live.session.principal);

  // Every save has a fresh nonce under the same header.
  ASSERT_EQ(write_session_vault(home(), live), std::nullopt);
  Bytes again = read_file(vault());
  // The header depends only on the key's costs and salt, so it repeats. The nonce must not,
  // because AES-GCM loses its protection when a nonce is used twice with one key.
  EXPECT_TRUE(std::equal(header.begin(), header.end(), again.begin()));
  EXPECT_FALSE(std::equal(file.begin() + 32, file.begin() + 44, again.begin() + 32));
  EXPECT_EQ(credentials_.calls(MemoryCredentialStore::Operation::kRead), 0u)
      << "a password-only save never asks the credential store";
}

TEST_F(VaultFile, SaveRaisesLastSeenButNeverLowersIt) {
  // Read before the saves, which makes it a lower bound for the time they write.
  auto now = unix_now();
  ASSERT_TRUE(now);
  struct Row {
    std::uint64_t before;
    bool expect_now;
  };
  // Times of 0 and an hour ago are raised to now; a value 100000 seconds ahead and the largest
  // possible one stay. The second kind is what a session looks like after the clock was set back.
  const Row rows[] = {{0, true},
                      {*now - 3600, true},
                      {*now + 100000, false},
                      {std::numeric_limits<std::uint64_t>::max(), false}};
  for (const auto& row : rows) {
    LiveSession live = remembered();
    live.session.last_seen = row.before;
    ASSERT_EQ(write_session_vault(home(), live), std::nullopt) << row.before;
    auto opened = decrypt_version2(read_file(vault()), key_);
    ASSERT_TRUE(opened) << row.before;
    if (row.expect_now) {
      EXPECT_GE(opened->last_seen, *now) << row.before;
      // Ten minutes leave room for a slow machine and still tell the current time from the row
      // that lies far ahead.
      EXPECT_LT(opened->last_seen, *now + 600) << row.before;
    } else {
      EXPECT_EQ(opened->last_seen, row.before) << "a clock set back keeps the higher value";
    }
    EXPECT_EQ(live.session.last_seen, opened->last_seen) << "the live session has it too";
  }
}

TEST_F(VaultFile, SessionWithoutKeyIsNotWritten) {
  ASSERT_TRUE(session_vault_path(home()));
  ASSERT_TRUE(write_vault_atomically(vault(), session_test::bytes_of("older vault")));
  // No vault key is set, which marks a session that is not to be remembered. The save then counts
  // as done: no warning, and the unsaved flag is cleared.
  LiveSession live;
  live.session = session_test::sample_session();
  live.unsaved = true;
  EXPECT_EQ(write_session_vault(home(), live), std::nullopt);
  EXPECT_FALSE(live.unsaved);
  EXPECT_EQ(read_file(vault()), Bytes({'o', 'l', 'd', 'e', 'r', ' ', 'v', 'a', 'u', 'l', 't'}))
      << "nothing written, nothing deleted";
}

TEST_F(VaultFile, FailedSaveWarnsAndKeepsThePreviousVault) {
  LiveSession first = remembered("first-token");
  ASSERT_EQ(write_session_vault(home(), first), std::nullopt);
  Bytes before = read_file(vault());

  // Blocks the temporary name, so the save fails before the vault itself is touched.
  fs::create_directories(temporary() / "blocker");
  LiveSession second = remembered("second-token");
  EXPECT_EQ(write_session_vault(home(), second), std::string(text::kSaveWarning));
  // The flag is what remembers that a save is still owed. The test did not set it, so the failed
  // save did.
  EXPECT_TRUE(second.unsaved);
  EXPECT_EQ(read_file(vault()), before);
  auto opened = decrypt_version2(before, key_);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->access_token.view(), "first-token");

  fs::remove_all(temporary());
  // The same live session is saved again without being rebuilt, so the failure must have left its
  // key and content usable.
  EXPECT_EQ(write_session_vault(home(), second), std::nullopt) << "the retry succeeds";
  EXPECT_FALSE(second.unsaved);
}

TEST_F(VaultFile, FailedEncodingWarnsWithoutWriting) {
  LiveSession live = remembered();
  // The byte ff can't occur in UTF-8, so the session can't be encoded and the save ends before
  // there is anything to seal or write.
  live.session.principal = base::json::Value{{"name", "\xff"}};
  EXPECT_EQ(write_session_vault(home(), live), std::string(text::kSaveWarning));
  EXPECT_TRUE(live.unsaved);
  EXPECT_FALSE(fs::exists(vault()));
}

TEST(VaultKeys, DerivationAndSealingFailuresHaveTheirTexts) {
  Salt salt{};
  // Each row sets one of the costs to zero and keeps the other two usable, so the refusal can be
  // traced to that cost.
  const Argon2Costs refused[] = {{0, 1, 1}, {8192, 0, 1}, {8192, 1, 0}};
  for (const auto& costs : refused) {
    auto key = derive_password_key(session_test::bytes_of("pw"), salt, costs);
    ASSERT_FALSE(key) << costs.m_cost << "/" << costs.t_cost << "/" << costs.p_cost;
    EXPECT_EQ(key.error(), text::kKeyUnavailable);
  }
  auto key = derive_password_key(session_test::bytes_of(""), salt, kMinCosts);
  ASSERT_TRUE(key) << "an empty password still derives a key";
  EXPECT_EQ(key->size(), 32u);

  // A default key has no password key, and sealing must refuse it instead of encrypting with an
  // empty one.
  VaultKey no_key;
  auto sealed = seal_session_vault(no_key, session_test::bytes_of("{}"));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), text::kVaultUnavailable);
  VaultKey short_device_key = session_test::cheap_key("pw");
  // The password key is fine here. The bound device key of 16 bytes, half the length of the
  // password key, is enough to have the sealing refused.
  short_device_key.bind(base::SecureBuffer(16));
  sealed = seal_session_vault(short_device_key, session_test::bytes_of("{}"));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), text::kVaultUnavailable);
}

// Saves and sign-outs from many threads: afterwards the vault is either gone
// or whole, holding one of the saved sessions, and no temporary file is left.
TEST_F(VaultFile, ConcurrentSavesAndRemovalsLeaveAWholeVaultOrNone) {
  constexpr int kRounds = 20;
  constexpr int kSavers = 6;
  constexpr int kClearers = 2;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kSavers + kClearers; ++t) {
      // The index is captured by value because the loop goes on changing it while the threads run;
      // the counters are shared by reference.
      threads.emplace_back([&, t] {
        // Each thread saves a live session of its own. They share the vault path and read the
        // fixture's key, so the contest is over the files.
        LiveSession live = remembered("token-" + std::to_string(t));
        ready.fetch_add(1);
        // Holds the threads until the last one has prepared its session, so that the saves and
        // removals really overlap.
        while (ready.load() < kSavers + kClearers) {
          std::this_thread::yield();
        }
        for (int i = 0; i < 5; ++i) {
          if (t < kSavers) {
            // The two calls signal failure in opposite ways: a save returns a warning text when it
            // fails, a removal returns a false result. Failures are counted and asserted after the
            // join, since a fatal assertion in a thread would only leave its lambda.
            if (write_session_vault(home(), live).has_value()) {
              failures.fetch_add(1);
            }
          } else if (!clear_session_vault(home())) {
            failures.fetch_add(1);
          }
        }
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    ASSERT_EQ(failures.load(), 0) << "round " << round;
    EXPECT_FALSE(fs::exists(temporary())) << "round " << round;
    // A removal may have come last, so a missing vault is a good outcome.
    if (!fs::exists(vault())) {
      continue;
    }
    // The savers use copies of one key, so the file opens whoever wrote it last. Bytes mixed from
    // two saves would fail the tag check.
    auto opened = decrypt_version2(read_file(vault()), key_);
    ASSERT_TRUE(opened) << "round " << round << ": " << opened.error();
    // Which thread wins is open, so only the six characters the tokens share are compared.
    EXPECT_EQ(opened->access_token.view().substr(0, 6), "token-") << "round " << round;
  }
}

}  // namespace
