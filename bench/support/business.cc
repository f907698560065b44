/*
 * Prepares the test server for a pairing and builds the requests that go to it afterwards. One
 * connection code is shared by the server's accepted codes and the pairing arguments, so the two
 * always match. Once a session has paired, its access token is read back from the server's handler
 * state and passed to the request builder as the bearer token.
 */
#include "bench/support/business.h"

#include "pos/native/session/server_calls.h"

namespace bench {
namespace {

using nlohmann::json;
namespace ps = pos::session;

constexpr std::string_view kConnectionCode = "123456789012";

}  // namespace

base::Result<void> accept_pairing(const test_support::TestServer& server) {
  const json token_route = {{"path", "/api/v1/auth/token"},
                            {"method", "POST"},
                            {"handler", "pos-api"},
                            {"options", {{"op", "token"}}}};
  // The route goes in first, and a refusal there skips the state, so success means both were
  // accepted.
  if (!server.add_route(token_route) ||
      !server.set_handler_state("pos-api", {{"codes", {kConnectionCode}}})) {
    return base::unexpected(std::string("the test server refused the pairing set-up"));
  }
  return {};
}

json pairing_arguments(const test_support::TestServer& server) {
  return {
      {"base", server.origin()}, {"code", kConnectionCode}, {"password", ""}, {"remember", false}};
}

std::string issued_access_token(const test_support::TestServer& server) {
  const auto state = server.handler_state("pos-api");
  std::string access_token;
  // Missing state and state without an access entry both give the empty string.
  if (!state || !state->contains("access")) return access_token;
  // The tokens are the keys of this object and their values are ignored. Each pass overwrites the
  // last, so the result is unambiguous only while a single token is held.
  for (const auto& [token, accepted] : state->at("access").items()) access_token = token;
  return access_token;
}

base::http::Request direct_request(const test_support::TestServer& server,
                                   std::string_view access_token, std::string_view path,
                                   std::string_view method, std::optional<std::string_view> body,
                                   std::optional<std::string_view> key) {
  base::http::Request request;
  request.method = std::string(method);
  // The path needs its own leading slash: "/items" becomes the origin followed by "/api/v1/items".
  request.url = server.origin() + "/api/v1" + std::string(path);
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  if (key) request.headers.push_back({"X-Idempotency-Key", std::string(*key)});
  if (body) request.headers.push_back({"Content-Type", "application/json"});
  request.body = body;
  // The deadline is a fixed point in time that starts running here, so a request should be built
  // just before it is sent and not kept for reuse.
  request.deadline = base::http::Clock::now() + ps::kRequestTimeout;
  request.connect_timeout = ps::kConnectTimeout;
  request.max_body_bytes = ps::kMaxAnswerBytes;
  return request;
}

}  // namespace bench
