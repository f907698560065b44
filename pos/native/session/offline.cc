/*
 * Keeps a context for offline work in the live session and hands it back while it is still valid.
 * Storing checks the context's shape and its tenant against the principal, then stamps it with the
 * vault clock; handing back compares the stamps with that clock before it builds a reply. Both
 * work on the Session inside the guard from lock_live and save it with write_session_vault under
 * that guard.
 */
#include "pos/native/session/offline.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "pos/native/session/api_proxy.h"

namespace pos::session {
namespace {

base::Unexpected<std::string> fail(std::string_view text) {
  return base::unexpected(std::string(text));
}

// Scalars count 0 and an empty object or array 1, so {"a":[1]} has depth 2.
std::size_t depth_of(const base::json::Value& value) {
  if (!value.is_structured()) {
    return 0;
  }
  std::size_t deepest = 0;
  for (const auto& child : value) {
    deepest = std::max(deepest, depth_of(child));
  }
  return deepest + 1;
}

// The member `key` of an object; null for a missing key or a non-object.
const base::json::Value& member_or_null(const base::json::Value& value, std::string_view key) {
  // Static because callers get a reference that must outlive this call; a null result can be
  // passed straight back in to walk two levels.
  static const base::json::Value kNull;
  if (!value.is_object()) {
    return kNull;
  }
  auto found = value.find(key);
  return found == value.end() ? kNull : *found;
}

// Step 1 of caching, before any lock: an object the vault can save.
base::Result<void> check_context_shape(const base::json::Value& context) {
  // The saved session adds one level around the context.
  if (!context.is_object() || depth_of(context) + 1 > kSessionMaxDepth) {
    return fail(text::kContextInvalidOrTooLarge);
  }
  std::size_t size = 0;
  try {
    size = context.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict).size();
  } catch (const std::exception&) {
    return fail(text::kContextUnwritable);
  }
  if (size > kMaxOfflineContextBytes) {
    return fail(text::kContextInvalidOrTooLarge);
  }
  return {};
}

bool belongs_to_principal(const base::json::Value& context, const base::json::Value& principal) {
  const auto& kind = member_or_null(principal, "kind");
  if (!kind.is_string() || kind.get_ref<const std::string&>() != kOfflinePrincipalKind) {
    return false;
  }
  const auto& tenant_id = member_or_null(member_or_null(context, "tenant"), "id");
  // Without the null test, a context and a principal that both lack a tenant id would compare
  // equal.
  return !tenant_id.is_null() &&
         tenant_id == member_or_null(member_or_null(principal, "tenant"), "id");
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Tested by subtraction, since a + b could already have wrapped.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t milliseconds_of(std::uint64_t seconds) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max() / 1000;
  return seconds > kLargest ? std::numeric_limits<std::uint64_t>::max() : seconds * 1000;
}

}  // namespace

base::runtime::Task<base::Result<std::optional<std::string>>> store_offline_context(
    SessionApp& app, SessionState& state, const base::json::Value& context) {
  if (auto shaped = check_context_shape(context); !shaped) {
    co_return base::unexpected(std::move(shaped).error());
  }
  auto live = co_await state.lock_live();
  if (!*live) {
    co_return fail(text::kSignInFirst);
  }
  Session& session = (*live)->session;
  if (!session.principal) {
    co_return fail(text::kVerifyOnline);
  }
  if (!belongs_to_principal(context, *session.principal)) {
    co_return fail(text::kContextMismatch);
  }
  auto now = app.vault.now();
  if (!now) {
    co_return fail(text::kClockUnavailable);
  }
  // Every refusal comes before this line, so a refused call leaves the earlier context and stamps
  // as they were.
  session.offline_context = context;
  session.cached_at = *now;
  session.last_seen = *now;  // also when it was later: caching resets the ratchet
  co_return write_session_vault(app.vault, **live);
}

base::runtime::Task<base::Result<base::json::Value>> hand_back_offline_context(
    SessionApp& app, SessionState& state) {
  auto live = co_await state.lock_live();
  if (!*live) {
    co_return fail(text::kUnlockFirst);
  }
  Session& session = (*live)->session;
  auto now = app.vault.now();
  if (!now) {
    co_return fail(text::kClockUnavailable);
  }
  if (!session.offline_context || !session.offline_context->is_object()) {
    co_return fail(text::kPrepareOnline);
  }
  // With last_seen at 10000 and no later stamp, a clock of 9700 still passes (9700 + 300 is not
  // below 10000) and 9699 is refused.
  if (saturating_add(*now, kClockToleranceSeconds) <
      std::max(session.cached_at, session.last_seen)) {
    co_return fail(text::kClockBehind);
  }
  // A clock behind the stamp but within the tolerance counts as age 0; the unsigned subtraction
  // would wrap to a huge age.
  const std::uint64_t age = *now > session.cached_at ? *now - session.cached_at : 0;
  // A zero stamp is refused whatever the age: at a clock of 100 the age test alone would let it
  // through.
  if (session.cached_at == 0 || age > kOfflineWindowSeconds) {
    co_return fail(text::kOfflineExpired);
  }
  if (!session.principal) {
    co_return fail(text::kVerifyOnline);
  }

  // A copy, so that the two members set below do not enter the stored context.
  base::json::Value reply = *session.offline_context;
  reply["principal"] = *session.principal;
  reply["verifiedAt"] = milliseconds_of(session.cached_at);
  // Only ever raised here: a clock slightly behind leaves last_seen alone and needs no save.
  if (session.last_seen < *now) {
    session.last_seen = *now;
    (void)write_session_vault(app.vault, **live);  // a failed save only marks the session unsaved
  }
  co_return reply;
}

}  // namespace pos::session
