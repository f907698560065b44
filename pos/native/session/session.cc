/*
 * Turns a Session into compact JSON text and back, with both directions held to the same nesting
 * limit. The writer adds the fields piece by piece to a wiping buffer and carries one success flag
 * to the end, so a single failed field turns the whole result into an error. The reader parses the
 * bytes into a tree, fills the fields from it, wipes the tree's strings and only then looks at
 * whether the record was valid. Tokens pass through WipedString on their way into their
 * SecureBuffer.
 */
#include "pos/native/session/session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "pos/native/session/json_text.h"

namespace pos::session {
namespace {

using detail::append_json_string;

void append_uint(base::SecureBuffer& out, std::uint64_t value) {
  std::array<char, 24> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  (void)error;  // 24 characters always hold a 64-bit number
  // to_chars writes no terminator, so the length comes from the end pointer: 0 gives the one
  // character "0".
  out.append(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

// Counts container levels by recursion: a number or string is 0, an empty array 1, and [[1]] is 2.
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

// Writes an absent value as null. nlohmann refuses (throws) on invalid UTF-8
// under the strict handler; the text copy is wiped after it has been appended.
bool append_json_value(base::SecureBuffer& out, const std::optional<base::json::Value>& value) {
  if (!value.has_value() || value->is_null()) {
    out.append(std::string_view("null"));
    return true;
  }
  // The session object adds one level around the value.
  if (depth_of(*value) + 1 > kSessionMaxDepth) {
    // With the limit at 128, a value 127 levels deep passes (127 + 1 = 128) and one 128 levels
    // deep is refused.
    return false;
  }
  try {
    std::string text = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    out.append(text);
    base::secure_wipe(text.data(), text.size());
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return true;
}

// Overwrites every string inside `value`: the parsed tree held token copies.
void wipe_strings(base::json::Value& value) {
  if (value.is_string()) {
    // Taken by reference, because wiping a copy would leave the tree's own characters in memory.
    auto& text = value.get_ref<std::string&>();
    base::secure_wipe(text.data(), text.size());
  } else if (value.is_structured()) {
    for (auto& child : value) {
      wipe_strings(child);
    }
  }
}

// Holds a token while it has to be a plain std::string, which does not clear its memory itself.
// The destructor wipes it on early returns too; copies and moves are deleted so that the text
// stays in this one object.
class WipedString {
 public:
  WipedString() = default;
  ~WipedString() { base::secure_wipe(text.data(), text.size()); }
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  WipedString(WipedString&&) = delete;
  WipedString& operator=(WipedString&&) = delete;
  std::string text;
};

std::optional<base::json::Value> absent_if_null(std::optional<base::json::Value> value) {
  if (value.has_value() && value->is_null()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

base::Result<base::SecureBuffer> serialize_session(const Session& session) {
  base::SecureBuffer out;
  bool ok = true;
  out.append(std::string_view("{\"base\":"));
  // After the first failure the short circuit skips the remaining text and value writers, while
  // the fixed pieces are still appended. The buffer is then not valid JSON and must not leave this
  // function.
  ok = ok && append_json_string(out, session.base);
  out.append(std::string_view(",\"access_token\":"));
  ok = ok && append_json_string(out, session.access_token.view());
  out.append(std::string_view(",\"refresh_token\":"));
  ok = ok && append_json_string(out, session.refresh_token.view());
  out.append(std::string_view(",\"principal\":"));
  ok = ok && append_json_value(out, session.principal);
  out.append(std::string_view(",\"offline_context\":"));
  ok = ok && append_json_value(out, session.offline_context);
  out.append(std::string_view(",\"cached_at\":"));
  append_uint(out, session.cached_at);
  out.append(std::string_view(",\"last_seen\":"));
  append_uint(out, session.last_seen);
  out.append(std::string_view("}"));
  if (!ok) {
    return base::unexpected(std::string("Vault encoding failed"));
  }
  return out;
}

base::Result<Session> parse_session(std::span<const std::uint8_t> json) {
  std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  auto parsed = base::json::parse_strict(text, {.max_depth = kSessionMaxDepth});
  if (!parsed) {
    return base::unexpected(std::move(parsed).error());
  }
  base::json::Value& tree = *parsed;

  Session session;
  WipedString access;
  WipedString refresh;
  base::json::RecordReader reader(tree, base::json::UnknownFields::kSkip);
  reader.required("base", session.base);
  reader.required("access_token", access.text);
  reader.required("refresh_token", refresh.text);
  reader.optional("principal", session.principal);
  reader.optional("offline_context", session.offline_context);
  reader.optional("cached_at", session.cached_at, 0);
  reader.optional("last_seen", session.last_seen, 0);
  auto done = reader.finish();
  // Wiped before the outcome is checked, so that a rejected record has its strings overwritten as
  // well.
  wipe_strings(tree);
  if (!done) {
    return base::unexpected(std::move(done).error());
  }

  session.access_token = base::SecureBuffer(std::string_view(access.text));
  session.refresh_token = base::SecureBuffer(std::string_view(refresh.text));
  // A key holding null and a missing key end up in the same state, so has_value() alone tells
  // whether there is a value.
  session.principal = absent_if_null(std::move(session.principal));
  session.offline_context = absent_if_null(std::move(session.offline_context));
  return session;
}

}  // namespace pos::session
