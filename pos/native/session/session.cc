#include "pos/native/session/session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

namespace pos::session {
namespace {

// How a UTF-8 sequence that starts with `lead` goes on: its length and the
// range its second byte must lie in (the rest lie in 80..BF). Length 0: `lead`
// cannot start a sequence. The narrowed ranges refuse overlong forms,
// surrogates and anything above U+10FFFF.
struct Utf8Sequence {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
};

Utf8Sequence sequence_after(unsigned char lead) {
  if (lead < 0x80) {
    return {1, 0, 0};
  }
  if (lead >= 0xc2 && lead <= 0xdf) {
    return {2, 0x80, 0xbf};
  }
  if (lead >= 0xe0 && lead <= 0xef) {
    return {3, lead == 0xe0 ? std::uint8_t{0xa0} : std::uint8_t{0x80},
            lead == 0xed ? std::uint8_t{0x9f} : std::uint8_t{0xbf}};
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    return {4, lead == 0xf0 ? std::uint8_t{0x90} : std::uint8_t{0x80},
            lead == 0xf4 ? std::uint8_t{0x8f} : std::uint8_t{0xbf}};
  }
  return {};
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Sequence sequence = sequence_after(static_cast<unsigned char>(text[i]));
    if (sequence.length == 0 || text.size() - i < sequence.length) {
      return false;
    }
    for (std::size_t k = 1; k < sequence.length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      const unsigned char low = k == 1 ? sequence.low : 0x80;
      const unsigned char high = k == 1 ? sequence.high : 0xbf;
      if (next < low || next > high) {
        return false;
      }
    }
    i += sequence.length;
  }
  return true;
}

// Appends `text` as a JSON string. Everything below U+0020 is escaped; other
// characters are written as they are.
bool append_json_string(base::SecureBuffer& out, std::string_view text) {
  if (!is_utf8(text)) {
    return false;
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  out.append(std::string_view("\""));
  std::size_t plain_from = 0;
  auto flush_plain = [&](std::size_t until) {
    if (until > plain_from) {
      out.append(text.substr(plain_from, until - plain_from));
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::string_view escape;
    std::array<char, 6> unicode = {'\\', 'u', '0', '0', '0', '0'};
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        if (c >= 0x20) {
          continue;
        }
        unicode[4] = kHex[c >> 4];
        unicode[5] = kHex[c & 0x0f];
        escape = std::string_view(unicode.data(), unicode.size());
    }
    flush_plain(i);
    out.append(escape);
    plain_from = i + 1;
  }
  flush_plain(text.size());
  out.append(std::string_view("\""));
  return true;
}

void append_uint(base::SecureBuffer& out, std::uint64_t value) {
  std::array<char, 24> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  (void)error;  // 24 characters always hold a 64-bit number
  out.append(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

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
    auto& text = value.get_ref<std::string&>();
    base::secure_wipe(text.data(), text.size());
  } else if (value.is_structured()) {
    for (auto& child : value) {
      wipe_strings(child);
    }
  }
}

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
  wipe_strings(tree);
  if (!done) {
    return base::unexpected(std::move(done).error());
  }

  session.access_token = base::SecureBuffer(std::string_view(access.text));
  session.refresh_token = base::SecureBuffer(std::string_view(refresh.text));
  session.principal = absent_if_null(std::move(session.principal));
  session.offline_context = absent_if_null(std::move(session.offline_context));
  return session;
}

}  // namespace pos::session
