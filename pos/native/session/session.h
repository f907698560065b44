#pragma once
// The saved POS session: the record that a session vault holds encrypted.
// Its JSON form is compact, with the keys in a fixed order:
//   base, access_token, refresh_token, principal, offline_context,
//   cached_at, last_seen
// and is read with the program's strict JSON reader.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/secure/secure_buffer.h"

namespace pos::session {

struct Session {
  std::string base;                            // HTTPS origin of the server that issued the session
  base::SecureBuffer access_token;             // bearer token of API calls
  base::SecureBuffer refresh_token;            // token of the refresh grant
  std::optional<base::json::Value> principal;  // absent is written as null
  std::optional<base::json::Value> offline_context;  // absent is written as null
  std::uint64_t cached_at = 0;  // Unix seconds when offline_context was cached; 0 = never
  std::uint64_t last_seen = 0;  // the latest Unix second this register has seen
};

// Nesting the reader accepts; the writer refuses a session that would exceed
// it, so that nothing is saved that cannot be read back.
inline constexpr std::size_t kSessionMaxDepth = 128;

// The compact JSON text, in a wiping buffer. Fails when a text is not valid
// UTF-8 or the nesting is too deep.
[[nodiscard]] base::Result<base::SecureBuffer> serialize_session(const Session& session);

// Reading rules: base, access_token and refresh_token are required strings;
// principal and offline_context may be missing or null (both: absent);
// cached_at and last_seen are unsigned 64-bit integers, 0 when missing;
// other keys are ignored; a duplicate key, a wrong type or trailing bytes
// make the record invalid. Token copies made while reading are wiped.
[[nodiscard]] base::Result<Session> parse_session(std::span<const std::uint8_t> json);

}  // namespace pos::session
