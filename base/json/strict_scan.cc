#include "base/json/strict_scan.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "base/text/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base::json::detail {
namespace {

using Byte = unsigned char;

// Bytes that stand for themselves inside a string: printable ASCII but the
// quote and the backslash. Control characters must be escaped; bytes from
// 0x80 start a UTF-8 sequence.
constexpr std::array<bool, 256> kPlainInString = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 0x80; ++c) {
    plain[c] = c != '"' && c != '\\';
  }
  return plain;
}();

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether some byte of `word` is below `n` (n at most 0x80), or equal to `c`.
constexpr std::uint64_t has_byte_below(std::uint64_t word, std::uint64_t n) {
  return (word - kEachByte * n) & ~word & kHighBits;
}
constexpr std::uint64_t has_byte(std::uint64_t word, std::uint64_t c) {
  return has_byte_below(word ^ (kEachByte * c), 1);
}

// Whether all eight bytes at `at` stand for themselves: a run's bytes are
// read eight a step where sixteen are not at hand.
bool eight_plain_bytes(const Byte* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return ((word & kHighBits) | has_byte_below(word, 0x20) | has_byte(word, '"') |
          has_byte(word, '\\')) == 0;
}

#if defined(__SSE2__)
// The first of sixteen bytes at `at` that does not stand for itself, or
// nullptr when all do. As signed bytes, those from 0x80 are negative: one
// comparison finds them with the control characters.
const Byte* first_special_of_sixteen(const Byte* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i special =
      _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                   _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
  return mask == 0 ? nullptr : at + std::countr_zero(mask);
}
#endif

// Kept in its caller (as is string_rest): a call for each of the thousands of
// short strings of an answer cost about a sixth of the whole scan.
[[gnu::always_inline]] inline const Byte* plain_run(const Byte* at, const Byte* end) {
  // Most strings of an answer are short: sixteen bytes a step find the end
  // of one at once, where eight a step would fall back to single bytes.
#if defined(__SSE2__)
  while (end - at >= 16) {
    if (const Byte* special = first_special_of_sixteen(at)) return special;
    at += 16;
  }
#endif
  while (end - at >= 8 && eight_plain_bytes(at)) at += 8;
  while (at < end && kPlainInString[*at]) ++at;
  return at;
}

bool is_digit(Byte c) { return c >= '0' && c <= '9'; }

int hex_value(Byte c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Four hex digits at `at` (known to be there and valid).
int hex4(const Byte* at) {
  return (hex_value(at[0]) << 12) | (hex_value(at[1]) << 8) | (hex_value(at[2]) << 4) |
         hex_value(at[3]);
}

// The text of a string whose escapes were already checked, escapes resolved
// as the reader resolves them (\u to UTF-8, a surrogate pair to one code
// point).
void decode_checked(const Byte* at, const Byte* end, std::string& out) {
  out.clear();
  while (at < end) {
    if (*at != '\\') {
      out.push_back(static_cast<char>(*at++));
      continue;
    }
    const Byte kind = at[1];
    at += 2;
    switch (kind) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        std::uint32_t code_point = static_cast<std::uint32_t>(hex4(at));
        at += 4;
        if (is_high_surrogate(static_cast<int>(code_point))) {
          const auto low = static_cast<std::uint32_t>(hex4(at + 2));
          at += 6;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        base::text::append_utf8(out, static_cast<char32_t>(code_point));
        break;
      }
      default:  // " \ /
        out.push_back(static_cast<char>(kind));
        break;
    }
  }
}

// The keys of every open object, to find a second one of the same text. Keys
// without escapes are views into the document; decoded ones are kept here (a
// deque: its elements do not move as it grows). Small objects are searched
// in place; a large one gets a hash set.
class OpenKeys {
 public:
  void open() { objects_.push_back({keys_.size(), decoded_.size(), nullptr}); }

  void close() {
    const Object& object = objects_.back();
    keys_.resize(object.first_key);
    decoded_.resize(object.first_decoded);
    objects_.pop_back();
  }

  // False when the innermost open object has the key already.
  bool add(std::string_view key, bool needs_copy) {
    Object& object = objects_.back();
    if (object.large) {
      return object.large->insert(stable(key, needs_copy)).second;
    }
    for (std::size_t i = object.first_key; i < keys_.size(); ++i) {
      if (same(keys_[i], key)) {
        return false;
      }
    }
    keys_.push_back(stable(key, needs_copy));
    if (keys_.size() - object.first_key > kSearchedInPlace) {
      object.large = std::make_unique<std::unordered_set<std::string_view>>(
          keys_.begin() + static_cast<std::ptrdiff_t>(object.first_key), keys_.end());
    }
    return true;
  }

 private:
  static constexpr std::size_t kSearchedInPlace = 32;

  struct Object {
    std::size_t first_key;
    std::size_t first_decoded;
    std::unique_ptr<std::unordered_set<std::string_view>> large;
  };

  // Most keys of one object differ in length or first byte: those are told
  // apart without a call to memcmp.
  static bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
  }

  std::string_view stable(std::string_view key, bool needs_copy) {
    return needs_copy ? std::string_view(decoded_.emplace_back(key)) : key;
  }

  std::vector<Object> objects_;
  std::vector<std::string_view> keys_;
  std::deque<std::string> decoded_;
};

