#pragma once
// Pairing, sign-in, unlock and sign-out: the work behind the four session
// commands (session_commands.h), and the checks they make of their input.
//
// A new session is installed, and the vault written or removed for it, under
// one hold of `live`: a save of the session being replaced (the API proxy
// saves under `live`) can then never land after the new session's save and
// overwrite it. Argon2id, vault opening and the device-key removal run on the
// blocking pool with no lock held; the vault save and removal run on the task.

#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "base/secure/secure_buffer.h"
#include "pos/native/session/session_state.h"
#include "pos/native/session/vault.h"

namespace pos::session {

namespace text {
inline constexpr std::string_view kInvalidServerAddress = "Invalid server address";
inline constexpr std::string_view kOriginOnly = "Use a server origin without credentials or a path";
inline constexpr std::string_view kHttpsRequired =
    "HTTPS is required; HTTP local servers are allowed only in development builds";
inline constexpr std::string_view kOlderCode =
    "This is an older 8-digit code. Get a new code from the app.";
inline constexpr std::string_view kEnterCode = "Enter the 12-digit cashier connection code";
inline constexpr std::string_view kShortDevicePassword =
    "Choose a device unlock password with at least 8 characters";
inline constexpr std::string_view kPairNoAnswer =
    "Connection failed. Check the server address and network. If it keeps failing, get a new "
    "code.";
inline constexpr std::string_view kSignInNoAnswer =
    "Connection failed. Check the server address and network.";
inline constexpr std::string_view kInvalidConnectionCode =
    "INVALID_CONNECTION_CODE: This connection code is invalid, expired or already used. Get a "
    "new code from the app.";
inline constexpr std::string_view kTooManyAttempts =
    "Too many attempts. Wait a minute, then try again.";
inline constexpr std::string_view kPairFailed =
    "Connection failed. Get a new cashier connection code from the app and check API access.";
inline constexpr std::string_view kSignInFailed =
    "Sign-in failed. Check your account, application ID and API access.";
inline constexpr std::string_view kNoSavedSession = "No saved session. Sign in first.";
}  // namespace text

// The server origin: an absolute https URL with no credentials, query,
// fragment or path beyond "/", answered as "https://host[:port]" (ASCII host,
// no default port, no trailing slash). There is no exception for http.
[[nodiscard]] base::Result<std::string> normalize_server_base(std::string_view text);

// Spaces and hyphens removed; exactly 12 ASCII digits, else the sentence for
// an older 8-digit code or for any other text.
[[nodiscard]] base::Result<base::SecureBuffer> normalize_connection_code(std::string_view text);

// At least 8 Unicode scalar values.
[[nodiscard]] bool check_device_password(std::string_view password);

// prepare_vault_key on the blocking pool; the password is wiped.
[[nodiscard]] base::runtime::Task<base::Result<PreparedVaultKey>> prepare_vault_key_on_pool(
    SessionApp& app, base::SecureBuffer password);

// forget_device_key on the blocking pool; its warning, or the forgetting
// warning when the task itself fails.
[[nodiscard]] base::runtime::Task<std::optional<std::string>> forget_device_key_on_pool(
    SessionApp& app);

// Installs a new session (a new generation, token_version 0). With a key the
// vault is written, else removed and the device key forgotten. Answers the
// warning to report: the save's, else the binding's; without a key the
// removal's error text, else the forgetting warning.
[[nodiscard]] base::runtime::Task<std::optional<std::string>> establish_session(
    SessionApp& app, SessionState& state, Session session, std::optional<VaultKey> key,
    std::optional<std::string> bind_warning);

// The result of an unlock: the normalised origin and the warning, if any.
struct SessionStart {
  std::string base;
  std::optional<std::string> warning;
};

// Each answers a warning (or none) on success, else the English sentence.
// Secrets are taken by value and wiped on every path.
[[nodiscard]] base::runtime::Task<base::Result<std::optional<std::string>>> pair_register(
    SessionApp& app, SessionState& state, std::string base, base::SecureBuffer code,
    base::SecureBuffer password, bool remember);

[[nodiscard]] base::runtime::Task<base::Result<std::optional<std::string>>> sign_in(
    SessionApp& app, SessionState& state, std::string base, std::string client_id,
    std::string email, base::SecureBuffer password,
    std::optional<base::SecureBuffer> device_password);

[[nodiscard]] base::runtime::Task<base::Result<SessionStart>> unlock_session(
    SessionApp& app, SessionState& state, base::SecureBuffer password);

[[nodiscard]] base::runtime::Task<base::Result<void>> sign_out(SessionApp& app,
                                                               SessionState& state);

}  // namespace pos::session
