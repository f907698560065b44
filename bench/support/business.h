#pragma once
// The test business server as the session benchmarks use it: a connection
// code the program pairs with, and a request sent directly with the session's
// own HTTP client, carrying what the program's API proxy carries.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/http_client.h"
#include "base/result/result.h"
#include "tests/support/server/test_server.h"

namespace bench {

// Adds the token exchange (POST /api/v1/auth/token) as the newest route, so
// it answers before any prefix route added earlier, and one connection code.
[[nodiscard]] base::Result<void> accept_pairing(const test_support::TestServer& server);

// The arguments of session_pair for that code: nothing remembered, so no
// Secret Service is needed.
[[nodiscard]] nlohmann::json pairing_arguments(const test_support::TestServer& server);

// The access token the server issued to the paired session; empty before.
[[nodiscard]] std::string issued_access_token(const test_support::TestServer& server);

// One request to <origin>/api/v1<path> as the API proxy builds it: the bearer
// token, the idempotency key and the JSON body when given, its time limits.
// `body` must stay valid until the request has been sent.
[[nodiscard]] base::http::Request direct_request(
    const test_support::TestServer& server, std::string_view access_token, std::string_view path,
    std::string_view method = "GET", std::optional<std::string_view> body = std::nullopt,
    std::optional<std::string_view> key = std::nullopt);

}  // namespace bench
