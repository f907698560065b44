/*
 * Carries out pairing, sign-in, unlock and sign-out on the shared live session and the saved
 * vault. Pairing and sign-in check their input, derive a vault key if one is wanted, ask the
 * server for tokens and, on status 200, go through install_granted to establish_session. Unlock
 * gets its session from the vault file instead and installs it without asking the server. Sign-out
 * empties the live session, removes the vault and the device key, and then tries to revoke the
 * refresh token. Input and server failures return before the live session is touched.
 */
#include "pos/native/session/session_flows.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "base/url/url.h"
#include "pos/native/session/server_calls.h"

namespace pos::session {
namespace {

// The error owns its text, and the result converts to a base::Result of whatever value type the
// caller returns.
base::Unexpected<std::string> fail(std::string_view text) {
  return base::unexpected(std::string(text));
}

// Empty text passes, so the callers compare the length as well.
bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The tokens of a 200 answer, installed as a new session for `base`.
base::runtime::Task<base::Result<std::optional<std::string>>> install_granted(
    SessionApp& app, SessionState& state, const std::string& base, const RawAnswer& answer,
    std::optional<PreparedVaultKey> prepared) {
  // Parsed before anything is installed: a 200 answer with unusable tokens leaves the current
  // session and vault as they were.
  auto tokens = parse_token_body(answer.body.span());
  if (!tokens) {
    co_return base::unexpected(std::move(tokens).error());
  }
  Session session;
  session.base = base;
  session.access_token = std::move(tokens->access_token);
  session.refresh_token = std::move(tokens->refresh_token);
  // Without a prepared key this stays empty, which makes establish_session remove the vault
  // instead of writing one.
  std::optional<VaultKey> key;
  std::optional<std::string> bind_warning;
  if (prepared) {
    key = std::move(prepared->key);
    bind_warning = std::move(prepared->warning);
  }
  co_return co_await establish_session(app, state, std::move(session), std::move(key),
                                       std::move(bind_warning));
}

// The token request of a pairing or sign-in: no bearer token, no key.
base::runtime::Task<SendOutcome> request_tokens(SessionApp& app, std::string_view base,
                                                const base::SecureBuffer& body) {
  // `base` and `body` are only referenced, so the caller must keep both alive until the await is
  // over.
  co_return co_await send_auth_request(app.runtime, base, "/auth/token", body.span());
}

base::Result<std::vector<std::uint8_t>> read_vault_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(text::kNoSavedSession);
  }
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) {
    return fail(text::kNoSavedSession);
  }
  return bytes;
}

}  // namespace

base::Result<std::string> normalize_server_base(std::string_view text) {
  auto url = base::url::parse(text);
  if (!url) {
    return fail(text::kInvalidServerAddress);
  }
  // These checks come before the scheme check, so an http address with a path gets the origin
  // sentence and not the HTTPS one.
  if (url->has_credentials() || url->query().has_value() || url->fragment().has_value() ||
      url->has_opaque_path() || url->pathname() != "/") {
    return fail(text::kOriginOnly);
  }
  if (url->scheme() != "https") {
    return fail(text::kHttpsRequired);
  }
  // Rebuilt from the parsed parts, so that different spellings of one origin give the same text.
  return "https://" + std::string(url->host());
}

// Collects the characters in a wiping buffer because the code is a secret. "1234-5678 9012" gives
// 12 digits and is accepted, and "1234 5678" gives 8 and is reported as an older code. Other
// separators, such as a tab, are kept and make the code fail.
base::Result<base::SecureBuffer> normalize_connection_code(std::string_view text) {
  base::SecureBuffer digits;
  for (char c : text) {
    if (c != ' ' && c != '-') {
      digits.append(std::string_view(&c, 1));
    }
  }
  if (digits.size() == 8 && all_ascii_digits(digits.view())) {
    return fail(text::kOlderCode);
  }
  if (digits.size() == 12 && all_ascii_digits(digits.view())) {
    return digits;
  }
  return fail(text::kEnterCode);
}

// Counts characters and not bytes: four two-byte letters fill 8 bytes but count as 4 and are
// refused, while eight of them count as 8 and pass.
bool check_device_password(std::string_view password) {
  // Every scalar value has exactly one byte that is not a continuation byte.
  const auto scalars = std::count_if(password.begin(), password.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  });
  return scalars >= 8;
}

base::runtime::Task<base::Result<PreparedVaultKey>> prepare_vault_key_on_pool(
    SessionApp& app, base::SecureBuffer password) {
  // Named, not a temporary of the await: GCC 12 destroys a closure with
  // owning captures twice when it is built inside a co_await expression.
  auto derive = [&app, password = std::move(password)]() mutable {
    // The closure is mutable so that it can clear its own password as soon as the key is derived,
    // without waiting for its destruction.
    auto prepared = prepare_vault_key(password.span(), app.vault.device_keys);
    password.clear();
    return prepared;
  };
  try {
    // Awaited inside the try block so that an exception from the pool is caught here. An ordinary
    // error from prepare_vault_key passes through with its own text.
    co_return co_await app.runtime.run_blocking(std::move(derive));
  } catch (const std::exception&) {
    co_return fail(text::kKeyUnavailable);
  }
}

