#include "pos/native/session/json_text.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pos::session::detail {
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

}  // namespace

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

}  // namespace pos::session::detail
