// Opening session vaults against the real Secret Service: every bound of the
// reader, each file version and its migration, tampering, a wrong password and
// a wrong device.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/crypto/crypto.h"
#include "tests/session/support.h"

namespace {

namespace fs = std::filesystem;
using namespace pos::session;
using session_test::Bytes;
using session_test::bytes_of;

// Each test seals a vault in memory, or writes one through the session code, then alters the bytes
// or the stored device key and checks which error or session comes back. Whether the key was bound
// before sealing decides the format: a bound key gives version 3, an unbound one version 2, and
// version 1 comes from a test helper. Errors separate a malformed file, a missing device key and a
// failed decryption, so the tests compare exact texts. Migration tests open old bytes first, then
// write the returned session and key, because opening only reports that a rewrite is due.
constexpr std::string_view kPassword = "unlock-me-please";

// Stores the value little-endian, the order of the cost fields: 8193 (0x2001) becomes 01 20 00 00.
// The file must already hold four bytes from `at`, since nothing is resized or checked.
void put_u32(Bytes& file, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// GoogleTest builds a fresh fixture for each test, so no test depends on a key or file left by
// another.
class VaultOpen : public ::testing::Test {
 protected:
  VaultHome home() { return session_test::home_in(dir_.path(), keys_.store()); }

  Bytes plaintext_of(const Session& session) {
    auto text = serialize_session(session);
    // The helpers that return a value use EXPECT because a fatal ASSERT expands to a plain return,
    // which compiles only in a void function.
    EXPECT_TRUE(text);
    return {text->span().begin(), text->span().end()};
  }

  // Sealed by our writer with a cheap key; bound to this test's device key
  // (created on first use) when `bound`.
  Bytes sealed(bool bound, std::string_view password = kPassword) {
    VaultKey key = session_test::cheap_key(password);
    if (bound) {
      // Binding has to come before sealing, because the seal takes the file version and the
      // encryption key from the state of `key` at that moment. An empty result means there was no
      // warning.
      EXPECT_EQ(bind_device_key(key, keys_.store()), std::nullopt);
      EXPECT_TRUE(key.device_bound);
    }
    auto file = seal_session_vault(key, plaintext_of(session_test::sample_session()));
    EXPECT_TRUE(file);
    return *file;
  }

  // Opening is not free of side effects on the returned key: a version 2 or 1 file comes back with
  // a key already bound to this store.
  base::Result<OpenedVault> open(const Bytes& file, std::string_view password = kPassword) {
    return open_session_vault(file, bytes_of(password), keys_.store());
  }

  // Folds success into the word "opened", so one string comparison covers both outcomes and a
  // failure prints the text actually received.
  std::string open_error(const Bytes& file, keychain::DeviceKeyStore& store) {
    auto opened = open_session_vault(file, bytes_of(kPassword), store);
    return opened ? "opened" : opened.error();
  }

  session_test::TempDir dir_;
  // The bounds test makes a second instance on the same service and expects it to be empty while
  // this one holds a key, so the two must use different credentials.
  session_test::TestDeviceKeys keys_{session_test::secret_service()};
};

TEST_F(VaultOpen, EveryBoundOfTheReader) {
  const Bytes v3 = sealed(true);
  const Bytes v2 = sealed(false);
  // Works on a copy of the bound file and changes only the three cost fields at offsets 4, 8 and
  // 12; the length and magic stay valid, so a refusal can only come from the costs.
  auto with_costs = [&](std::uint32_t m, std::uint32_t t, std::uint32_t p) {
    Bytes file = v3;
    put_u32(file, 4, m);
    put_u32(file, 8, t);
    put_u32(file, 12, p);
    return file;
  };
  // The shortest version 2 file that passes the length check: 44 bytes of header, salt and nonce,
  // no ciphertext, and a 16-byte tag, 60 in all. One byte less is refused as invalid.
  Bytes v2_wrong_tag(v2.begin(), v2.begin() + 44);
  v2_wrong_tag.resize(60, 0);
  Bytes v1 = session_test::seal_version1(kPassword, bytes_of("{}"));
  // Version 1 stores no costs, so its fixed part ends at byte 32 and its minimum is 32 + 16 = 48
  // bytes.
  Bytes v1_wrong_tag(v1.begin(), v1.begin() + 32);
  v1_wrong_tag.resize(48, 0);

  // A store that holds no key answers "another device" to a version 3 file
  // whose bounds passed, before any derivation: with 1 GiB or 10 passes
  // a derivation would not go unnoticed.
  session_test::TestDeviceKeys no_key(session_test::secret_service());
  struct Row {
    const char* name;
    Bytes file;
    std::string_view expected;
    bool empty_store = false;
  };
  auto prefix = [](const Bytes& file, std::size_t n) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
  };
  // Takes the file by value, so the shared original stays intact for the other rows.
  auto with_byte = [](Bytes file, std::size_t at, std::uint8_t value) {
    file[at] = value;
    return file;
  };
  // Limits are tested from both sides: 8191 is refused and 8192 passes, 1048576 passes and 1048577
  // is refused. Getting the other-device text shows that the bounds passed, because a bad bound
  // would have answered invalid first.
  const Row rows[] = {
      {"empty", {}, text::kInvalid},
      {"3 bytes", prefix(v3, 3), text::kInvalid},
      {"TPX magic", with_byte(v3, 2, 'X'), text::kInvalid},
      {"lower-case magic", with_byte(v3, 0, 't'), text::kInvalid},
      {"version digit 0", with_byte(v3, 3, '0'), text::kInvalid},
      {"version digit 4", with_byte(v3, 3, '4'), text::kInvalid},
      {"version byte 3 (not the digit)", with_byte(v3, 3, 3), text::kInvalid},
      {"version 2 of 59 bytes", prefix(v2, 59), text::kInvalid},
      {"version 3 of 59 bytes", prefix(v3, 59), text::kInvalid},
      {"version 1 of 47 bytes", prefix(v1, 47), text::kInvalid},
      {"m_cost 8191", with_costs(8191, 1, 1), text::kInvalid},
      {"m_cost 1048577", with_costs(1048577, 1, 1), text::kInvalid},
      {"t_cost 0", with_costs(8192, 0, 1), text::kInvalid},
      {"t_cost 11", with_costs(8192, 11, 1), text::kInvalid},
      {"p_cost 0", with_costs(8192, 1, 0), text::kInvalid},
      {"p_cost 5", with_costs(8192, 1, 5), text::kInvalid},
      {"m_cost 0xffffffff", with_costs(0xffffffffu, 1, 1), text::kInvalid},
      {"m_cost 8192", with_costs(8192, 1, 1), text::kOtherDevice, true},
      {"m_cost 1048576", with_costs(1048576, 1, 1), text::kOtherDevice, true},
      {"t_cost 10", with_costs(8192, 10, 1), text::kOtherDevice, true},
      {"p_cost 4", with_costs(8192, 1, 4), text::kOtherDevice, true},
      {"all maximal", with_costs(1048576, 10, 4), text::kOtherDevice, true},
      {"60-byte version 2 with a wrong tag", v2_wrong_tag, text::kUnableToUnlock},
      {"48-byte version 1 with a wrong tag", v1_wrong_tag, text::kUnableToUnlock},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(open_error(row.file, row.empty_store ? no_key.store() : keys_.store()), row.expected)
        << row.name;
  }
}

// The changed costs stay inside the accepted bounds, so the reader gets as far as decrypting. A
// value out of range would be reported as invalid and would prove nothing about authentication.
TEST_F(VaultOpen, AnyChangedByteFailsToUnlock) {
  struct Change {
    const char* name;
    std::size_t at;
    std::function<std::uint8_t(std::uint8_t)> apply;
  };
  auto flip = [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x01); };
  const Change changes[] = {
      {"m_cost to 8193", 4, [](std::uint8_t) { return std::uint8_t{0x01}; }},
      {"t_cost to 2", 8, [](std::uint8_t) { return std::uint8_t{2}; }},
      {"p_cost to 2", 12, [](std::uint8_t) { return std::uint8_t{2}; }},
      {"first salt byte", 16, flip},
      {"last salt byte", 31, flip},
      {"first nonce byte", 32, flip},
      {"last nonce byte", 43, flip},
      {"first ciphertext byte", 44, flip},
  };
  for (bool bound : {true, false}) {
    const Bytes original = sealed(bound);
    // Proves the untouched file opens; otherwise every failure below could have another cause.
    ASSERT_TRUE(open(original)) << "bound " << bound;
    for (const auto& change : changes) {
      Bytes file = original;
      file[change.at] = change.apply(file[change.at]);
      EXPECT_EQ(open_error(file, keys_.store()), text::kUnableToUnlock)
          << change.name << ", bound " << bound;
    }
    Bytes tag_changed = original;
    tag_changed.back() ^= 0x80;
    EXPECT_EQ(open_error(tag_changed, keys_.store()), text::kUnableToUnlock)
        << "tag, bound " << bound;
    // Both versions share one layout, so the swapped digit passes the bounds. The file then fails
    // because the device key is left out for a bound vault, or mixed in for an unbound one.
    Bytes other_version = original;
    other_version[3] = bound ? '2' : '3';
    EXPECT_EQ(open_error(other_version, keys_.store()), text::kUnableToUnlock)
        << "version digit changed, bound " << bound;
  }
}

