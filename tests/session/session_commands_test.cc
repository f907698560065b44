// Pairing, sign-in, unlock and sign-out against the real test business
// server over TLS (with-test-ca.sh), with the device key in a real Secret
// Service (with_secret_service.sh).

#include "pos/native/session/session_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "pos/native/session/api_proxy.h"
#include "pos/native/session/server_calls.h"
#include "pos/native/session/session_flows.h"
#include "tests/session/server_support.h"

namespace {

namespace ps = pos::session;
using nlohmann::json;
using session_test::describe;
using session_test::kCode;
using session_test::kDevicePassword;

std::string failure(std::string_view text) { return "error \"" + std::string(text) + "\""; }

// The header names of a request, lower-cased, in the order sent.
std::vector<std::string> header_names(const test_support::RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.push_back(lower);
  }
  return names;
}

class SessionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { session_test::reset_business(); }

  base::Result<json, std::string> pair_with(std::string base, std::string code,
                                            std::string password, bool remember) {
    return world_.run(ps::session_pair(world_.app(), world_.state(), std::move(base),
                                       base::SecureBuffer(std::string_view(code)),
                                       base::SecureBuffer(std::string_view(password)), remember));
  }
  base::Result<json, std::string> login(std::string client_id, std::string email,
                                        std::string password,
                                        std::optional<std::string> device_password) {
    std::optional<base::SecureBuffer> device;
    if (device_password) {
      device.emplace(std::string_view(*device_password));
    }
    return world_.run(ps::session_login(
        world_.app(), world_.state(), world_.server_base(), std::move(client_id), std::move(email),
        base::SecureBuffer(std::string_view(password)), std::move(device)));
  }
  base::Result<json, std::string> unlock(std::string_view password) {
    return world_.run(
        ps::session_unlock(world_.app(), world_.state(), base::SecureBuffer(password)));
  }
  base::Result<json, std::string> logout() {
    return world_.run(ps::session_logout(world_.app(), world_.state()));
  }
  static void offer_codes(std::vector<std::string> codes) {
    json state = session_test::business_state();
    state["codes"] = std::move(codes);
    session_test::set_business_state(state);
  }

  session_test::SessionWorld world_;
};

TEST_F(SessionCommandsTest, PairingSendsOnlyTheCodeGrantAndInstallsTheSession) {
  auto reply = pair_with(world_.server_base() + "/", "1234-5678 9012", "", false);
  ASSERT_TRUE(reply) << describe(reply);
  EXPECT_EQ(*reply, nullptr);

  auto sent = session_test::requests_to("/auth/token");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"code":"123456789012","grant_type":"pos_connection_code"})");
  EXPECT_EQ(header_names(sent[0]),
            (std::vector<std::string>{"host", "content-type", "content-length"}));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  auto live = world_.live_copy();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->session.base, world_.server_base());
  EXPECT_FALSE(live->session.access_token.empty());
  EXPECT_FALSE(live->vault_key.has_value());
  EXPECT_EQ(live->token_version, 0U);
  EXPECT_FALSE(world_.vault_exists()) << "a session for this run only is not saved";
}

