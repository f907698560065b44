/*
 * Writes one JSON string literal in a single pass over the text, copying each run of ordinary
 * bytes with one append and putting escapes between the runs.
 */
#include "pos/native/session/json_text.h"

#include <array>
#include <cstddef>

#include "base/text/text.h"

namespace pos::session::detail {

bool append_json_string(base::SecureBuffer& out, std::string_view text) {
  if (!base::text::is_valid_utf8(text)) {
    return false;
  }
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
        // Bytes of multi-byte characters are 0x80 and above and pass here; the cast to unsigned
        // keeps them from turning negative where char is signed.
        if (c >= 0x20) {
          continue;
        }
        unicode[4] = base::text::hex_digit(c >> 4U);
        unicode[5] = base::text::hex_digit(c);
        escape = std::string_view(unicode.data(), unicode.size());
    }
    flush_plain(i);
    out.append(escape);
    plain_from = i + 1;
  }
  // The text after the last escape, or all of it when nothing was escaped.
  flush_plain(text.size());
  out.append(std::string_view("\""));
  return true;
}

}  // namespace pos::session::detail