TEST_F(VaultOpen, CurrentVersionRoundTripsWithTheDeviceKey) {
  LiveSession live;
  live.session = session_test::sample_session("round-trip-token");
  live.session.offline_context = base::json::Value{{"register", 3}};
  // The key must be in place before the next line dereferences it to bind it.
  live.vault_key = session_test::cheap_key(kPassword);
  ASSERT_EQ(bind_device_key(*live.vault_key, keys_.store()), std::nullopt);
  ASSERT_EQ(write_session_vault(home(), live), std::nullopt);

  Bytes file = session_test::read_file(dir_.path() / "session.vault");
  EXPECT_EQ(std::memcmp(file.data(), "TPV3", 4), 0);
  auto opened = open(file);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(opened->migrate);
  EXPECT_EQ(opened->warning, std::nullopt);
  EXPECT_EQ(opened->session.access_token.view(), "round-trip-token");
  EXPECT_EQ(opened->session.offline_context, live.session.offline_context);
  EXPECT_EQ(opened->session.last_seen, live.session.last_seen);
  EXPECT_TRUE(opened->key.device_bound);
  EXPECT_TRUE(opened->key.device_key == live.vault_key->device_key);
  // The key derived from the password and the stored salt must equal the one used for writing, so
  // the session can keep using it after unlock.
  EXPECT_TRUE(opened->key.password_key == live.vault_key->password_key);
  EXPECT_EQ(opened->key.salt, live.vault_key->salt);
  EXPECT_EQ(opened->key.m_cost, kMinCosts.m_cost);

  // Opening the same bytes again still works, so the failure that follows is due to the password
  // alone, which differs only in the case of its last letter.
  EXPECT_EQ(open_error(file, keys_.store()), "opened");
  auto wrong = open(file, "unlock-me-pleasE");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), text::kUnableToUnlock);
}

