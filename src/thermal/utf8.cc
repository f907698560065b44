/*
 * Decodes UTF-8 one code point at a time; with_replacements walks a text through next_code_point,
 * copying what decodes and substituting what does not.
 */
#include "src/thermal/utf8.h"

namespace thermal::utf8 {

// The caller must keep `i` below text.size(), as the lead byte is read unchecked.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1FU, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0FU, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07U, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3FU);
  }
  // The bytes C0 AF decode to 0x2F, below the two-byte minimum 0x80, so this overlong form is
  // refused.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += length;
  return cp;
}

std::string with_replacements(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (next_code_point(text, i)) {
      out.append(text.substr(start, i - start));
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD
      // Steps one byte only, so a text ending in a cut-off E2 82 yields two U+FFFD.
      ++i;
    }
  }
  return out;
}

}  // namespace thermal::utf8