class Scanner {
  enum class Next { kValue, kKey, kAfterValue };

 public:
  Scanner(std::string_view text, std::size_t max_depth)
      : at_(reinterpret_cast<const Byte*>(text.data())),
        end_(at_ + text.size()),
        max_depth_(max_depth) {}

  // The whole document: one value between optional white space. A byte-order
  // mark or a NUL byte fails as any other byte that starts no token.
  bool document() {
    Next next = Next::kValue;
    skip_space();
    for (;;) {
      switch (next) {
        case Next::kValue:
          if (!value_or_open(next)) return false;
          break;
        case Next::kKey:
          if (!key()) return false;
          skip_space();
          if (!take(':')) return false;
          skip_space();
          next = Next::kValue;
          break;
        case Next::kAfterValue:
          skip_space();
          if (open_.empty()) return at_ == end_;
          if (take(',')) {
            skip_space();
            next = open_.back() == '{' ? Next::kKey : Next::kValue;
          } else if (!take(open_.back() == '{' ? '}' : ']')) {
            return false;
          } else {
            leave();
          }
          break;
      }
    }
  }

 private:
  // A scalar, or the opening of a container; says what comes next.
  bool value_or_open(Next& next) {
    if (at_ == end_) return false;
    next = Next::kAfterValue;
    switch (*at_) {
      case '{':
      case '[': {
        const char kind = static_cast<char>(*at_++);
        if (!enter(kind)) return false;
        skip_space();
        if (take(kind == '{' ? '}' : ']')) {
          leave();
        } else {
          next = kind == '{' ? Next::kKey : Next::kValue;
        }
        return true;
      }
      case '"': {
        ++at_;
        bool escaped = false;
        return string_rest(escaped);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  void skip_space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool take(Byte c) {
    if (at_ < end_ && *at_ == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(at_), word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool enter(char kind) {
    if (open_.size() >= max_depth_) return false;
    open_.push_back(kind);
    if (kind == '{') keys_.open();
    return true;
  }

  void leave() {
    if (open_.back() == '{') keys_.close();
    open_.pop_back();
  }

  bool key() {
    if (!take('"')) return false;
    const Byte* start = at_;
    bool escaped = false;
    if (!string_rest(escaped)) return false;
    const Byte* stop = at_ - 1;  // the closing quote
    if (!escaped) {
      return keys_.add(std::string_view(reinterpret_cast<const char*>(start),
                                        static_cast<std::size_t>(stop - start)),
                       /*needs_copy=*/false);
    }
    decode_checked(start, stop, scratch_);
    return keys_.add(scratch_, /*needs_copy=*/true);
  }

  // A string after its opening quote, through the closing one.
  [[gnu::always_inline]] bool string_rest(bool& escaped) {
    for (;;) {
      at_ = plain_run(at_, end_);
      if (at_ == end_) return false;
      const Byte c = *at_;
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
        escaped = true;
      } else if (c < 0x20 || !utf8_sequence()) {
        return false;
      }
    }
  }

  // One escape; \u must name a code point: a high surrogate only with the
  // low one after it, a low surrogate never alone.
  bool escape() {
    if (end_ - at_ < 2) return false;
    const Byte kind = at_[1];
    at_ += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const int unit = hex_unit();
    if (unit < 0 || is_low_surrogate(unit)) return false;
    if (!is_high_surrogate(unit)) return true;
    if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
    at_ += 2;
    return is_low_surrogate(hex_unit());
  }

  int hex_unit() {
    if (end_ - at_ < 4) return -1;
    for (int i = 0; i < 4; ++i) {
      if (hex_value(at_[i]) < 0) return -1;
    }
    const int unit = hex4(at_);
    at_ += 4;
    return unit;
  }

  // A well-formed UTF-8 sequence of two to four bytes: no overlong form, no
  // surrogate, nothing beyond U+10FFFF.
  bool utf8_sequence() {
    const std::string_view rest(reinterpret_cast<const char*>(at_),
                                static_cast<std::size_t>(end_ - at_));
    std::size_t length = 0;
    if (!base::text::next_code_point(rest, length)) return false;
    at_ += length;
    return true;
  }

  // JSON's number grammar, and a value a double can hold: the reader refuses
  // one that overflows to infinity (an integer too large for 64 bits is read
  // as a double too).
  bool number() {
    const Byte* start = at_;
    take('-');
    if (at_ == end_ || !is_digit(*at_)) return false;
    std::int64_t integer_digits = 0;  // significant ones
    if (*at_ == '0') {
      ++at_;
    } else {
      const Byte* first = at_;
      while (at_ < end_ && is_digit(*at_)) ++at_;
      integer_digits = at_ - first;
    }
    std::int64_t leading_fraction_zeros = -1;  // -1: the fraction is all zeros, or absent
    if (take('.')) {
      const Byte* first = at_;
      while (at_ < end_ && is_digit(*at_)) {
        if (leading_fraction_zeros < 0 && *at_ != '0') leading_fraction_zeros = at_ - first;
        ++at_;
      }
      if (at_ == first) return false;
    }
    std::int64_t exponent = 0;
    if (take('e') || take('E')) {
      const bool negative = take('-');
      if (!negative) take('+');
      const Byte* first = at_;
      while (at_ < end_ && is_digit(*at_)) {
        if (exponent < kExponentCap) exponent = exponent * 10 + (*at_ - '0');
        ++at_;
      }
      if (at_ == first) return false;
      if (negative) exponent = -exponent;
    }
    // The value lies in [10^(m-1), 10^m): finite below 10^308, infinite from
    // 10^309; in between only a conversion tells.
    std::int64_t magnitude = 0;
    if (integer_digits > 0) {
      magnitude = integer_digits + exponent;
    } else if (leading_fraction_zeros >= 0) {
      magnitude = exponent - leading_fraction_zeros;
    } else {
      return true;  // zero
    }
    if (magnitude <= 308) return true;
    if (magnitude >= 310) return false;
    double value = 0;
    const auto* text = reinterpret_cast<const char*>(start);
    const auto converted = std::from_chars(text, reinterpret_cast<const char*>(at_), value);
    return converted.ec == std::errc() && converted.ptr == reinterpret_cast<const char*>(at_);
  }

  static constexpr std::int64_t kExponentCap = 1'000'000'000'000;

  const Byte* at_;
  const Byte* end_;
  std::size_t max_depth_;
  std::string open_;  // '{' or '[' for each open container, innermost last
  OpenKeys keys_;
  std::string scratch_;
};

// Builds the value of a text the scanner accepted: the same walk without its
// checks, each value put where StrictBuilder would put it.
class Builder {
 public:
  explicit Builder(std::string_view text)
      : at_(reinterpret_cast<const Byte*>(text.data())), end_(at_ + text.size()) {}

  nlohmann::json document() {
    nlohmann::json root;
    nlohmann::json* slot = &root;
    for (;;) {
      skip_space();
      if (open_container(*slot)) {
        slot = next_slot();
        continue;
      }
      // Closes every container that ends here; stops at the next slot or the end.
      for (;;) {
        skip_space();
        if (open_.empty()) return root;
        if (*at_ == ',') {
          ++at_;
          slot = next_slot();
          break;
        }
        ++at_;  // its closing bracket
        open_.pop_back();
      }
    }
  }

 private:
  // Puts the value that starts here into `slot`; true when it is a container
  // with members to come (it is then open).
  bool open_container(nlohmann::json& slot) {
    const Byte c = *at_;
    if (c == '{' || c == '[') {
      ++at_;
      slot = c == '{' ? nlohmann::json::object() : nlohmann::json::array();
      skip_space();
      if (*at_ == '}' || *at_ == ']') {
        ++at_;
        return false;
      }
      open_.push_back(&slot);
      return true;
    }
    if (c == '"') {
      slot = string();
    } else if (c == 't') {
      slot = true;
      at_ += 4;
    } else if (c == 'f') {
      slot = false;
      at_ += 5;
    } else if (c == 'n') {
      slot = nullptr;
      at_ += 4;
    } else {
      slot = number();
    }
    return false;
  }

  // Where the next member or element of the innermost open container goes.
  nlohmann::json* next_slot() {
    skip_space();
    nlohmann::json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(nullptr);
      return &parent.back();
    }
    std::string key = string();
    skip_space();
    ++at_;  // the colon
    return &parent.get_ref<nlohmann::json::object_t&>().emplace(std::move(key), nullptr).first->second;
  }

  void skip_space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // The string that starts at its opening quote, decoded.
  std::string string() {
    const Byte* start = ++at_;
    const auto* quote = static_cast<const Byte*>(std::memchr(start, '"', static_cast<std::size_t>(end_ - start)));
    if (std::memchr(start, '\\', static_cast<std::size_t>(quote - start)) == nullptr) {
      at_ = quote + 1;
      return std::string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(quote - start));
    }
    // An escape can hide a quote: walk it escape by escape.
    while (*at_ != '"') at_ += *at_ == '\\' ? 2 : 1;
    std::string text;
    decode_checked(start, at_, text);
    ++at_;
    return text;
  }

  nlohmann::json number() {
    const Byte* start = at_;
    while (at_ < end_ && (is_digit(*at_) || *at_ == '-' || *at_ == '+' || *at_ == '.' || *at_ == 'e' || *at_ == 'E')) {
      ++at_;
    }
    return nlohmann::json::parse(start, at_);
  }

  const Byte* at_;
  const Byte* end_;
  std::vector<nlohmann::json*> open_;  // innermost last
};

}  // namespace

bool scan_strict(std::string_view text, std::size_t max_depth) {
  return Scanner(text, max_depth).document();
}

nlohmann::json build_scanned(std::string_view text) { return Builder(text).document(); }

std::size_t plain_run_end(std::string_view text, std::size_t at) {
  const auto* begin = reinterpret_cast<const Byte*>(text.data());
  return static_cast<std::size_t>(plain_run(begin + at, begin + text.size()) - begin);
}

}  // namespace base::json::detail