TEST_F(VaultOpen, AnotherDevicesKeyOrNoKeyCannotOpenIt) {
  const Bytes file = sealed(true);
  std::array<std::uint8_t, 32> other{};
  ASSERT_TRUE(base::crypto::random_bytes(other));
  // Replaces the secret with one of the right length, so the store hands it out and the failure
  // shows only at decryption, with the same text as a wrong password. Once the key is removed, the
  // answer names the device instead.
  ASSERT_TRUE(session_test::secret_service().write(keys_.credential(), other));
  EXPECT_EQ(open_error(file, keys_.store()), text::kUnableToUnlock);

  ASSERT_TRUE(keys_.store().remove());
  EXPECT_EQ(open_error(file, keys_.store()), text::kOtherDevice);
}

TEST_F(VaultOpen, StoredSecretOfTheWrongLengthMakesTheStoreUnavailable) {
  const Bytes file = sealed(true);
  std::array<std::uint8_t, 16> short_secret{};
  ASSERT_TRUE(session_test::secret_service().write(keys_.credential(), short_secret));
  EXPECT_EQ(open_error(file, keys_.store()), text::kStoreUnavailable);

  VaultKey key = session_test::cheap_key(kPassword);
  // Binding does not fail outright when the store is unusable: it returns a warning and leaves the
  // key unbound, still usable with the password alone.
  EXPECT_EQ(bind_device_key(key, keys_.store()), std::string(text::kBindWarning));
  EXPECT_FALSE(key.device_bound);

  // Removing the malformed secret turns the store from unavailable into merely empty.
  ASSERT_TRUE(keys_.store().remove());
  EXPECT_EQ(open_error(file, keys_.store()), text::kOtherDevice);
}

