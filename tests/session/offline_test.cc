// Offline authorisation on a turned clock: the size limit, the 12-hour
// window, the clock guard and what survives in the vault file. The session is
// remembered with a password-only vault key, so every save writes a real
// vault file that the tests open again.

#include "pos/native/session/offline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/credentials/memory_credential_store.h"
#include "pos/native/session/api_proxy.h"
#include "pos/native/session/session_commands.h"
#include "tests/session/server_support.h"

namespace {

namespace ps = pos::session;
using nlohmann::json;
using session_test::bytes_of;

constexpr std::uint64_t kNow = 1'750'000'000;
constexpr std::string_view kPassword = "offline-password";

// The tenant id is any JSON value, so that rows can try null, text or a fraction. The default
// agrees with that of context_of, which makes the plain pair a match.
json member(json tenant_id = 41) {
  return {{"kind", "member"}, {"id", 7}, {"tenant", {{"id", std::move(tenant_id)}}}};
}

json context_of(json tenant_id = 41) {
  return {{"tenant", {{"id", std::move(tenant_id)}, {"name", "Test shop"}}},
          {"register", {{"id", "r-1"}}}};
}

class OfflineTest : public ::testing::Test {
 protected:
  // The clock is set before any command runs; a world whose clock is left at 0 would use the real
  // time.
  OfflineTest() : device_keys_(device_key_, memory_) { world_.set_clock(kNow); }

  // A remembered session as /me left it: principal, no context yet.
  void install(std::optional<json> principal = member(), std::uint64_t cached_at = 0,
               std::uint64_t last_seen = 0, std::optional<json> context = std::nullopt) {
    ps::LiveSession live;
    live.session.base = "https://shop.example";
    live.session.access_token = base::SecureBuffer(std::string_view("access-1"));
    live.session.refresh_token = base::SecureBuffer(std::string_view("refresh-1"));
    live.session.principal = std::move(principal);
    live.session.offline_context = std::move(context);
    live.session.cached_at = cached_at;
    live.session.last_seen = last_seen;
    live.vault_key = session_test::cheap_key(kPassword);
    live.generation = ps::take_session_generation();
    // This replaces the live session in memory and writes no file. Tests can therefore install
    // again for each row, and a vault file exists only once a command has saved one.
    world_.install(std::move(live));
  }

  base::Result<json, std::string> cache(json context) {
    return world_.run(ps::cache_offline_context(world_.app(), world_.state(), std::move(context)));
  }
  base::Result<json, std::string> hand_back() {
    return world_.run(ps::offline_context(world_.app(), world_.state()));
  }
  // The session as the vault file holds it now.
  ps::Session saved() {
    // Reading the file instead of the session in memory is what proves a save. A vault that does
    // not open is thrown, since a Session has to be returned; gtest reports the exception as a
    // failure.
    auto file = session_test::read_file(world_.vault_path());
    auto opened = ps::open_session_vault(file, bytes_of(kPassword), device_keys_);
    if (!opened) {
      throw std::runtime_error(opened.error());
    }
    return std::move(opened->session);
  }