base::runtime::Task<std::optional<std::string>> forget_device_key_on_pool(SessionApp& app) {
  try {
    // This closure only borrows `app` and owns nothing, so it can be built inside the await.
    co_return co_await app.runtime.run_blocking([&app] { return forget_device_key(app.vault); });
  } catch (const std::exception&) {
    co_return std::string(text::kForgetWarning);
  }
}

base::runtime::Task<std::optional<std::string>> establish_session(
    SessionApp& app, SessionState& state, Session session, std::optional<VaultKey> key,
    std::optional<std::string> bind_warning) {
  std::optional<std::string> warning;
  bool cleared = false;
  {
    auto live = co_await state.lock_live();
    // The generation is taken while `live` is held, so generations are handed out here in the
    // order in which the sessions are installed.
    LiveSession fresh{std::move(session), std::move(key), take_session_generation(), 0, false};
    if (fresh.vault_key) {
      // A failed save does not stop the sign-in: the session is still installed in memory and the
      // caller gets the warning.
      auto saved = write_session_vault(app.vault, fresh);
      warning = saved ? std::move(saved) : std::move(bind_warning);
    } else if (auto removed = clear_session_vault(app.vault); !removed) {
      warning = std::move(removed).error();
    } else {
      // The device key is forgotten only after the vault has been removed; if the removal failed,
      // the key is left in place.
      cleared = true;
    }
    *live = std::move(fresh);  // the replaced session is wiped; its refresh token is not revoked
  }
  // The lock is released by now, so the pool work does not hold up other users of `live`. The
  // assignment above has also dropped the replaced session's vault key, whose hold could keep the
  // device key from going.
  if (cleared) {
    warning = co_await forget_device_key_on_pool(app);
  }
  co_return warning;
}

base::runtime::Task<base::Result<std::optional<std::string>>> pair_register(
    SessionApp& app, SessionState& state, std::string base_text, base::SecureBuffer code_text,
    base::SecureBuffer password, bool remember) {
  // Both inputs are normalised before either result is checked, so that the raw code is cleared on
  // every path. If both are wrong, the address is reported.
  auto base = normalize_server_base(base_text);
  auto code = normalize_connection_code(code_text.view());
  code_text.clear();
  if (!base) {
    co_return base::unexpected(std::move(base).error());
  }
  if (!code) {
    co_return base::unexpected(std::move(code).error());
  }
  std::optional<PreparedVaultKey> prepared;
  if (remember) {
    if (!check_device_password(password.view())) {
      co_return fail(text::kShortDevicePassword);  // the password is wiped when it goes
    }
    // Derived before the server is asked, so that a local failure ends the pairing while the
    // connection code is still unsent.
    auto key = co_await prepare_vault_key_on_pool(app, std::move(password));
    if (!key) {
      co_return base::unexpected(std::move(key).error());
    }
    prepared = std::move(key).value();
  } else {
    password.clear();  // not used without a vault
  }

  auto body = auth_request_body({{"grant_type", "pos_connection_code"}, {"code", code->view()}});
  // The request body now holds the code, so this copy is not kept during the network wait.
  code->clear();
  if (!body) {
    co_return base::unexpected(std::move(body).error());
  }
  auto sent = co_await request_tokens(app, *base, *body);
  body->clear();
  if (!sent) {
    co_return base::unexpected(std::move(sent).error());
  }
  // Two layers are told apart here: an error carries its own sentence, while an empty optional
  // means that no answer came.
  if (!sent->has_value()) {
    co_return fail(text::kPairNoAnswer);
  }
  const RawAnswer& answer = **sent;
  if (answer.status == 200) {
    // `*base` and `answer` are passed by reference and stay in this frame until the installation
    // has finished.
    co_return co_await install_granted(app, state, *base, answer, std::move(prepared));
  }
  // Looked at before the status, so a 429 answer that carries this error code is still reported as
  // an invalid code.
  if (api_error_code(answer.body.span()) == "invalid_connection_code") {
    co_return fail(text::kInvalidConnectionCode);
  }
  if (answer.status == 429) {
    co_return fail(text::kTooManyAttempts);
  }
  co_return fail(text::kPairFailed);
}

