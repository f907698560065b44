#include "base/url/internal/encoding.h"

namespace base::url::internal {
namespace {

constexpr std::array<ByteTable, 8> kTables = {
    make_encode_table(EncodeSet::kC0Control), make_encode_table(EncodeSet::kFragment),
    make_encode_table(EncodeSet::kQuery),     make_encode_table(EncodeSet::kSpecialQuery),
    make_encode_table(EncodeSet::kPath),      make_encode_table(EncodeSet::kUserinfo),
    make_encode_table(EncodeSet::kComponent), make_encode_table(EncodeSet::kFormUrlencoded),
};

constexpr char kHexUpper[] = "0123456789ABCDEF";

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The UTF-8 decoder of the Encoding Standard, one byte at a time. Calls
// `emit(cp)` per scalar value and `emit(U+FFFD)` per error; returns false
// on the first error when `stop_at_error` is set.
template <class Emit>
bool decode_utf8(std::string_view input, bool stop_at_error, Emit emit) {
  char32_t cp = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < input.size();) {
    const unsigned b = static_cast<unsigned char>(input[i]);
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        emit(static_cast<char32_t>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        if (stop_at_error) return false;
        emit(U'\uFFFD');
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte is not consumed: it starts the next sequence.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      if (stop_at_error) return false;
      emit(U'\uFFFD');
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      emit(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) {
    if (stop_at_error) return false;
    emit(U'\uFFFD');
  }
  return true;
}

}  // namespace

const ByteTable& encode_table(EncodeSet set) { return kTables[static_cast<std::size_t>(set)]; }

void append_percent_encoded(std::string& out, std::string_view input, const ByteTable& set) {
  std::size_t run = 0;  // start of the bytes that need no escape
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (!set[b]) continue;
    out.append(input.substr(run, i - run));
    const char escape[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 0x0F]};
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

bool is_valid_utf8(std::string_view input) {
  return decode_utf8(input, true, [](char32_t) {});
}

std::string repair_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  decode_utf8(input, false, [&out](char32_t cp) { append_code_point(out, cp); });
  return out;
}

}  // namespace base::url::internal
