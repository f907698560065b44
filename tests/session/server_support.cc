/*
 * Runs one HTTP test server for the whole process and, for each test, a small copy of the program
 * that talks to it. reset_business sets up the routes and the JSON state behind them, and the
 * helpers for faults and expiry read that state, change one member and write it all back.
 * SessionWorld joins a runtime, a temporary data directory, a settable clock and the session
 * state; pair and api run session commands in it. State on the server outlives a test, so a test
 * starts with reset_business. Failures of the equipment are thrown, while failures of the commands
 * come back as results.
 */
#include "tests/session/server_support.h"

#include <algorithm>

#include "pos/native/session/session_commands.h"

namespace session_test {
namespace {

using nlohmann::json;

// Unwraps a result or throws its error text, which gtest reports as a failed test. The value is
// moved out, so this also works for types that cannot be copied, such as the server's unique_ptr.
template <class T>
T must(base::Result<T> result) {
  if (!result) {
    throw std::runtime_error(result.error());
  }
  return std::move(result).value();
}

void must(const base::Result<void>& result) {
  if (!result) {
    throw std::runtime_error(result.error());
  }
}

// All routes lead to the same handler; the "op" option tells it which part to play.
json handler_route(std::string path, std::string_view op) {
  return {{"path", std::move(path)}, {"handler", kHandler}, {"options", {{"op", op}}}};
}

}  // namespace

test_support::TestServer& test_server() {
  // The server starts on first use and is then kept until the process ends. If the start throws,
  // the static stays uninitialised and the next call tries again.
  static std::unique_ptr<test_support::TestServer> server = must(test_support::TestServer::start());
  return *server;
}

void reset_business(const json& state) {
  auto& server = test_server();
  must(server.reset());
  json catch_all = handler_route("/api/v1/", "operation");
  catch_all["prefix"] = true;
  json token = handler_route("/api/v1/auth/token", "token");
  token["method"] = "POST";
  json revoke = handler_route("/api/v1/auth/revoke", "revoke");
  revoke["method"] = "POST";
  (void)must(server.add_routes(
      json::array({catch_all, token, revoke, handler_route("/api/v1/me", "me")})));
  json initial = {
      {"codes", {kCode}},
      {"accounts",
       {{{"client_id", "shop-app"},
         {"email", "amal@example.com"},
         {"password", "staff-password"}}}},
  };
  // The caller's members replace the defaults whole, without merging: a state with its own
  // "accounts" loses the default account, but keeps the default "codes" unless it names those too.
  initial.update(state);
  set_business_state(initial);
}

json business_state() { return must(test_server().handler_state(kHandler)); }

void set_business_state(const json& state) {
  must(test_server().set_handler_state(kHandler, state));
}

// Only the state on the server changes; the token a session holds stays as it is. Reading and
// writing are two separate steps, here and in the fault helpers, so a change the handler makes in
// between is overwritten. Call these while no request is under way.
void expire_access_tokens() {
  json state = business_state();
  state["access"] = json::object();
  set_business_state(state);
}

void add_fault(const json& fault) {
  json state = business_state();
  // The new fault goes to the front: adding A and then B leaves B, A.
  json faults = json::array({fault});
  for (const auto& earlier : state.value("faults", json::array())) {
    faults.push_back(earlier);
  }
  state["faults"] = faults;
  set_business_state(state);
}

void clear_faults() {
  json state = business_state();
  state["faults"] = json::array();
  set_business_state(state);
}

std::vector<test_support::RecordedRequest> requests_to(std::string_view path,
                                                       std::size_t at_least) {
  const std::string target = "/api/v1" + std::string(path);
  std::vector<test_support::RecordedRequest> matching;
  // Waits up to five seconds for at_least matches and then returns what there is, so a caller that
  // needs a number must still check the size. With at_least at 0 it looks once and returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    // The server hands over its whole record every time, so without this the requests of the
    // previous turn would be counted twice.
    matching.clear();
    for (auto& request : must(test_server().requests())) {
      // The target is compared as a whole, so a request with a query string does not match its
      // bare path.
      if (request.target == target) {
        matching.push_back(std::move(request));
      }
    }
  } while (matching.size() < at_least && std::chrono::steady_clock::now() < deadline);
  return matching;
}

std::vector<test_support::RecordedRequest> token_requests(std::string_view grant) {
  std::vector<test_support::RecordedRequest> matching;
  for (auto& request : requests_to("/auth/token")) {
    // With exceptions off, a body that is not JSON parses to a discarded value, which is no object
    // and is passed over.
    auto body = json::parse(request.body, nullptr, false);
    if (body.is_object() && body.value("grant_type", "") == grant) {
      matching.push_back(std::move(request));
    }
  }
  return matching;
}

