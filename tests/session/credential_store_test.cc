// The credential store on a real Secret Service (gnome-keyring-daemon on the
// test's own session bus), and what happens without one: no bus at all, a
// service that never answers, a locked keyring. Each suite runs in the setting
// that with_secret_service.sh gives it (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto/crypto.h"
#include "tests/session/support.h"

namespace {

namespace fs = std::filesystem;
using namespace pos::session;
using platform::credentials::CredentialId;
using session_test::Bytes;
using session_test::bytes_of;

// Calls with the same account still give distinct ids because the service part differs each time;
// ServiceAndAccountBothNameTheSecret relies on this for its two "one" ids.
CredentialId fresh_id(std::string account = "session-vault-device-key") {
  return {session_test::unique_service(), std::move(account)};
}

// EXPECT_TRUE is used because a fatal ASSERT needs a void function. If the generator fails, the
// test is marked as failed but the caller still gets a buffer of the requested size. Size 0 is a
// valid request and gives an empty secret.
Bytes random_secret(std::size_t size) {
  Bytes secret(size);
  EXPECT_TRUE(base::crypto::random_bytes(secret));
  return secret;
}

// Only a store error is recorded as a failure here. An absent secret quietly comes back as empty
// bytes, the same as a stored empty one, so tests about absence call store.read themselves and
// look at the inner optional.
Bytes read_bytes(platform::credentials::CredentialStore& store, const CredentialId& id) {
  auto secret = store.read(id);
  EXPECT_TRUE(secret) << (secret ? "" : secret.error());
  if (!secret || !secret->has_value()) {
    return {};
  }
  return {(*secret)->span().begin(), (*secret)->span().end()};
}

TEST(SecretService, KeepsBinarySecretsExactly) {
  auto& store = session_test::secret_service();
  // Zero bytes at the start, middle and end catch any handling as a C string, which would cut this
  // secret to length 0. 0xff and 0x80 also make it invalid as UTF-8 text.
  Bytes with_nul = {0x00, 0x01, 0x00, 0xff, 0x80, 0x00};
  const Bytes secrets[] = {with_nul, random_secret(32), random_secret(1), random_secret(4096)};
  for (const auto& secret : secrets) {
    CredentialId id = fresh_id();
    ASSERT_TRUE(store.write(id, secret)) << secret.size();
    EXPECT_EQ(read_bytes(store, id), secret) << secret.size();
    ASSERT_TRUE(store.erase(id));
  }
}

TEST(SecretService, TellsAbsentApartFromStored) {
  auto& store = session_test::secret_service();
  CredentialId id = fresh_id();
  auto none = store.read(id);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(store.erase(id)) << "erasing nothing succeeds";

  Bytes first = random_secret(32);
  Bytes second = random_secret(32);
  ASSERT_TRUE(store.write(id, first));
  // The second write goes to the same id on purpose. If it added an item beside the first, the
  // read could return the old value, or the erase could leave one behind for the last read to
  // find.
  ASSERT_TRUE(store.write(id, second));
  EXPECT_EQ(read_bytes(store, id), second) << "a write replaces";
  ASSERT_TRUE(store.erase(id));
  auto erased = store.read(id);
  ASSERT_TRUE(erased);
  EXPECT_FALSE(erased->has_value());
}

TEST(SecretService, ServiceAndAccountBothNameTheSecret) {
  auto& store = session_test::secret_service();
  CredentialId a = fresh_id("one");
  // Each of the other two ids shares exactly one half with the first: this one the service, the
  // next one the account. A lookup that ignored either half would find the stored secret under one
  // of them.
  CredentialId same_service{a.service, "two"};
  CredentialId same_account = fresh_id("one");
  Bytes secret = random_secret(32);
  ASSERT_TRUE(store.write(a, secret));
  EXPECT_FALSE(store.read(same_service)->has_value());
  EXPECT_FALSE(store.read(same_account)->has_value());
  ASSERT_TRUE(store.erase(same_service));
  EXPECT_EQ(read_bytes(store, a), secret) << "erasing another account leaves this one";
  ASSERT_TRUE(store.erase(a));
}

TEST(SecretService, DeviceKeyOfTheWrongLengthIsAFailure) {
  auto& store = session_test::secret_service();
  keychain::DeviceKey device_key{session_test::unique_service()};
  CredentialId id{device_key.service, std::string(keychain::kDeviceKeyAccount)};
  // 31 and 33 sit on either side of the accepted 32 bytes. 0 checks that a stored but empty key is
  // reported as a failure and not taken for an absent key.
  const std::size_t sizes[] = {0, 16, 31, 33, 64};
  for (std::size_t size : sizes) {
    // The raw store is used to plant the bad key under the id that load_device_key reads. Each
    // round replaces the previous value, so no erase is needed between sizes.
    ASSERT_TRUE(store.write(id, random_secret(size)));
    auto loaded = keychain::load_device_key(store, device_key.service);
    ASSERT_FALSE(loaded) << size;
    EXPECT_EQ(loaded.error(),
              "Secure device storage unavailable: stored device key has an invalid length")
        << size;
  }
  ASSERT_TRUE(store.write(id, random_secret(32)));
  auto loaded = keychain::load_device_key(store, device_key.service);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->size(), 32u);
  ASSERT_TRUE(keychain::delete_device_key(store, device_key.service));
  // The first call removed the key, so this one finds nothing and must still succeed.
  ASSERT_TRUE(keychain::delete_device_key(store, device_key.service));
}