TEST_F(VaultOpen, VersionTwoIsBoundAtUnlockAndRewrittenAsThree) {
  // Left unbound on purpose, which makes the seal write version 2.
  VaultKey key = session_test::cheap_key(kPassword);
  auto v2 = seal_session_vault(key, plaintext_of(session_test::sample_session("v2-token")));
  ASSERT_TRUE(v2);
  auto opened = open(*v2);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->migrate);
  EXPECT_EQ(opened->warning, std::nullopt);
  EXPECT_TRUE(opened->key.device_bound);
  // With salt and password key kept, the upgrade only adds the device key.
  EXPECT_EQ(opened->key.salt, key.salt) << "a version 2 vault keeps its salt";
  EXPECT_TRUE(opened->key.password_key == key.password_key);

  // The opened session and key are moved from here, so later checks must use `live` or `again`.
  // The bound key is what makes this write version 3.
  LiveSession live{std::move(opened->session), std::move(opened->key), 1, 0, false};
  ASSERT_EQ(write_session_vault(home(), live), std::nullopt);
  Bytes rewritten = session_test::read_file(dir_.path() / "session.vault");
  EXPECT_EQ(std::memcmp(rewritten.data(), "TPV3", 4), 0);
  auto again = open(rewritten);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->migrate);
  EXPECT_EQ(again->session.access_token.view(), "v2-token");
}

TEST_F(VaultOpen, VersionOneGetsANewKeyAndBecomesThree) {
  Session original = session_test::sample_session("v1-token");
  Bytes v1 = session_test::seal_version1(kPassword, plaintext_of(original));
  Salt old_salt{};
  // The version 1 salt follows the magic directly, at bytes 4 to 19, not at 16 as in later
  // versions.
  std::copy(v1.begin() + 4, v1.begin() + 20, old_salt.begin());

  auto wrong = open(v1, "not the password");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), text::kUnableToUnlock);

  auto opened = open(v1);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->migrate);
  EXPECT_EQ(opened->warning, std::nullopt);
  // Unlike version 2, the old salt is dropped and the key is derived anew with costs 65536, 3 and
  // 1, which the rewritten file then records.
  EXPECT_NE(opened->key.salt, old_salt);
  EXPECT_EQ(opened->key.m_cost, 65536u);
  EXPECT_EQ(opened->key.t_cost, 3u);
  EXPECT_EQ(opened->key.p_cost, 1u);
  EXPECT_TRUE(opened->key.device_bound);
  EXPECT_EQ(opened->session.access_token.view(), "v1-token");
  EXPECT_EQ(opened->session.principal, original.principal);

  LiveSession live{std::move(opened->session), std::move(opened->key), 1, 0, false};
  ASSERT_EQ(write_session_vault(home(), live), std::nullopt);
  Bytes rewritten = session_test::read_file(dir_.path() / "session.vault");
  EXPECT_EQ(std::memcmp(rewritten.data(), "TPV3", 4), 0);
  auto again = open(rewritten);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->migrate);
  EXPECT_EQ(again->session.access_token.view(), "v1-token");
}

// These files decrypt correctly, so the error is the invalid text and not the unlock one. The
// third plaintext lacks a refresh token and the fourth has text after the object.
TEST_F(VaultOpen, PlaintextThatIsNotASessionIsInvalid) {
  VaultKey key = session_test::cheap_key(kPassword);
  const char* plaintexts[] = {"", "not json", R"({"base":"b","access_token":"a"})",
                              R"({"base":"b","access_token":"a","refresh_token":"r"} trailing)"};
  for (const char* plaintext : plaintexts) {
    auto file = seal_session_vault(key, bytes_of(plaintext));
    ASSERT_TRUE(file);
    EXPECT_EQ(open_error(*file, keys_.store()), text::kInvalid) << plaintext;
  }
  // The three required members are enough: an unknown member is ignored, missing times read as 0
  // and a missing principal stays empty.
  auto minimal = seal_session_vault(
      key, bytes_of(R"({"base":"b","access_token":"a","refresh_token":"r","unknown":1})"));
  ASSERT_TRUE(minimal);
  auto opened = open(*minimal);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->session.cached_at, 0u);
  EXPECT_EQ(opened->session.last_seen, 0u);
  EXPECT_FALSE(opened->session.principal.has_value());
}

}  // namespace