base::runtime::Task<base::Result<std::optional<std::string>>> sign_in(
    SessionApp& app, SessionState& state, std::string base_text, std::string client_id,
    std::string email, base::SecureBuffer password,
    std::optional<base::SecureBuffer> device_password) {
  auto base = normalize_server_base(base_text);
  if (!base) {
    co_return base::unexpected(std::move(base).error());
  }
  std::optional<PreparedVaultKey> prepared;
  // An empty device password counts as none. The sign-in then goes on without a vault key, and
  // installing the session removes a vault saved earlier.
  if (device_password && !device_password->empty()) {
    if (!check_device_password(device_password->view())) {
      co_return fail(text::kShortDevicePassword);
    }
    auto key = co_await prepare_vault_key_on_pool(app, std::move(*device_password));
    if (!key) {
      co_return base::unexpected(std::move(key).error());
    }
    prepared = std::move(key).value();
  }
  // Drops the buffer here, so that it does not stay in the coroutine frame during the network
  // wait.
  device_password.reset();

  auto body = auth_request_body({{"grant_type", "password"},
                                 {"client_id", client_id},
                                 {"email", email},
                                 {"password", password.view()}});
  // Cleared before the result is checked, so that a failed encoding takes the same path for the
  // password.
  password.clear();
  if (!body) {
    co_return base::unexpected(std::move(body).error());
  }
  auto sent = co_await request_tokens(app, *base, *body);
  body->clear();
  if (!sent) {
    co_return base::unexpected(std::move(sent).error());
  }
  if (!sent->has_value()) {
    co_return fail(text::kSignInNoAnswer);
  }
  const RawAnswer& answer = **sent;
  if (answer.status == 200) {
    co_return co_await install_granted(app, state, *base, answer, std::move(prepared));
  }
  // Apart from 200 and 429, every status gives the general sentence; a 401, for example, ends as
  // kSignInFailed.
  if (answer.status == 429) {
    co_return fail(text::kTooManyAttempts);
  }
  co_return fail(text::kSignInFailed);
}

base::runtime::Task<base::Result<SessionStart>> unlock_session(SessionApp& app, SessionState& state,
                                                               base::SecureBuffer password) {
  auto path = session_vault_path(app.vault);
  if (!path) {
    co_return base::unexpected(std::move(path).error());
  }
  // A missing file is answered here, before the costly opening is handed to the pool.
  auto file = read_vault_file(*path);
  if (!file) {
    co_return base::unexpected(std::move(file).error());
  }

  // Borrows `file` from this frame, which stays alive while the coroutine waits for the pool, and
  // owns the password so that it can clear it after use.
  auto open = [&app, &file, password = std::move(password)]() mutable {  // named: see above
    auto result = open_session_vault(*file, password.span(), app.vault.device_keys);
    password.clear();
    return result;
  };
  // Starts as an error because the result needs a value before the try block, from which the await
  // assigns it.
  base::Result<OpenedVault> opened = fail(text::kVaultUnavailable);
  try {
    opened = co_await app.runtime.run_blocking(std::move(open));
  } catch (const std::exception&) {
    opened = fail(text::kVaultUnavailable);
  }
  if (!opened) {
    co_return base::unexpected(std::move(opened).error());
  }
  // The saved address goes through the same checks as a typed one. If it fails, the session
  // already live is not replaced.
  auto base = normalize_server_base(opened->session.base);
  if (!base) {
    co_return base::unexpected(std::move(base).error());  // the opened vault is wiped when it goes
  }

  // The opening's warning is moved out first, before the session and the key are moved from the
  // same object.
  SessionStart start{std::move(base).value(), std::move(opened->warning)};
  {
    auto live = co_await state.lock_live();
    LiveSession fresh{std::move(opened->session), std::move(opened->key), take_session_generation(),
                      0, false};
    std::optional<std::string> saved;
    // The vault is written again only when the opening asked for it. A failed write becomes a
    // warning, and the unlock still succeeds.
    if (opened->migrate) {
      saved = write_session_vault(app.vault, fresh);
    }
    // A warning from the opening takes precedence; the save's warning is reported only when there
    // was none.
    if (!start.warning) {
      start.warning = std::move(saved);
    }
    *live = std::move(fresh);
  }
  co_return start;
}

base::runtime::Task<base::Result<void>> sign_out(SessionApp& app, SessionState& state) {
  std::optional<LiveSession> taken;
  {
    auto live = co_await state.lock_live();
    // Moves the session into this frame and leaves `live` empty in one step, still under the lock.
    taken = std::exchange(*live, std::nullopt);
    // Removed under the same hold, so that a session installed meanwhile
    // cannot have its fresh vault deleted by this sign-out.
    if (auto removed = clear_session_vault(app.vault); !removed) {
      // The live session is already gone at this point, but the sign-out ends here: the device key
      // is not forgotten and no revoke is sent.
      co_return base::unexpected(std::move(removed).error());
    }
  }
  if (taken) {
    taken->vault_key.reset();  // its hold would keep the device key from going
  }
  (void)co_await forget_device_key_on_pool(app);
  // With no live session, as before an unlock, the vault and the device key have still been
  // removed, but there is no refresh token to revoke.
  if (!taken) {
    co_return base::Result<void>{};
  }

  auto body = auth_request_body({{"refresh_token", taken->session.refresh_token.view()}});
  // Copied out because the session it belongs to is dropped on the next line.
  const std::string base = taken->session.base;
  // The body already holds the refresh token, so the session with both tokens is let go before the
  // network wait.
  taken.reset();
  // If the body could not be built, the revoke is skipped and the sign-out still succeeds.
  if (body) {
    auto revoked = co_await send_auth_request(app.runtime, base, "/auth/revoke", body->span());
    (void)revoked;  // whatever the outcome: the session is over here
  }
  co_return base::Result<void>{};
}

}  // namespace pos::session
