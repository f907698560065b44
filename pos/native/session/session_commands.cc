/*
 * Adapts the session flows and the API proxy to the replies of the command gate. Each command
 * awaits one worker function, passes its error sentence on unchanged and shapes its success as
 * JSON. Most replies are built as JSON values, but API answers are put together as text so that
 * the server's body is copied through as it stands. An API call can first be tried without a
 * coroutine through api_request_now; what that leaves unsettled is carried on by api_request, with
 * the refused attempt handed over.
 */
#include "pos/native/session/session_commands.h"

#include <string_view>
#include <utility>

#include "pos/native/session/api_proxy.h"
#include "pos/native/session/offline.h"
#include "pos/native/session/session_flows.h"

namespace pos::session {
namespace {

// An empty text stays an empty JSON string; only an unset one becomes null.
base::json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? base::json::Value(*text) : base::json::Value(nullptr);
}

// {"status":N,"body":...,"warning":"..."} in one allocation: the body is
// the answer's checked text, never parsed and written again.
std::string api_reply_text(const ApiResponse& response) {
  static constexpr std::string_view kStatus = "{\"status\":";
  static constexpr std::string_view kBody = ",\"body\":";
  static constexpr std::string_view kWarning = ",\"warning\":";
  static constexpr std::string_view kNull = "null";
  const std::string status = std::to_string(response.status);
  // An empty body has to be written as null, since nothing after "body": would make the reply
  // invalid JSON.
  const std::string_view body = response.body.empty() ? kNull : response.body.view();
  // dump adds the quotes and escapes, and replaces invalid UTF-8 instead of throwing. A dumped
  // string has at least its two quotes, so an empty `warning` can stand for no warning.
  const std::string warning =
      response.warning ? base::json::Value(*response.warning)
                             .dump(-1, ' ', false, base::json::Value::error_handler_t::replace)
                       : std::string();
  std::string text;
  // The final 1 is the closing brace. Status 200 with no body and no warning needs 10 + 3 + 8 + 4
  // + 1 = 26 characters.
  text.reserve(kStatus.size() + status.size() + kBody.size() + body.size() +
               (warning.empty() ? 0 : kWarning.size() + warning.size()) + 1);
  text.append(kStatus).append(status).append(kBody).append(body);
  if (!warning.empty()) {
    text.append(kWarning).append(warning);
  }
  text.push_back('}');
  return text;
}

base::Result<base::json::Value> warning_reply(base::Result<std::optional<std::string>> done) {
  if (!done) {
    return base::unexpected(std::move(done).error());
  }
  return text_or_null(*done);
}

}  // namespace

// The texts and secrets are taken by value so that they live in the coroutine frame across
// suspensions. `app` and `state` are only referenced and must outlive the task.
CommandReply session_pair(SessionApp& app, SessionState& state, std::string base,
                          base::SecureBuffer code, base::SecureBuffer password, bool remember) {
  co_return warning_reply(co_await pair_register(app, state, std::move(base), std::move(code),
                                                 std::move(password), remember));
}

CommandReply session_login(SessionApp& app, SessionState& state, std::string base,
                           std::string client_id, std::string email, base::SecureBuffer password,
                           std::optional<base::SecureBuffer> device_password) {
  co_return warning_reply(co_await sign_in(app, state, std::move(base), std::move(client_id),
                                           std::move(email), std::move(password),
                                           std::move(device_password)));
}

CommandReply session_unlock(SessionApp& app, SessionState& state, base::SecureBuffer password) {
  auto start = co_await unlock_session(app, state, std::move(password));
  if (!start) {
    co_return base::unexpected(std::move(start).error());
  }
  // The inner pair begins with a string, which makes this an object with one key and not an array.
  base::json::Value reply{{"base", start->base}};
  if (start->warning) {
    reply["warning"] = *start->warning;
  }
  co_return reply;
}

CommandReply session_logout(SessionApp& app, SessionState& state) {
  auto done = co_await sign_out(app, state);
  if (!done) {
    co_return base::unexpected(std::move(done).error());
  }
  co_return base::json::Value(nullptr);
}

TextReply api_request(SessionApp& app, SessionState& state, std::string path, std::string method,
                      std::optional<base::json::Value> body, std::optional<std::string> key,
                      std::optional<RefusedAttempt> refused) {
  auto response = co_await proxy_api_request(app, state, std::move(path), std::move(method),
                                             std::move(body), std::move(key), std::move(refused));
  if (!response) {
    co_return base::unexpected(std::move(response).error());
  }
  co_return JsonReply{api_reply_text(*response)};
}

QuickReply api_request_now(SessionState& state, const std::string& path, const std::string& method,
                           const std::optional<base::json::Value>& body,
                           const std::optional<std::string>& key) {
  QuickCall call = proxy_api_request_now(state, path, method, body, key);
  // No answer means that the call is not settled; the caller then starts api_request with
  // `refused`, which may be unset.
  if (!call.answer) {
    return {std::nullopt, std::move(call.refused)};
  }
  // An error is a settled reply too, so it fills `reply` and the call is not taken on by the task.
  if (!*call.answer) {
    return {base::unexpected(std::move(*call.answer).error()), std::nullopt};
  }
  return {JsonReply{api_reply_text(**call.answer)}, std::nullopt};
}

CommandReply offline_context(SessionApp& app, SessionState& state) {
  co_return co_await hand_back_offline_context(app, state);
}

CommandReply cache_offline_context(SessionApp& app, SessionState& state,
                                   base::json::Value context) {
  // `context` stays in this coroutine's frame until the awaited store has finished, so it can be
  // passed without a move.
  co_return warning_reply(co_await store_offline_context(app, state, context));
}

}  // namespace pos::session