TEST_F(SessionCommandsTest, PairingRefusalsLeaveEverythingAsItWas) {
  struct Row {
    std::string name;
    std::string base;  // "SERVER" for the test server
    std::string code;
    std::string password;
    bool remember;
    json fault;  // a token-endpoint fault, or null
    std::string expected;
    bool reaches_server;
  };
  const json none = nullptr;
  const std::vector<Row> rows = {
      {"not an address", "shop", kCode.data(), "", false, none,
       failure(ps::text::kInvalidServerAddress), false},
      {"a path", "SERVER/dashboard", kCode.data(), "", false, none, failure(ps::text::kOriginOnly),
       false},
      {"http", "http://localhost:1", kCode.data(), "", false, none,
       failure(ps::text::kHttpsRequired), false},
      {"bad base and bad code", "shop", "12", "", false, none,
       failure(ps::text::kInvalidServerAddress), false},
      {"8-digit code", "SERVER", "1234-5678", "", false, none, failure(ps::text::kOlderCode),
       false},
      {"13 digits", "SERVER", "1234567890123", "", false, none, failure(ps::text::kEnterCode),
       false},
      {"short device password", "SERVER", kCode.data(), "1234567", true, none,
       failure(ps::text::kShortDevicePassword), false},
      {"unknown code", "SERVER", "999999999999", "", false, none,
       failure(ps::text::kInvalidConnectionCode), true},
      {"429 naming the code",
       "SERVER",
       kCode.data(),
       "",
       false,
       {{"status", 429}, {"json", {{"error", "invalid_connection_code"}}}},
       failure(ps::text::kInvalidConnectionCode),
       true},
      {"429",
       "SERVER",
       kCode.data(),
       "",
       false,
       {{"status", 429}, {"json", json::object()}},
       failure(ps::text::kTooManyAttempts),
       true},
      {"500 HTML page",
       "SERVER",
       kCode.data(),
       "",
       false,
       {{"status", 500}, {"body", "<html>down</html>"}},
       failure(ps::text::kPairFailed),
       true},
      {"200 without refresh token",
       "SERVER",
       kCode.data(),
       "",
       false,
       {{"status", 200}, {"json", {{"access_token", "a"}}}},
       failure(ps::text::kMissingAccessToken),
       true},
      {"200 empty",
       "SERVER",
       kCode.data(),
       "",
       false,
       {{"status", 200}, {"body", ""}},
       failure(ps::text::kMissingAccessToken),
       true},
      {"connection dropped",
       "SERVER",
       kCode.data(),
       "",
       false,
       {{"drop", "before_head"}},
       failure(ps::text::kPairNoAnswer),
       true},
      {"nobody listening", "https://localhost:1", kCode.data(), "", false, none,
       failure(ps::text::kPairNoAnswer), false},
  };
  for (const auto& row : rows) {
    session_test::reset_business();
    if (!row.fault.is_null()) {
      json fault = row.fault;
      fault["op"] = "token";
      session_test::add_fault(fault);
    }
    const std::string base =
        row.base.starts_with("SERVER") ? world_.server_base() + row.base.substr(6) : row.base;
    EXPECT_EQ(describe(pair_with(base, row.code, row.password, row.remember)), row.expected)
        << row.name;
    const std::size_t sent = session_test::requests_to("/auth/token").size();
    if (row.fault.contains("drop")) {
      // libcurl sends once more by itself when a reused connection dies before
      // any answer byte; whether the connection was reused depends on timing.
      EXPECT_TRUE(sent == 1U || sent == 2U) << row.name << ": " << sent;
    } else {
      EXPECT_EQ(sent, row.reaches_server ? 1U : 0U) << row.name;
    }
    EXPECT_FALSE(world_.live_copy().has_value()) << row.name;
    EXPECT_FALSE(world_.vault_exists()) << row.name;
  }
}

TEST_F(SessionCommandsTest, ACodeWorksOnce) {
  ASSERT_TRUE(session_test::pair(world_, false));
  EXPECT_EQ(describe(session_test::pair(world_, false)), failure(ps::text::kInvalidConnectionCode));
}

TEST_F(SessionCommandsTest, RememberedPairingSurvivesARestartBehindTheUnlockPassword) {
  auto reply = session_test::pair(world_, true);
  ASSERT_TRUE(reply) << describe(reply);
  EXPECT_EQ(*reply, nullptr) << "binding to the device key works here";
  EXPECT_TRUE(world_.vault_exists());
  EXPECT_TRUE(world_.device_key_stored());
  auto before = world_.live_copy();
  ASSERT_TRUE(before && before->vault_key && before->vault_key->device_bound);

  world_.restart();
  EXPECT_EQ(describe(session_test::api(world_, "/me")), failure(ps::text::kSignInFirst))
      << "locked until unlocked";
  EXPECT_EQ(describe(unlock("not-the-password")), failure(ps::text::kUnableToUnlock));
  auto unlocked = unlock(kDevicePassword);
  ASSERT_TRUE(unlocked) << describe(unlocked);
  EXPECT_EQ(*unlocked, (json{{"base", world_.server_base()}}));

  auto after = world_.live_copy();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->session.access_token, before->session.access_token);
  EXPECT_EQ(after->session.refresh_token, before->session.refresh_token);
  EXPECT_GT(after->generation, before->generation);
  auto me = session_test::api(world_, "/me");
  ASSERT_TRUE(me) << describe(me);
  EXPECT_EQ((*me)["status"], 200);
}

