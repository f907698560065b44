/*
 * Escapes and unescapes bytes for the URL code through 256-entry lookup tables, built at compile
 * time and picked by encode set. Escaping and unescaping both append to the caller's string, so a
 * URL can be written piece by piece.
 */
#include "base/url/internal/encoding.h"

namespace base::url::internal {
namespace {

// The order must match the EncodeSet enumerators, because encode_table() indexes by their numeric
// value.
constexpr std::array<ByteTable, 8> kTables = {
    make_encode_table(EncodeSet::kC0Control), make_encode_table(EncodeSet::kFragment),
    make_encode_table(EncodeSet::kQuery),     make_encode_table(EncodeSet::kSpecialQuery),
    make_encode_table(EncodeSet::kPath),      make_encode_table(EncodeSet::kUserinfo),
    make_encode_table(EncodeSet::kComponent), make_encode_table(EncodeSet::kFormUrlencoded),
};

}  // namespace

const ByteTable& encode_table(EncodeSet set) { return kTables[static_cast<std::size_t>(set)]; }

void append_percent_encoded(std::string& out, std::string_view input, const ByteTable& set) {
  std::size_t run = 0;  // start of the bytes that need no escape
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    // Bytes that need no escape are only passed over here; one append copies the whole run when an
    // escape or the end comes.
    if (!set[b]) continue;
    out.append(input.substr(run, i - run));
    const char escape[3] = {'%', base::text::hex_digit(b >> 4U, base::text::HexCase::kUpper),
                            base::text::hex_digit(b, base::text::HexCase::kUpper)};
    out.append(escape, 3);
    run = i + 1;
  }
  out.append(input.substr(run));
}

void append_percent_decoded(std::string& out, std::string_view input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      // Skips the two digits, so decoded output is not decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out += c;
    }
  }
}

bool is_ascii(std::string_view input) {
  for (char c : input) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace base::url::internal