// Without a key store of the caller's, the world makes its own in the real Secret Service. A store
// that is passed in is kept by pointer and has to outlive the world.
SessionWorld::SessionWorld(keychain::DeviceKeyStore* device_keys)
    : fake_now_(std::make_shared<std::atomic<std::uint64_t>>(0)), device_keys_(device_keys) {
  if (device_keys_ == nullptr) {
    own_keys_ = std::make_unique<TestDeviceKeys>(secret_service());
    device_keys_ = &own_keys_->store();
  }
  runtime_ = std::make_unique<base::runtime::Runtime>(
      base::runtime::RuntimeOptions{.workers = 2, .blocking_threads = 8});
  auto home = home_in(dir_.path(), *device_keys_);
  // The clock shares ownership of the fake time, so set_clock reaches it even after the home has
  // moved into the app. Zero stands for the real time and so cannot be used as a fake one.
  home.clock = [now = fake_now_]() -> base::Result<std::uint64_t> {
    const std::uint64_t fake = now->load();
    return fake != 0 ? base::Result<std::uint64_t>(fake) : pos::session::unix_now();
  };
  app_ = std::make_unique<pos::session::SessionApp>(
      pos::session::SessionApp{*runtime_, std::move(home)});
  state_ = std::make_unique<pos::session::SessionState>();
}

// The body of a destructor runs before any member is destroyed, so the runtime goes while the app
// and the session state that its tasks use are still there.
SessionWorld::~SessionWorld() { runtime_.reset(); }

// Acts as a new start of the program: the session in memory is lost, while the data directory, the
// device keys and the clock stay. No command may still be running on the old state.
void SessionWorld::restart() { state_ = std::make_unique<pos::session::SessionState>(); }

bool SessionWorld::vault_exists() const { return std::filesystem::exists(vault_path()); }

// Gives false both when no key is stored and when the store cannot be read.
bool SessionWorld::device_key_stored() {
  auto loaded = device_keys_->load();
  return loaded && loaded->has_value();
}

// Copies the live session while holding its lock, so the test can look at it afterwards without
// one. Secrets are cloned and the vault key goes through copy_key. A field added to LiveSession
// has to be added here too, or tests will see its default value.
std::optional<pos::session::LiveSession> SessionWorld::live_copy() {
  return run([](pos::session::SessionState& state)
                 -> base::runtime::Task<std::optional<pos::session::LiveSession>> {
    auto live = co_await state.lock_live();
    if (!*live) {
      co_return std::nullopt;
    }
    const pos::session::LiveSession& session = **live;
    pos::session::LiveSession copy;
    copy.session.base = session.session.base;
    copy.session.access_token = session.session.access_token.clone();
    copy.session.refresh_token = session.session.refresh_token.clone();
    copy.session.principal = session.session.principal;
    copy.session.offline_context = session.session.offline_context;
    copy.session.cached_at = session.session.cached_at;
    copy.session.last_seen = session.session.last_seen;
    if (session.vault_key) {
      copy.vault_key = copy_key(*session.vault_key);
    }
    copy.generation = session.generation;
    copy.token_version = session.token_version;
    copy.unsaved = session.unsaved;
    co_return copy;
  }(*state_));
}

void SessionWorld::install(pos::session::LiveSession session) {
  // The session is a by-value parameter, so the coroutine owns it while it waits for the lock.
  run([](pos::session::SessionState& state,
         pos::session::LiveSession fresh) -> base::runtime::Task<bool> {
    auto live = co_await state.lock_live();
    *live = std::move(fresh);
    co_return true;
  }(*state_, std::move(session)));
}

std::string SessionWorld::server_base() const { return test_server().origin(); }

// Uses the code that reset_business lists by default, so the business has to be set up first.
base::Result<json, std::string> pair(SessionWorld& world, bool remember,
                                     std::string_view password) {
  return world.run(pos::session::session_pair(world.app(), world.state(), world.server_base(),
                                              base::SecureBuffer(kCode),
                                              base::SecureBuffer(password), remember));
}

namespace {

// As the program runs a call: one exchange on the calling thread first, and
// the task for what that leaves.
base::Result<pos::session::JsonReply, std::string> api_text(SessionWorld& world, std::string path,
                                                            std::string method,
                                                            std::optional<json> body,
                                                            std::optional<std::string> key) {
  // The arguments are passed without a move because the task below may still need them; what the
  // first attempt refused goes along with them.
  auto quick = pos::session::api_request_now(world.state(), path, method, body, key);
  if (quick.reply) return std::move(*quick.reply);
  return world.run(pos::session::api_request(world.app(), world.state(), std::move(path),
                                             std::move(method), std::move(body), std::move(key),
                                             std::move(quick.refused)));
}

}  // namespace

base::Result<json, std::string> api(SessionWorld& world, std::string path, std::string method,
                                    std::optional<json> body, std::optional<std::string> key) {
  return read_reply(
      api_text(world, std::move(path), std::move(method), std::move(body), std::move(key)));
}

// Returns the reply's text unparsed, so a test can compare it exactly, where api() gives parsed
// JSON.
std::string text_reply(SessionWorld& world, std::string path) {
  auto reply = api_text(world, std::move(path), "GET", std::nullopt, std::nullopt);
  return reply ? reply->text : "error \"" + reply.error() + "\"";
}

// Puts success and failure into one string, so a table of expected results needs a single column
// and a mismatch shows the whole reply.
std::string describe(const base::Result<json, std::string>& reply) {
  return reply ? "reply " + reply->dump() : "error \"" + reply.error() + "\"";
}

}  // namespace session_test