TEST_F(SessionCommandsTest, UnlockRefusalsInstallNothing) {
  // A password-only vault whose session names an http server.
  auto sealed_for = [](std::string base) {
    ps::Session session = session_test::sample_session();
    session.base = std::move(base);
    auto plaintext = ps::serialize_session(session);
    auto file = ps::seal_session_vault(session_test::cheap_key(kDevicePassword), plaintext->span());
    return *file;
  };
  struct Row {
    std::string name;
    std::optional<session_test::Bytes> file;  // nullopt: no vault file
    std::string password;
    bool storage_gone;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"no vault", std::nullopt, std::string(kDevicePassword), false,
       failure(ps::text::kNoSavedSession)},
      {"three bytes", session_test::Bytes{'T', 'P', 'V'}, std::string(kDevicePassword), false,
       failure(ps::text::kInvalid)},
      {"wrong password", sealed_for("https://shop.example"), "wrong-password", false,
       failure(ps::text::kUnableToUnlock)},
      {"stored base is not https", sealed_for("http://shop.example"), std::string(kDevicePassword),
       false, failure(ps::text::kHttpsRequired)},
      {"no storage", sealed_for("https://shop.example"), std::string(kDevicePassword), true,
       failure(ps::text::kStorageUnavailable)},
  };
  for (const auto& row : rows) {
    session_test::SessionWorld world;
    if (row.file) {
      session_test::write_file(world.vault_path(), *row.file);
    }
    if (row.storage_gone) {
      world.app().vault.data_directory = [] {
        return base::Result<std::filesystem::path>(base::unexpected(std::string("gone")));
      };
    }
    auto reply = world.run(ps::session_unlock(world.app(), world.state(),
                                              base::SecureBuffer(std::string_view(row.password))));
    EXPECT_EQ(describe(reply), row.expected) << row.name;
    EXPECT_FALSE(world.live_copy().has_value()) << row.name;
  }
  session_test::SessionWorld world;  // the sealed vault itself is sound
  session_test::write_file(world.vault_path(), sealed_for("https://Shop.Example:443"));
  auto reply = world.run(
      ps::session_unlock(world.app(), world.state(), base::SecureBuffer(kDevicePassword)));
  ASSERT_TRUE(reply) << describe(reply);
  EXPECT_EQ((*reply)["base"], "https://shop.example");
  EXPECT_FALSE(reply->contains("warning")) << "binding works here, so the vault was rewritten";
  EXPECT_EQ(session_test::read_file(world.vault_path())[3], '3');
}

TEST_F(SessionCommandsTest, SignOutThatCannotRemoveTheVaultFailsAndLeavesTheRegisterLocked) {
  ASSERT_TRUE(session_test::pair(world_, false));
  std::filesystem::create_directories(world_.vault_path() / "in-the-way");
  EXPECT_EQ(describe(logout()), failure(ps::text::kUnableToClear));
  EXPECT_FALSE(world_.live_copy().has_value());
  EXPECT_TRUE(session_test::requests_to("/auth/revoke").empty());
}

TEST_F(SessionCommandsTest, UnlockWithoutAVaultAsksNothingOfTheKeyStore) {
  session_test::CountingStore counting(session_test::secret_service());
  keychain::DeviceKey device_key{session_test::unique_service()};
  keychain::CredentialDeviceKeyStore keys(device_key, counting);
  session_test::SessionWorld world(&keys);
  auto reply = world.run(
      ps::session_unlock(world.app(), world.state(), base::SecureBuffer(kDevicePassword)));
  EXPECT_EQ(describe(reply), failure(ps::text::kNoSavedSession));
  EXPECT_EQ(counting.reads, 0);
}

