#pragma once
// The session commands against the real test business server: the server
// with the POS API handler (handlers/pos-api.js) routed, a runtime, a vault
// home in a temporary folder, and a way to run a command to its end.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/strict_json.h"
#include "base/runtime/runtime.h"
#include "pos/native/session/session_commands.h"
#include "pos/native/session/session_state.h"
#include "tests/session/support.h"
#include "tests/support/server/test_server.h"

namespace session_test {

inline constexpr std::string_view kHandler = "pos-api";
inline constexpr std::string_view kCode = "123456789012";
inline constexpr std::string_view kDevicePassword = "device-unlock-1";

// Starts `task` on the runtime; its result arrives in the future.
template <class T>
std::future<T> start_task(base::runtime::Runtime& runtime, base::runtime::Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  runtime.spawn([promise, task = std::move(task)]() mutable -> base::runtime::Task<void> {
    try {
      promise->set_value(co_await std::move(task));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future;
}

// A reply written as JSON text, read back as the page reads it (strictly:
// a spliced reply must be one well-formed value).
inline base::Result<nlohmann::json, std::string> read_reply(
    base::Result<pos::session::JsonReply, std::string> reply) {
  if (!reply) {
    return base::unexpected(std::move(reply).error());
  }
  auto value = base::json::parse_strict(reply->text, {.max_depth = 128});
  if (!value) {
    return base::unexpected("the reply is not JSON: " + value.error());
  }
  return std::move(value).value();
}

inline base::runtime::Task<base::Result<nlohmann::json, std::string>> read_back(
    pos::session::TextReply task) {
  co_return read_reply(co_await std::move(task));
}

template <class T>
std::future<T> start(base::runtime::Runtime& runtime, base::runtime::Task<T> task) {
  return start_task(runtime, std::move(task));
}

// A command that replies JSON text: the future holds the reply read back.
inline std::future<base::Result<nlohmann::json, std::string>> start(
    base::runtime::Runtime& runtime, pos::session::TextReply task) {
  return start_task(runtime, read_back(std::move(task)));
}

// Waits for a started task (at most a minute).
template <class T>
T finish(std::future<T>& future) {
  if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    throw std::runtime_error("the task did not finish within a minute");
  }
  return future.get();
}

template <class T>
T run(base::runtime::Runtime& runtime, base::runtime::Task<T> task) {
  auto future = start_task(runtime, std::move(task));
  return finish(future);
}

// The process's test server, started on first use (TAV_TEST_CERTS must be
// set: run under with-test-ca.sh).
test_support::TestServer& test_server();

// Back to a fresh business: routes of the POS API, one unused connection code
// (kCode), one account (shop-app / amal@example.com / staff-password), and
// `state` merged over that.
void reset_business(const nlohmann::json& state = nlohmann::json::object());

nlohmann::json business_state();
void set_business_state(const nlohmann::json& state);
// Every access token stops being accepted (the next call gets 401).
void expire_access_tokens();
// Adds a fault (see handlers/pos-api.js) in front of the ones already set.
void add_fault(const nlohmann::json& fault);
void clear_faults();

// Requests the server received for `path` under /api/v1 (query included).
std::vector<test_support::RecordedRequest> requests_to(std::string_view path,
                                                       std::size_t at_least = 0);
// Token requests (POST /api/v1/auth/token) of one grant type.
std::vector<test_support::RecordedRequest> token_requests(std::string_view grant);

// A runtime, a vault home in a temporary folder on the Secret Service of the
// test bus, and a session state; the runtime stops first.
class SessionWorld {
 public:
  explicit SessionWorld(keychain::DeviceKeyStore* device_keys = nullptr);
  ~SessionWorld();
  SessionWorld(const SessionWorld&) = delete;
  SessionWorld& operator=(const SessionWorld&) = delete;

  template <class T>
  T run(base::runtime::Task<T> task) {
    return session_test::run(*runtime_, std::move(task));
  }

  base::runtime::Runtime& runtime() { return *runtime_; }
  pos::session::SessionApp& app() { return *app_; }
  pos::session::SessionState& state() { return *state_; }
  // A new session state on the same vault and keys: the program started again.
  void restart();
  [[nodiscard]] std::filesystem::path vault_path() const { return dir_.path() / "session.vault"; }
  [[nodiscard]] bool vault_exists() const;
  // The stored device key, when one is.
  [[nodiscard]] bool device_key_stored();
  // The live session's fields, copied under the lock (nullopt: none).
  std::optional<pos::session::LiveSession> live_copy();
  std::string server_base() const;
  // From now on the vault and the offline checks see `unix_seconds`.
  void set_clock(std::uint64_t unix_seconds) { *fake_now_ = unix_seconds; }
  // Puts `session` in place of the live one, as an installed session.
  void install(pos::session::LiveSession session);

 private:
  TempDir dir_;
  std::shared_ptr<std::atomic<std::uint64_t>> fake_now_;  // 0: the real clock
  std::unique_ptr<TestDeviceKeys> own_keys_;
  keychain::DeviceKeyStore* device_keys_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
  std::unique_ptr<pos::session::SessionApp> app_;
  std::unique_ptr<pos::session::SessionState> state_;
};

// The pairing that most tests start from: kCode against the test server.
base::Result<nlohmann::json, std::string> pair(SessionWorld& world, bool remember,
                                               std::string_view password = kDevicePassword);

// A call as the program makes it: api_request_now, then the task from where it left.
base::Result<nlohmann::json, std::string> api(SessionWorld& world, std::string path,
                                              std::string method = "GET",
                                              std::optional<nlohmann::json> body = std::nullopt,
                                              std::optional<std::string> key = std::nullopt);

std::string describe(const base::Result<nlohmann::json, std::string>& reply);

// A GET through the proxy: the reply's text exactly as the page would get it,
// or `error "sentence"`.
std::string text_reply(SessionWorld& world, std::string path);

}  // namespace session_test
