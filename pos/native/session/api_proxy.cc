/*
 * Sends one page request to the API under the current session: it checks the call, copies what it
 * needs from the live session under the lock, and sends with that lock released.
 * proxy_api_request_now tries a single blocking exchange and leaves what it cannot settle to
 * proxy_api_request, which renews the tokens on a 401 and sends again. The generation captured at
 * the start is compared again under the lock before the session is changed, so a session installed
 * meanwhile is left alone. Renewal takes the gate first and the live lock inside it; keep that
 * order.
 */
#include "pos/native/session/api_proxy.h"

#include <algorithm>
#include <array>
#include <utility>

#include "pos/native/session/server_calls.h"
#include "pos/native/session/session_flows.h"

namespace pos::session {
namespace {

base::Unexpected<std::string> fail(std::string_view text) {
  return base::unexpected(std::string(text));
}

// What a call captured of the session when it began.
struct Captured {
  std::string base;
  // A clone, so the request can go out after the live lock is released. It stays empty when the
  // call goes on from a RefusedAttempt, which needs only the numbers below.
  base::SecureBuffer access_token;
  std::uint64_t generation = 0;
  std::uint64_t token_version = 0;
};

// The token to repeat the request with. The warning comes from writing the vault, so it is empty
// when another call had already renewed and nothing was written here.
struct Renewed {
  base::SecureBuffer access_token;
  std::optional<std::string> warning;
};

base::runtime::Task<void> revoke_refresh_token(SessionApp& app, std::string_view base,
                                               const base::SecureBuffer& refresh_token) {
  // Best effort: a body that cannot be built ends the attempt silently, because the caller reports
  // the ended session either way.
  auto body = auth_request_body({{"refresh_token", refresh_token.view()}});
  if (!body) {
    co_return;
  }
  auto revoked = co_await send_auth_request(app.runtime, base, "/auth/revoke", body->span());
  (void)revoked;  // the outcome is ignored
}

// The server refused the refresh token: the session of `generation`, if it is
// still the installed one, ends here and its vault goes with it.
base::runtime::Task<void> end_rejected_session(SessionApp& app, SessionState& state,
                                               std::uint64_t generation) {
  // Carries the vault's outcome out of the locked block, so the device key is forgotten without
  // holding the live lock, and only after the vault was cleared; a vault left behind could still
  // need the key.
  bool cleared = false;
  {
    auto live = co_await state.lock_live();
    // A renewal captured under generation 4 that finds generation 5 installed returns here and
    // leaves the newer session and its vault alone.
    if (!*live || (*live)->generation != generation) {
      co_return;
    }
    live->reset();
    cleared = static_cast<bool>(clear_session_vault(app.vault));
  }
  if (cleared) {
    (void)co_await forget_device_key_on_pool(app);
  }
}

// Stores renewed tokens into the session of `captured`, when it is still the
// installed one; nullopt when it is gone or replaced.
base::runtime::Task<std::optional<Renewed>> store_renewed(SessionApp& app, SessionState& state,
                                                          const Captured& captured,
                                                          TokenBody& tokens) {
  // Held through the check, the token swap and the vault write, so no other holder of the lock
  // sees new tokens with the old version or replaces the session halfway.
  auto live = co_await state.lock_live();
  if (!*live || (*live)->generation != captured.generation) {
    co_return std::nullopt;
  }
  LiveSession& session = **live;
  session.session.access_token = std::move(tokens.access_token);  // the old tokens are wiped
  session.session.refresh_token = std::move(tokens.refresh_token);
  // Tells calls waiting at the gate that the token they captured has been replaced. A vault write
  // that fails below does not undo the renewal; it only yields a warning.
  session.token_version += 1;
  auto warning = write_session_vault(app.vault, session);
  co_return Renewed{session.session.access_token.clone(), std::move(warning)};
}

// One token renewal under the gate, or the current token when another call
// has renewed meanwhile. The gate is released when this returns, after any
// clearing, device-key removal or revoke.
base::runtime::Task<base::Result<Renewed>> renew_tokens(SessionApp& app, SessionState& state,
                                                        const Captured& captured) {
  // Taken before the session is read and held across the token request, so two calls refused with
  // the same access token cannot both spend the same refresh token.
  auto gate = co_await state.acquire_renewal_gate();
  base::SecureBuffer refresh_token;
  std::string base;
  {
    auto live = co_await state.lock_live();
    if (!*live || (*live)->generation != captured.generation) {
      co_return fail(text::kSessionEnded);
    }
    // Two calls capture version 3 and both get 401. The first renews and makes it 4; the second
    // then finds 4 instead of 3 and takes the current token without asking the server.
    if ((*live)->token_version != captured.token_version) {
      co_return Renewed{(*live)->session.access_token.clone(), std::nullopt};
    }
    refresh_token = (*live)->session.refresh_token.clone();
    base = (*live)->session.base;
  }

  auto body =
      auth_request_body({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token.view()}});
  // The body now carries the token, so this copy is not kept during the network wait. The body is
  // cleared in turn as soon as the request is over, before its outcome is examined.
  refresh_token.clear();
  if (!body) {
    co_return base::unexpected(std::move(body).error());
  }
  auto sent = co_await send_auth_request(app.runtime, base, "/auth/token", body->span());
  body->clear();
  if (!sent) {
    co_return base::unexpected(std::move(sent).error());
  }
  // An empty optional inside a successful result means no answer arrived. The session is kept, so
  // the user can try again.
  if (!sent->has_value()) {
    co_return fail(text::kRenewalNoAnswer);
  }
  const RawAnswer& answer = **sent;
  switch (classify_renewal(answer.status, answer.body.span())) {
    case RenewalOutcome::kTransient:
      co_return base::unexpected(text::renewal_unavailable(answer.status));
    case RenewalOutcome::kRejected:
      co_await end_rejected_session(app, state, captured.generation);
      co_return fail(text::kSessionExpired);
    case RenewalOutcome::kRenewed:
      break;
  }
  auto tokens = parse_token_body(answer.body.span());
  if (!tokens) {
    co_return fail(text::kIncompleteRenewal);
  }
  // The tokens are moved out only after the generation check passes, so on nullopt they still hold
  // the refresh token that the revoke below needs.
  auto stored = co_await store_renewed(app, state, captured, *tokens);
  if (stored) {
    co_return std::move(*stored);
  }
  // Renewed for a session that is gone: no valid token may be left behind.
  co_await revoke_refresh_token(app, base, tokens->refresh_token);
  co_return fail(text::kSessionEnded);
}

// A 200 counts only for GET, whose body is taken as the principal; 401 and 403 count for every
// method. The path must match exactly, so "/me?x=1" is not tracked.
bool tracks_principal(std::string_view path, std::string_view method, std::uint16_t status) {
  return path == "/me" && (status == 401 || status == 403 || (method == "GET" && status == 200));
}

// An object with "meta" is an envelope: {"meta":{},"data":{"id":1}} gives {"id":1}, and missing or
// null data gives nullopt. Anything else is taken whole, except null, which also gives nullopt.
std::optional<base::json::Value> principal_of(const base::json::Value& answer) {
  if (answer.is_object() && answer.contains("meta")) {
    auto data = answer.find("data");
    if (data == answer.end() || data->is_null()) {
      return std::nullopt;
    }
    return *data;
  }
  if (answer.is_null()) {
    return std::nullopt;
  }
  return answer;
}

// Keeps the cached principal in step with what /me answered.
base::runtime::Task<std::optional<std::string>> keep_principal(SessionApp& app, SessionState& state,
                                                               std::uint64_t generation,
                                                               const CallResult& result) {
  auto live = co_await state.lock_live();
  if (!*live || (*live)->generation != generation) {
    co_return std::nullopt;
  }
  Session& session = (*live)->session;
  // tracks_principal lets only 200, 401 and 403 through, so the else branch covers just the two
  // refusals. The tokens stay in place there; only the cached data goes.
  if (result.status == 200) {
    auto answer = result.tree();
    if (!answer) {
      co_return std::nullopt;  // the text was checked: only memory can fail, and nothing changed
    }
    session.principal = principal_of(*answer);
  } else {  // 401 or 403: offline authorisation ends with the account
    session.principal.reset();
    session.offline_context.reset();
    session.cached_at = 0;
  }
  co_return write_session_vault(app.vault, **live);
}

}  // namespace

