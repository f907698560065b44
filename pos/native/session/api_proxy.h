#pragma once
// The API proxy: the POS web app's one road to the business API. The page
// names an operation under /api/v1, a method, an optional JSON body and an
// optional idempotency key; the native side adds the bearer token, renews the
// tokens once when the server answers 401, repeats the call once with the same
// key, keeps the cached principal in step with /me, and answers the final
// status and body. The tokens never leave the native side.
//
// Renewal: the renewal gate is held across the token request (and the revoke
// or device-key removal that may follow), so renewals run one at a time; a
// call that takes the gate after another call renewed finds the token version
// changed and repeats its own request with the current token. A renewal or a
// /me update that began under one session never touches a session installed
// later (the generation check); a refresh token issued to such a stale
// renewal is revoked at once.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "pos/native/session/session_state.h"

namespace pos::session {

namespace text {
inline constexpr std::string_view kInvalidOperation = "Invalid API operation";
inline constexpr std::string_view kInvalidOperationKey = "Invalid operation key";
inline constexpr std::string_view kSignInFirst = "Sign in first";
inline constexpr std::string_view kSessionEnded =
    "SESSION_EXPIRED: Your session ended. Sign in again.";
inline constexpr std::string_view kSessionExpired =
    "SESSION_EXPIRED: Your session expired. Sign in again.";
inline constexpr std::string_view kRenewalNoAnswer =
    "TRANSIENT: Could not reach the server to renew your session. Your work is kept; try again "
    "when the connection returns.";
inline constexpr std::string_view kIncompleteRenewal =
    "TRANSIENT: The server returned an incomplete session renewal. Try again.";
// "TRANSIENT: The server could not renew your session right now (500). Try again shortly."
[[nodiscard]] std::string renewal_unavailable(std::uint16_t status);
}  // namespace text

inline constexpr std::size_t kMaxOperationKeyBytes = 120;

// Accepts an operation path, or fails with "Invalid API operation". Refused:
// empty or not beginning with "/"; beginning with "//" or "/auth/" (the token
// endpoints are the session commands' own); "#", a backslash or any control
// character anywhere; and, in the route before the first "?", "..", ";",
// "%2e", "%2f", "%3b" or "%5c" in any case, a "." segment or a
// percent-encoded unreserved character (a server that removes dot segments,
// drops path parameters or decodes the path would otherwise route
// "/./auth/token", "/auth;x/token" or "/%61uth/token" to the token endpoint).
// The query may hold encoded search texts ("1%2F2 kg", "A%5CB", "1..2") and is
// sent as written.
[[nodiscard]] base::Result<void> check_operation_path(std::string_view path);

// Exactly GET, POST, PUT, PATCH or DELETE.
[[nodiscard]] bool is_proxy_method(std::string_view method);

// 1 to 120 bytes of ASCII letters, digits, "-", "_" and ":".
[[nodiscard]] bool is_operation_key(std::string_view key);

enum class RenewalOutcome { kRenewed, kRejected, kTransient };

// 200 renewed; 401, 403, and 400 with the error code invalid_grant rejected;
// every other status transient.
[[nodiscard]] RenewalOutcome classify_renewal(std::uint16_t status,
                                              std::span<const std::uint8_t> answer);

struct ApiResponse {
  std::uint16_t status = 0;
  // The answer's JSON text as the server sent it (checked, never parsed
  // unless the proxy had to read it); empty when the answer body was empty.
  base::SecureBuffer body;
  std::optional<std::string> warning;
};

// A first attempt that the server answered 401, sent with the token of this
// session generation and version: the call goes on from the token renewal.
struct RefusedAttempt {
  std::string base;
  std::uint64_t generation = 0;
  std::uint64_t token_version = 0;
};

// What one exchange on the calling thread made of a call.
struct QuickCall {
  std::optional<base::Result<ApiResponse>> answer;  // set: the call is settled
  std::optional<RefusedAttempt> refused;            // else: where proxy_api_request goes on from
};

// The call as one exchange on the calling thread, which may block (a thread
// of the network pool). It leaves the call to proxy_api_request's task when
// the session is busy this instant or its vault is still to be written, for
// /me (which keeps the cached principal), and when the server answers 401
// (the token is renewed there, and the call sent again).
[[nodiscard]] QuickCall proxy_api_request_now(SessionState& state, const std::string& path,
                                              const std::string& method,
                                              const std::optional<base::json::Value>& body,
                                              const std::optional<std::string>& key);

// The whole call. `body` absent (or JSON null) sends no body; `key` absent
// sends no idempotency key; `refused` goes on from an attempt already refused.
[[nodiscard]] base::runtime::Task<base::Result<ApiResponse>> proxy_api_request(
    SessionApp& app, SessionState& state, std::string path, std::string method,
    std::optional<base::json::Value> body, std::optional<std::string> key,
    std::optional<RefusedAttempt> refused = std::nullopt);

}  // namespace pos::session