  // The order of these members matters: the key store is built on the two above it, and the world
  // keeps a pointer to the key store, so the world comes last and is destroyed first.
  platform::credentials::MemoryCredentialStore memory_;
  keychain::DeviceKey device_key_{"test.tavrenhold.offline"};
  keychain::CredentialDeviceKeyStore device_keys_;
  session_test::SessionWorld world_{&device_keys_};
};

// Builds the same text that session_test::describe gives for an error, so replies and refusals can
// be compared as plain strings.
std::string failure(std::string_view text) { return "error \"" + std::string(text) + "\""; }

TEST_F(OfflineTest, ContextIsStampedKeptInTheVaultAndHandedBackWithPrincipalAndTime) {
  install();
  auto cached = cache(context_of());
  ASSERT_TRUE(cached) << session_test::describe(cached);
  // A null reply means cached and saved; a save that failed would return the warning text instead.
  EXPECT_EQ(*cached, nullptr);
  ps::Session stored = saved();
  EXPECT_EQ(stored.offline_context, context_of());
  EXPECT_EQ(stored.cached_at, kNow);
  EXPECT_EQ(stored.last_seen, kNow);

  // The clock moves on by a minute, so the time of caching and the time of the hand-back can be
  // told apart. verifiedAt must still be the first of them, in milliseconds: 1750000000 seconds
  // become 1750000000000.
  world_.set_clock(kNow + 60);
  auto reply = hand_back();
  ASSERT_TRUE(reply) << session_test::describe(reply);
  json expected = context_of();
  expected["principal"] = member();
  expected["verifiedAt"] = kNow * 1000;
  EXPECT_EQ(*reply, expected);
  // The JSON library treats equal numbers of different types as equal, so the comparison above
  // would also pass for a floating-point value; the type needs its own check.
  EXPECT_TRUE((*reply)["verifiedAt"].is_number_unsigned());
  EXPECT_EQ(saved().last_seen, kNow + 60) << "the hand-back raises last_seen and saves it";
}

TEST_F(OfflineTest, SizeAndShapeOfTheContext) {
  install();
  // {"tenant":{"id":41},"pad":"xxx..."} padded to an exact compact size.
  auto padded = [](std::size_t total) {
    json context = {{"tenant", {{"id", 41}}}, {"pad", ""}};
    // With an empty pad the text is 29 bytes long, and each 'x' adds exactly one because it needs
    // no escape: 65507 of them make 65536. A total below the bare size would wrap around in the
    // subtraction.
    const std::size_t bare = context.dump().size();
    context["pad"] = std::string(total - bare, 'x');
    return context;
  };
  json deep = context_of();
  json* inner = &deep["nested"];
  // Each turn replaces the innermost null with an object that holds a new null, 130 levels in all.
  // A level costs six bytes, so the text stays far below the size limit and only the depth can be
  // the reason for the refusal.
  for (int i = 0; i < 130; ++i) {
    *inner = json::object({{"n", nullptr}});
    inner = &(*inner)["n"];
  }
  struct Row {
    std::string name;
    json context;
    std::string expected;
  };
  const std::string too_large = failure(ps::text::kContextInvalidOrTooLarge);
  const std::vector<Row> rows = {
      {"exactly 65536 bytes", padded(65536), "reply null"},
      {"65537 bytes", padded(65537), too_large},
      {"an array", json::array({context_of()}), too_large},
      {"a string", "context", too_large},
      {"null", nullptr, too_large},
      {"nested deeper than the vault saves", deep, too_large},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(session_test::describe(cache(row.context)), row.expected) << row.name;
  }
  // Checks the helper itself: were padded() off by one, the two rows at the limit would test the
  // wrong sizes.
  EXPECT_EQ(padded(65536).dump().size(), 65536U);
}

TEST_F(OfflineTest, OnlyAMemberOfTheSameBusinessMayCache) {
  struct Row {
    std::string name;
    std::optional<json> principal;
    json context;
    std::string expected;
  };
  const std::string mismatch = failure(ps::text::kContextMismatch);
  json other_kind = member();
  other_kind["kind"] = "device";
  json no_kind = member();
  no_kind.erase("kind");
  // Tenant ids are compared as JSON values: 41 and 41.0 are equal, 41 and "41" are not. Two nulls
  // would be equal as well, so that row shows that an id has to be there. A missing principal is
  // told apart from a wrong one by its own message.
  const std::vector<Row> rows = {
      {"same tenant", member(), context_of(), "reply null"},
      {"same numeric id written as a fraction", member(41), context_of(41.0), "reply null"},
      {"no principal", std::nullopt, context_of(), failure(ps::text::kVerifyOnline)},
      {"principal of another kind", other_kind, context_of(), mismatch},
      {"principal without kind", no_kind, context_of(), mismatch},
      {"principal that is not an object", json("member"), context_of(), mismatch},
      {"another tenant", member(), context_of(42), mismatch},
      {"text id against numeric id", member(41), context_of("41"), mismatch},
      {"context without tenant", member(), json{{"register", 1}}, mismatch},
      {"null tenant ids on both sides", member(nullptr), context_of(nullptr), mismatch},
      {"tenant that is not an object", member(), json{{"tenant", 41}}, mismatch},
  };
  for (const auto& row : rows) {
    // A new session for each row keeps a context that an earlier row cached from affecting the
    // result.
    install(row.principal);
    EXPECT_EQ(session_test::describe(cache(row.context)), row.expected) << row.name;
  }
}

TEST_F(OfflineTest, TwelveHourWindowAndClockGuard) {
  struct Row {
    std::string name;
    std::uint64_t cached_at;
    std::uint64_t last_seen;
    std::uint64_t now;
    std::string expected;  // "ok" or the failure
  };
  const std::string expired = failure(ps::text::kOfflineExpired);
  const std::string behind = failure(ps::text::kClockBehind);
  // Both limits are tested on each side: an age of 43200 seconds passes and 43201 does not; a
  // clock 300 seconds behind passes and 301 does not. The guard looks at cached_at as well as
  // last_seen, which is why one row leaves last_seen at 0. With cached_at 200 seconds ahead, a
  // plain unsigned subtraction would wrap to a huge age, so the age has to count as 0. In the row
  // with both faults, 50000 seconds old and 1000 behind, the clock message wins.
  const std::vector<Row> rows = {
      {"cached 12 hours ago", kNow - 43200, kNow - 43200, kNow, "ok"},
      {"cached 12 hours and 1 second ago", kNow - 43201, kNow - 43201, kNow, expired},
      {"300 seconds behind last_seen", kNow - 1000, kNow + 300, kNow, "ok"},
      {"301 seconds behind last_seen", kNow - 1000, kNow + 301, kNow, behind},
      {"301 seconds behind cached_at", kNow + 301, 0, kNow, behind},
      {"slightly behind cached_at counts as age 0", kNow + 200, kNow + 200, kNow, "ok"},
      {"too old and behind: the clock comes first", kNow - 50000, kNow + 1000, kNow, behind},
      {"never cached", 0, 0, kNow, expired},
  };
  for (const auto& row : rows) {
    install(member(), row.cached_at, row.last_seen, context_of());
    world_.set_clock(row.now);
    auto reply = hand_back();
    EXPECT_EQ(reply ? "ok" : session_test::describe(reply), row.expected) << row.name;
  }
}

TEST_F(OfflineTest, HandBackRefusalsChangeNothing) {
  // Nothing is installed yet. Without a session the two commands give different advice: the
  // hand-back asks to unlock, caching asks to sign in.
  EXPECT_EQ(session_test::describe(hand_back()), failure(ps::text::kUnlockFirst));
  EXPECT_EQ(session_test::describe(cache(context_of())), failure(ps::text::kSignInFirst));

  // The stamps are fresh in these three cases, so only the missing or misshapen part can cause the
  // refusal.
  install(member(), kNow, kNow, std::nullopt);
  EXPECT_EQ(session_test::describe(hand_back()), failure(ps::text::kPrepareOnline));
  install(member(), kNow, kNow, json::array());
  EXPECT_EQ(session_test::describe(hand_back()), failure(ps::text::kPrepareOnline));
  install(std::nullopt, kNow, kNow, context_of());
  EXPECT_EQ(session_test::describe(hand_back()), failure(ps::text::kVerifyOnline));

  install(member(), kNow - 100, kNow + 1000, context_of());
  EXPECT_EQ(session_test::describe(hand_back()), failure(ps::text::kClockBehind));
  // The later last_seen has to stay. If a refused call lowered it to the current time, simply
  // trying again would get past the clock guard.
  EXPECT_EQ(world_.live_copy()->session.last_seen, kNow + 1000);
  EXPECT_FALSE(world_.vault_exists()) << "a refused hand-back saves nothing";
}

TEST_F(OfflineTest, CachingAfterTheClockWasSetBackRestoresOfflineUse) {
  install(member(), kNow, kNow + 5000, context_of());
  EXPECT_EQ(session_test::describe(hand_back()), failure(ps::text::kClockBehind));
  auto cached = cache(context_of());
  ASSERT_TRUE(cached) << session_test::describe(cached);
  // A hand-back moves last_seen forward, whereas caching may also move it back, here by 5000
  // seconds. Without that, offline use would stay refused until the clock had caught up.
  EXPECT_EQ(saved().last_seen, kNow) << "caching resets the ratchet to the current time";
  EXPECT_TRUE(hand_back());
}

TEST_F(OfflineTest, NativeMembersReplaceThePagesOwn) {
  install();
  json context = context_of();
  // These are the two names the hand-back fills in itself. Caching accepts the context with them,
  // but the reply must carry the session's principal and the time of caching.
  context["principal"] = "forged";
  context["verifiedAt"] = "2099-01-01";
  ASSERT_TRUE(cache(context));
  auto reply = hand_back();
  ASSERT_TRUE(reply) << session_test::describe(reply);
  EXPECT_EQ((*reply)["principal"], member());
  EXPECT_EQ((*reply)["verifiedAt"], kNow * 1000);
}

TEST_F(OfflineTest, FailedSaveIsAWarningAndTheContextStays) {
  install();
  // The data directory cannot be had any more: every save fails.
  world_.app().vault.data_directory = [] {
    return base::Result<std::filesystem::path>(base::unexpected(std::string("gone")));
  };
  auto cached = cache(context_of());
  ASSERT_TRUE(cached) << session_test::describe(cached);
  // The call still succeeds: the warning is its reply and not an error, because the context is in
  // use even though it is not on disk.
  EXPECT_EQ(*cached, std::string(ps::text::kSaveWarning));
  auto live = world_.live_copy();
  ASSERT_TRUE(live);
  // The flag records that the session in memory is ahead of the vault file.
  EXPECT_TRUE(live->unsaved);
  EXPECT_EQ(live->session.offline_context, context_of());
  EXPECT_TRUE(hand_back()) << "a failed save of the hand-back is ignored";
}

}  // namespace