std::string text::renewal_unavailable(std::uint16_t status) {
  return "TRANSIENT: The server could not renew your session right now (" + std::to_string(status) +
         "). Try again shortly.";
}

// The body matters only for a 400: with invalid_grant the session ends, with another code it is
// kept for a later try. Success is exactly 200, so a 204 counts as transient.
RenewalOutcome classify_renewal(std::uint16_t status, std::span<const std::uint8_t> answer) {
  if (status == 200) {
    return RenewalOutcome::kRenewed;
  }
  if (status == 401 || status == 403 ||
      (status == 400 && api_error_code(answer) == "invalid_grant")) {
    return RenewalOutcome::kRejected;
  }
  return RenewalOutcome::kTransient;
}

namespace {

// Both entry points run this before touching the session, so a malformed call fails the same way
// whether or not anyone is signed in.
base::Result<void> check_proxy_call(std::string_view path, std::string_view method,
                                    const std::optional<std::string>& key) {
  if (auto checked = check_operation_path(path); !checked) {
    return checked;
  }
  if (!is_proxy_method(method)) {
    return fail(text::kInvalidMethod);
  }
  if (key && !is_operation_key(*key)) {
    return fail(text::kInvalidOperationKey);
  }
  return {};
}

// The caller must hold the live lock, so that the token, generation and version belong together.
Captured capture(const LiveSession& session) {
  return {session.session.base, session.session.access_token.clone(), session.generation,
          session.token_version};
}

// The body to send: none when absent or JSON null.
const base::json::Value* body_to_send(const std::optional<base::json::Value>& body) {
  // Points into the caller's optional, which must outlive the request; key_to_send returns a view
  // with the same condition.
  return body && !body->is_null() ? &*body : nullptr;
}

std::optional<std::string_view> key_to_send(const std::optional<std::string>& key) {
  return key ? std::optional<std::string_view>(*key) : std::nullopt;
}

}  // namespace

