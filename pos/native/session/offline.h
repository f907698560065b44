#pragma once
// Offline authorisation: selling without the server is allowed only on a
// register that a staff member of the same business prepared online within
// the last 12 hours, and only while the device clock is believable.
//
// The context, its stamp (`cached_at`), the clock ratchet (`last_seen`) and
// the principal live in the session, so a remembered session keeps them in
// the encrypted vault. Both operations hold `live` from the moment they take
// it until they have answered, the vault save included. The time comes from
// the vault home's clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "pos/native/session/session_state.h"

namespace pos::session {

inline constexpr std::uint64_t kClockToleranceSeconds = 300;
inline constexpr std::uint64_t kOfflineWindowSeconds = 43200;  // inclusive
inline constexpr std::size_t kMaxOfflineContextBytes = 65536;  // compact JSON
inline constexpr std::string_view kOfflinePrincipalKind = "member";

namespace text {
inline constexpr std::string_view kContextInvalidOrTooLarge =
    "Offline context is invalid or too large";
inline constexpr std::string_view kContextUnwritable = "Invalid offline context";
inline constexpr std::string_view kVerifyOnline = "Verify your account online first";
inline constexpr std::string_view kContextMismatch =
    "Offline context does not match the signed-in business";
inline constexpr std::string_view kUnlockFirst = "Unlock your saved session first";
inline constexpr std::string_view kPrepareOnline =
    "Prepare this register online before working offline";
inline constexpr std::string_view kClockBehind =
    "This device's clock is earlier than when it was last used. Correct the date and time, then "
    "reconnect.";
inline constexpr std::string_view kOfflineExpired =
    "Offline authorization has expired. Reconnect and sign in.";
}  // namespace text

// Checks that `context` (a JSON object of at most 64 KiB compact, nested no
// deeper than the vault can save) belongs to the signed-in member's business,
// stamps it with the current time and keeps it in the session. Answers the
// save's warning, if any; the context stays in memory when the save fails.
[[nodiscard]] base::runtime::Task<base::Result<std::optional<std::string>>> store_offline_context(
    SessionApp& app, SessionState& state, const base::json::Value& context);

// The stored context with "principal" and "verifiedAt" (cached_at in
// milliseconds) set, while its stamp is at most 12 hours old and the clock has
// not been set back by more than 5 minutes; raises last_seen.
[[nodiscard]] base::runtime::Task<base::Result<base::json::Value>> hand_back_offline_context(
    SessionApp& app, SessionState& state);

}  // namespace pos::session
