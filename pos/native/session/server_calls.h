#pragma once
// The POS back end's only road to the business server: one HTTP client for
// the process, one request to <origin>/api/v1<path>, the JSON call with the
// failure sentences the POS web app relies on, and the small readers and
// writers of the token exchanges.
//
// Requests carry exactly these headers besides Host and Content-Length:
// `Authorization: Bearer <token>` when a token is given, `X-Idempotency-Key`
// when a key is given, `Content-Type: application/json` when a body is given.
// No redirect is followed; 10 s to connect, 25 s for the whole exchange; an
// answer body over 64 MiB counts as no answer. The HTTP work runs on the
// runtime's network pool and is awaited; no lock of the session is held here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/http/http_client.h"
#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "base/secure/secure_buffer.h"

namespace pos::session {

inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kRequestTimeout{25};
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} * 1024 * 1024;
// Deep enough for any answer, shallow enough that a principal taken from one
// still fits in the saved session.
inline constexpr std::size_t kAnswerMaxDepth = 126;

namespace text {
inline constexpr std::string_view kInvalidMethod = "Invalid request method";
inline constexpr std::string_view kNetworkInit = "Network initialization failed";
inline constexpr std::string_view kInvalidBody = "Invalid request body";
inline constexpr std::string_view kConnectionFailed =
    "TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile "
    "before creating another.";
inline constexpr std::string_view kInvalidResponse =
    "Invalid server response. Reconcile a submitted operation before retrying.";
inline constexpr std::string_view kMissingAccessToken = "Missing access token";
// "TRANSIENT: The server is temporarily unavailable (502). Reconcile ..."
[[nodiscard]] std::string temporarily_unavailable(std::uint16_t status);
}  // namespace text

// The process's one client, built on first use and kept until the process
// ends; "Network initialization failed" when it cannot be built (the next
// call tries again).
[[nodiscard]] base::Result<const base::http::Client*> api_http_client();

// One request. Views must stay valid until the call returns.
struct ServerRequest {
  std::string_view base;                  // a normalised https origin, no trailing slash
  std::string_view path;                  // begins with "/"; appended as written
  std::string_view method;                // any HTTP token
  std::optional<std::string_view> token;  // the bearer token
  std::optional<std::string_view> key;    // the idempotency key
  std::optional<std::span<const std::uint8_t>> body;
  // On a connection of its own, never a reused one (see base::http::Request).
  bool fresh_connection = false;
};
// Callers build it in braces inside co_await expressions, where GCC 12
// destroys such temporaries twice: it must stay views only.
static_assert(std::is_trivially_destructible_v<ServerRequest>);

struct RawAnswer {
  std::uint16_t status = 0;
  base::SecureBuffer body;
};

// An error text ("Invalid request method", "Network initialization
// failed"), nullopt for no answer (not built, no connection, TLS, time-out,
// a body that could not be read whole or is too large), or the answer.
using SendOutcome = base::Result<std::optional<RawAnswer>>;

// The blocking exchange; runs on whatever thread calls it.
[[nodiscard]] SendOutcome send_api_request_now(const ServerRequest& call);

// send_api_request_now on the runtime's network pool.
[[nodiscard]] base::runtime::Task<SendOutcome> send_api_request(base::runtime::Runtime& runtime,
                                                                ServerRequest request);

// An answer as call_api reads it: the status and the body exactly as the
// server sent it, checked to be one JSON value (the strict reader's rules,
// nesting up to kAnswerMaxDepth) but not parsed; empty for an empty answer.
// It is passed on as it stands; tree() reads it where its content matters.
// A token grant or a revoke: POST `path` with `body` and nothing else, on a
// fresh connection, so that the server receives it once at most.
[[nodiscard]] base::runtime::Task<SendOutcome> send_auth_request(base::runtime::Runtime& runtime,
                                                                 std::string_view base,
                                                                 std::string_view path,
                                                                 std::span<const std::uint8_t> body);

struct CallResult {
  std::uint16_t status = 0;
  base::SecureBuffer body;

  // The body as a value: null when empty.
  [[nodiscard]] base::Result<base::json::Value> tree() const;
};

// The JSON call: the body written compactly with every object's members in
// ascending byte order; the answer checked as JSON whatever its status or
// declared type, on the network pool. Failures are the sentences of text::
// above.
[[nodiscard]] base::runtime::Task<base::Result<CallResult>> call_api(
    base::runtime::Runtime& runtime, std::string_view base, std::string_view path,
    std::string_view method, std::optional<std::string_view> token,
    std::optional<std::string_view> key, const base::json::Value* body);

// call_api's work on the calling thread, which may block: a thread of the
// network pool.
[[nodiscard]] base::Result<CallResult> call_api_here(std::string_view base, std::string_view path,
                                                     std::string_view method,
                                                     std::optional<std::string_view> token,
                                                     std::optional<std::string_view> key,
                                                     const base::json::Value* body);

// call_api's exchange and check on the calling thread (a request whose body
// is already written).
[[nodiscard]] base::Result<CallResult> call_api_now(const ServerRequest& request);

// Checking an answer as call_api does, without the request: (status, JSON
// text), or the sentence for an answer that is not JSON.
[[nodiscard]] base::Result<CallResult> read_call_answer(RawAnswer answer);

// A compact JSON object of string members, ascending by name, written straight
// into a wiping buffer (the values are passwords and tokens). Fails only when a
// value is not UTF-8.
using AuthField = std::pair<std::string_view, std::string_view>;
[[nodiscard]] base::Result<base::SecureBuffer> auth_request_body(std::vector<AuthField> fields);

struct TokenBody {
  base::SecureBuffer access_token;
  base::SecureBuffer refresh_token;
};

// One JSON object with non-empty string members access_token and
// refresh_token (others ignored, none twice); else "Missing access token".
[[nodiscard]] base::Result<TokenBody> parse_token_body(std::span<const std::uint8_t> answer);

// `error` when it is a string, else `error`.`code` when that is a string,
// else empty; ASCII letters lower-cased. An answer that is not JSON has none.
[[nodiscard]] std::string api_error_code(std::span<const std::uint8_t> answer);

}  // namespace pos::session