TEST_F(SessionCommandsTest, SignInSendsThePasswordGrantAsGiven) {
  struct Row {
    std::string name;
    std::string client_id;
    std::string email;
    std::string password;
    std::optional<std::string> device_password;
    json fault;
    std::string expected;
    bool remembered;
  };
  const json none = nullptr;
  const std::vector<Row> rows = {
      {"no device password", "shop-app", "amal@example.com", "staff-password", std::nullopt, none,
       "reply null", false},
      {"empty device password", "shop-app", "amal@example.com", "staff-password", "", none,
       "reply null", false},
      {"device password", "shop-app", "amal@example.com", "staff-password", "long-enough", none,
       "reply null", true},
      {"short device password", "shop-app", "amal@example.com", "staff-password", "short", none,
       failure(ps::text::kShortDevicePassword), false},
      {"wrong password", "shop-app", "amal@example.com", "guess", std::nullopt, none,
       failure(ps::text::kSignInFailed), false},
      {"not trimmed", " shop-app", "amal@example.com ", "staff-password", std::nullopt, none,
       failure(ps::text::kSignInFailed), false},
      {"429",
       "shop-app",
       "amal@example.com",
       "staff-password",
       std::nullopt,
       {{"status", 429}, {"json", {{"error", "invalid_connection_code"}}}},
       failure(ps::text::kTooManyAttempts),
       false},
      {"no answer",
       "shop-app",
       "amal@example.com",
       "staff-password",
       std::nullopt,
       {{"drop", "after_head"}},
       failure(ps::text::kSignInNoAnswer),
       false},
  };
  for (const auto& row : rows) {
    session_test::reset_business();
    world_.restart();
    std::filesystem::remove(world_.vault_path());
    if (!row.fault.is_null()) {
      json fault = row.fault;
      fault["op"] = "token";
      session_test::add_fault(fault);
    }
    auto reply = login(row.client_id, row.email, row.password, row.device_password);
    EXPECT_EQ(describe(reply), row.expected) << row.name;
    EXPECT_EQ(world_.vault_exists(), row.remembered) << row.name;
    EXPECT_EQ(world_.live_copy().has_value(), static_cast<bool>(reply)) << row.name;
    auto sent = session_test::token_requests("password");
    const bool checked_locally = row.expected == failure(ps::text::kShortDevicePassword);
    ASSERT_EQ(sent.size(), checked_locally ? 0U : 1U) << row.name;
    if (!sent.empty()) {
      EXPECT_EQ(sent[0].body, json({{"client_id", row.client_id},
                                    {"email", row.email},
                                    {"grant_type", "password"},
                                    {"password", row.password}})
                                  .dump())
          << row.name;
    }
  }
}

TEST_F(SessionCommandsTest, SignOutRevokesTheRefreshTokenAndRemovesVaultAndDeviceKey) {
  ASSERT_TRUE(session_test::pair(world_, true));
  auto live = world_.live_copy();
  ASSERT_TRUE(live);
  auto reply = logout();
  ASSERT_TRUE(reply) << describe(reply);
  EXPECT_EQ(*reply, nullptr);
  EXPECT_FALSE(world_.vault_exists());
  EXPECT_FALSE(world_.device_key_stored());
  auto revoked = session_test::requests_to("/auth/revoke", 1);
  ASSERT_EQ(revoked.size(), 1U);
  EXPECT_EQ(revoked[0].body,
            R"({"refresh_token":")" + std::string(live->session.refresh_token.view()) + R"("})");
  EXPECT_EQ(header_names(revoked[0]),
            (std::vector<std::string>{"host", "content-type", "content-length"}));
  EXPECT_EQ(describe(session_test::api(world_, "/me")), failure(ps::text::kSignInFirst));
}

TEST_F(SessionCommandsTest, SignOutWhileLockedTouchesNoNetwork) {
  ASSERT_TRUE(session_test::pair(world_, true));
  world_.restart();
  ASSERT_TRUE(session_test::test_server().clear_requests());
  auto reply = logout();
  ASSERT_TRUE(reply) << describe(reply);
  EXPECT_FALSE(world_.vault_exists());
  EXPECT_FALSE(world_.device_key_stored());
  auto seen = session_test::test_server().requests();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
}

TEST_F(SessionCommandsTest, SignOutWhileTheServerIsUnreachableStillSucceeds) {
  ASSERT_TRUE(session_test::pair(world_, false));
  session_test::add_fault({{"op", "revoke"}, {"drop", "before_head"}});
  auto reply = logout();
  EXPECT_EQ(describe(reply), "reply null");
  EXPECT_FALSE(world_.live_copy().has_value());
}

TEST_F(SessionCommandsTest, ANewPairingReplacesTheSessionWithoutRevokingIt) {
  offer_codes({std::string(kCode), "222222222222"});
  ASSERT_TRUE(session_test::pair(world_, true));
  auto first = world_.live_copy();
  auto reply = pair_with(world_.server_base(), "222222222222", "", false);
  ASSERT_TRUE(reply) << describe(reply);
  auto second = world_.live_copy();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->session.access_token, second->session.access_token);
  EXPECT_GT(second->generation, first->generation);
  EXPECT_FALSE(world_.vault_exists()) << "the remembered vault of the old session went";
  EXPECT_FALSE(world_.device_key_stored()) << "and with it the device key";
  EXPECT_TRUE(session_test::requests_to("/auth/revoke").empty());
}

}  // namespace