QuickCall proxy_api_request_now(SessionState& state, const std::string& path,
                                const std::string& method,
                                const std::optional<base::json::Value>& body,
                                const std::optional<std::string>& key) {
  if (auto checked = check_proxy_call(path, method, key); !checked) {
    return {base::unexpected(std::move(checked).error()), std::nullopt};
  }
  if (path == "/me") {
    return {};  // it keeps the cached principal, under the lock
  }
  Captured captured;
  {
    auto live = state.try_lock_live();
    // The levels are: was the lock obtained, the guard, then the session it may hold. An empty
    // QuickCall makes the task start from the beginning.
    if (!live || !**live || (**live)->unsaved) {
      return {};  // busy, signed out (the task says so) or the vault to write first
    }
    captured = capture(***live);
  }
  auto result = call_api_here(captured.base, path, method, captured.access_token.view(),
                              key_to_send(key), body_to_send(body));
  if (!result) {
    return {base::unexpected(std::move(result).error()), std::nullopt};
  }
  // The token is not handed on: its generation and version are enough for renew_tokens to tell
  // whether it has been replaced since.
  if (result->status == 401) {
    return {std::nullopt,
            RefusedAttempt{std::move(captured.base), captured.generation, captured.token_version}};
  }
  return {ApiResponse{result->status, std::move(result->body), std::nullopt}, std::nullopt};
}

base::runtime::Task<base::Result<ApiResponse>> proxy_api_request(
    SessionApp& app, SessionState& state, std::string path, std::string method,
    std::optional<base::json::Value> body, std::optional<std::string> key,
    std::optional<RefusedAttempt> refused) {
  if (auto checked = check_proxy_call(path, method, key); !checked) {
    co_return base::unexpected(std::move(checked).error());
  }
  // Both refer to parameters kept in the coroutine frame, so they stay valid for the first send
  // and the repeat.
  const base::json::Value* request_body = body_to_send(body);
  const std::optional<std::string_view> request_key = key_to_send(key);

  Captured captured;
  std::optional<std::string> unsaved_warning;
  // Starting from 401 lets a refused attempt skip the first send and fall straight into the
  // renewal below.
  base::Result<CallResult> result = CallResult{401, {}};  // what a refused attempt got
  if (refused) {
    captured = {std::move(refused->base), {}, refused->generation, refused->token_version};
  } else {
    {
      auto live = co_await state.lock_live();
      if (!*live) {
        co_return fail(text::kSignInFirst);
      }
      LiveSession& session = **live;
      // An earlier vault write is still owed, so it is tried again before the call; a failure
      // becomes a warning and does not stop the request.
      if (session.unsaved) {
        unsaved_warning = write_session_vault(app.vault, session);
      }
      captured = capture(session);
    }
    result = co_await call_api(app.runtime, captured.base, path, method,
                               captured.access_token.view(), request_key, request_body);
    if (!result) {
      co_return base::unexpected(std::move(result).error());
    }
  }
  std::optional<std::string> renewal_warning;
  // Tested once, not in a loop: if the repeat also gets 401, that status goes to the page as the
  // answer.
  if (result->status == 401) {
    auto renewed = co_await renew_tokens(app, state, captured);
    if (!renewed) {
      co_return base::unexpected(std::move(renewed).error());
    }
    renewal_warning = std::move(renewed->warning);
    result = co_await call_api(app.runtime, captured.base, path, method,
                               renewed->access_token.view(), request_key, request_body);
    if (!result) {
      co_return base::unexpected(std::move(result).error());
    }
  }

  std::optional<std::string> principal_warning;
  // Uses the final status, after any repeat, and must run before the body is moved into the
  // response below, since keep_principal reads the answer.
  if (tracks_principal(path, method, result->status)) {
    principal_warning = co_await keep_principal(app, state, captured.generation, *result);
  }
  ApiResponse response{result->status, std::move(result->body), std::move(unsaved_warning)};
  // Only one warning fits: the owed vault write comes first, then the renewal, then the principal
  // update.
  if (!response.warning) {
    response.warning = renewal_warning ? std::move(renewal_warning) : std::move(principal_warning);
  }
  co_return response;
}

}  // namespace pos::session
