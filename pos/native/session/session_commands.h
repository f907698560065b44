#pragma once
// The seven POS session commands as the command gate runs them: plain
// coroutines that take their decoded arguments and the state they need, and
// answer a JSON value or an English sentence. The gate admits them from the
// `pos` window only and decodes the arguments before calling; the work lives
// in session_flows.h, api_proxy.h and offline.h.
//
// Secret arguments (passwords, the connection code) come as wiping buffers
// holding the JSON string's UTF-8 bytes.

#include <optional>
#include <string>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "base/secure/secure_buffer.h"
#include "pos/native/session/api_proxy.h"
#include "pos/native/session/session_state.h"

namespace pos::session {

using CommandReply = base::runtime::Task<base::Result<base::json::Value, std::string>>;

// A reply the command wrote as JSON text itself (one JSON value, UTF-8).
struct JsonReply {
  std::string text;
};
using TextReply = base::runtime::Task<base::Result<JsonReply, std::string>>;

// base, code, password: text; remember: boolean (required).
// Replies the warning text or null.
CommandReply session_pair(SessionApp& app, SessionState& state, std::string base,
                          base::SecureBuffer code, base::SecureBuffer password, bool remember);

// base, clientId, email, password: text; devicePassword: optional text.
// Replies the warning text or null.
CommandReply session_login(SessionApp& app, SessionState& state, std::string base,
                           std::string client_id, std::string email, base::SecureBuffer password,
                           std::optional<base::SecureBuffer> device_password);

// password: text. Replies {"base": origin, "warning": text (left out when none)}.
CommandReply session_unlock(SessionApp& app, SessionState& state, base::SecureBuffer password);

// No arguments. Replies null.
CommandReply session_logout(SessionApp& app, SessionState& state);

// path, method: text; body: optional JSON value (missing or null: none);
// key: optional text. Replies {"status", "body", "warning" (left out when
// none)} in that order, the server's answer spliced in as it was sent.
// `refused`: the 401 attempt of api_request_now, which the call goes on from.
TextReply api_request(SessionApp& app, SessionState& state, std::string path, std::string method,
                      std::optional<base::json::Value> body, std::optional<std::string> key,
                      std::optional<RefusedAttempt> refused = std::nullopt);
// The same call on the calling thread, a thread of the network pool: the
// reply when one exchange settles it; otherwise api_request's task takes the
// call on, from `refused` when it is set.
struct QuickReply {
  std::optional<base::Result<JsonReply, std::string>> reply;
  std::optional<RefusedAttempt> refused;
};
QuickReply api_request_now(SessionState& state, const std::string& path, const std::string& method,
                           const std::optional<base::json::Value>& body,
                           const std::optional<std::string>& key);

// No arguments. Replies the stored context with "principal" and "verifiedAt".
CommandReply offline_context(SessionApp& app, SessionState& state);

// context: any JSON value (required). Replies the warning text or null.
CommandReply cache_offline_context(SessionApp& app, SessionState& state, base::json::Value context);

}  // namespace pos::session