// Run on a bus of its own: the keyring stays locked afterwards, and with no
// prompt that could be answered it cannot be unlocked again.
TEST(LockedKeyring, IsAFailureNotAnAbsentKey) {
  auto store = platform::credentials::make_secret_service_store(std::chrono::milliseconds(3000));
  CredentialId id = fresh_id();
  // Written while the keyring is still open, so the secret is known to exist and the later read
  // can fail only because of the lock.
  ASSERT_TRUE(store->write(id, random_secret(32)));
  // The lock is requested over the bus, outside the store under test. The result is 0 only if the
  // shell and gdbus both succeed; otherwise the test stops here, since the reads below would prove
  // nothing.
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                        "--object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);
  auto locked = store->read(id);
  ASSERT_FALSE(locked) << "a locked key is not an absent key";
  EXPECT_FALSE(locked.error().empty());

  keychain::DeviceKey device_key{id.service};
  keychain::CredentialDeviceKeyStore device_keys(device_key, *store);
  VaultKey key = session_test::cheap_key("password");
  // Binding makes the vault need the device key as well as the password. Sealing takes only the
  // key in memory, so it works although the keyring is locked.
  key.bind(base::SecureBuffer(32));
  auto file =
      seal_session_vault(key, bytes_of(R"({"base":"b","access_token":"a","refresh_token":"r"})"));
  ASSERT_TRUE(file);
  // The password is the right one, so the refusal comes from the device key lookup, and the caller
  // must get the store-unavailable text, not a wrong-password one.
  auto opened = open_session_vault(*file, bytes_of("password"), device_keys);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), text::kStoreUnavailable);
}

// Fixture for both settings without a usable service; the code is the same and only the
// environment differs. The constructor dereferences the new store at once, so creating it must
// succeed even with no bus, and the failure has to show up in the calls.
class WithoutWorkingStore : public ::testing::Test {
 protected:
  WithoutWorkingStore()
      : credentials_(
            platform::credentials::make_secret_service_store(std::chrono::milliseconds(1500))),
        device_keys_(device_key_, *credentials_) {}

  VaultHome home() { return session_test::home_in(dir_.path(), device_keys_); }

  // The expected part tells the causes apart, so a call that fails for another reason does not
  // pass. With a service that never answers, three calls at 1500 ms each take about 4.5 seconds.
  void every_call_fails(std::string_view expected_part) {
    CredentialId id = fresh_id();
    auto read = credentials_->read(id);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(expected_part), std::string::npos) << read.error();
    auto written = credentials_->write(id, random_secret(32));
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find(expected_part), std::string::npos) << written.error();
    auto erased = credentials_->erase(id);
    ASSERT_FALSE(erased);
    EXPECT_NE(erased.error().find(expected_part), std::string::npos) << erased.error();
  }

  // The fallback: sign-in warns and the vault is saved and opened with the
  // password alone; a session bound earlier keeps its binding; a bound vault
  // cannot be opened; forgetting warns.
  void vault_falls_back_to_the_password() {
    auto prepared = prepare_vault_key(bytes_of("fallback-password"), device_keys_);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->warning, std::string(text::kBindWarning));
    // An unbound key is what makes the file written below start with TPV2; a bound key gives TPV3.
    EXPECT_FALSE(prepared->key.device_bound);

    LiveSession live{session_test::sample_session("fallback"), std::move(prepared->key), 1, 0,
                     false};
    EXPECT_EQ(write_session_vault(home(), live), std::nullopt);
    Bytes file = session_test::read_file(dir_.path() / "session.vault");
    EXPECT_EQ(std::memcmp(file.data(), "TPV2", 4), 0);
    auto opened = open_session_vault(file, bytes_of("fallback-password"), device_keys_);
    ASSERT_TRUE(opened) << opened.error();
    // With the store out of reach there is no device key to bind to, so the version 2 file must
    // open without being flagged for migration.
    EXPECT_FALSE(opened->migrate);
    EXPECT_EQ(opened->warning, std::string(text::kBindWarning));
    EXPECT_EQ(opened->session.access_token.view(), "fallback");

    // A session bound while the store worked is saved with the key it holds,
    // without a call to the store: still version 3.
    LiveSession bound{session_test::sample_session("was bound"),
                      session_test::cheap_key("fallback-password"), 2, 0, false};
    bound.vault_key->bind(base::SecureBuffer(32));
    // This overwrites the session.vault written above, which is why the file is read again before
    // its first four bytes are compared.
    EXPECT_EQ(write_session_vault(home(), bound), std::nullopt);
    EXPECT_FALSE(bound.unsaved);
    EXPECT_TRUE(bound.vault_key->device_bound);
    Bytes saved = session_test::read_file(dir_.path() / "session.vault");
    EXPECT_EQ(std::memcmp(saved.data(), "TPV3", 4), 0);
    // Drops one of the two bound keys held in this test; v3_key is the other and is unbound
    // further down. The key in the first session was never bound.
    bound.vault_key.reset();

    VaultKey v3_key = session_test::cheap_key("fallback-password");
    v3_key.bind(base::SecureBuffer(32));
    auto v3 = seal_session_vault(
        v3_key, bytes_of(R"({"base":"b","access_token":"a","refresh_token":"r"})"));
    ASSERT_TRUE(v3);
    // This vault exists only in memory and has the correct password, so the refusal is due to the
    // device key alone.
    auto refused = open_session_vault(*v3, bytes_of("fallback-password"), device_keys_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), text::kStoreUnavailable);

    v3_key.unbind();  // no key in memory left to keep the device key
    // Removing the vault file does not depend on the store and must succeed; only forgetting the
    // device key afterwards ends in a warning.
    ASSERT_TRUE(clear_session_vault(home()));
    EXPECT_EQ(forget_device_key(home()), std::string(text::kForgetWarning));
  }

  session_test::TempDir dir_;
  // Declaration order matters: device_keys_ is built from device_key_ and *credentials_, so both
  // must come before it. Members are destroyed in reverse, so it also goes first.
  keychain::DeviceKey device_key_{session_test::unique_service()};
  std::unique_ptr<platform::credentials::CredentialStore> credentials_;
  keychain::CredentialDeviceKeyStore device_keys_;
};

using NoSessionBus = WithoutWorkingStore;
using HungService = WithoutWorkingStore;

// TEST_F takes the suite name from the alias as written, so the two suites can be selected
// separately and run in their own settings although they share one class.
TEST_F(NoSessionBus, EveryCallFails) { every_call_fails("Secret Service"); }
TEST_F(NoSessionBus, VaultFallsBackToThePassword) { vault_falls_back_to_the_password(); }

// Only the time limit ends these calls; the service itself never answers.
TEST_F(HungService, EveryCallFailsAtItsTimeLimit) { every_call_fails("did not answer"); }
TEST_F(HungService, VaultFallsBackToThePassword) { vault_falls_back_to_the_password(); }

}  // namespace
