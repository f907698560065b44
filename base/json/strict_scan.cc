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
// Of the sixteen bytes at `at`: the quotes, and the other bytes that do not
// stand for themselves inside a string (a byte each, all bits set where it
// is one). As signed bytes, those from 0x80 are negative: one comparison
// finds them with the control characters.
struct SixteenBytes {
  __m128i quotes;
  __m128i others;
};

[[gnu::always_inline]] inline SixteenBytes sort_sixteen(const Byte* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return {_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
          _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))};
}

[[gnu::always_inline]] inline unsigned bits_of(__m128i bytes) {
  return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

// The first of sixteen bytes at `at` that does not stand for itself, or
// nullptr when all do.
const Byte* first_special_of_sixteen(const Byte* at) {
  const SixteenBytes sorted = sort_sixteen(at);
  const unsigned mask = bits_of(_mm_or_si128(sorted.quotes, sorted.others));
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

// The value of each hex digit; -1 for every other byte.
constexpr std::array<signed char, 256> kHexValue = [] {
  std::array<signed char, 256> value{};
  for (std::size_t c = 0; c < 256; ++c) {
    value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
               : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                      : -1;
  }
  return value;
}();

int hex_value(Byte c) { return kHexValue[c]; }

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
  void open() { objects_.push_back({keys_.size(), decoded_.size(), 0, nullptr}); }

  void close() {
    const Object& object = objects_.back();
    keys_.resize(object.first_key);
    // Most objects decode no key: the deque is left alone then.
    if (decoded_.size() != object.first_decoded) decoded_.resize(object.first_decoded);
    objects_.pop_back();
  }

  // False when the innermost open object has the key already. Kept in its
  // caller for the common case: a raw key of a small object whose signature
  // bit is not set yet is new without a comparison.
  [[gnu::always_inline]] bool add(std::string_view key, bool needs_copy) {
    Object& object = objects_.back();
    const std::uint64_t bit = signature_bit(key);
    if ((object.signature & bit) != 0 || needs_copy) {
      return add_searched(object, key, needs_copy, bit);
    }
    object.signature |= bit;
    keep(object, key);
    return true;
  }

 private:
  static constexpr std::size_t kSearchedInPlace = 32;

  struct Object {
    std::size_t first_key;
    std::size_t first_decoded;
    std::uint64_t signature;  // a bit for each key's length and last byte
    std::unique_ptr<std::unordered_set<std::string_view>> large;
  };

  // Equal keys (as decoded text) have the same bit.
  static std::uint64_t signature_bit(std::string_view key) {
    const std::size_t last = key.empty() ? 0 : static_cast<Byte>(key.back());
    return std::uint64_t{1} << ((key.size() * 7 + last) & 63);
  }

  bool add_searched(Object& object, std::string_view key, bool needs_copy, std::uint64_t bit) {
    if (object.large) {
      return object.large->insert(stable(key, needs_copy)).second;
    }
    if ((object.signature & bit) != 0 && seen_in_place(object, key)) {
      return false;
    }
    object.signature |= bit;
    keep(object, stable(key, needs_copy));
    return true;
  }

  // A new key of a small object; past the ones searched in place, the object
  // gets its hash set (and every signature bit, so that each key goes there).
  [[gnu::always_inline]] void keep(Object& object, std::string_view key) {
    keys_.push_back(key);
    if (keys_.size() - object.first_key > kSearchedInPlace) {
      object.large = std::make_unique<std::unordered_set<std::string_view>>(
          keys_.begin() + static_cast<std::ptrdiff_t>(object.first_key), keys_.end());
      object.signature = ~std::uint64_t{0};
    }
  }

  bool seen_in_place(const Object& object, std::string_view key) const {
    for (std::size_t i = object.first_key; i < keys_.size(); ++i) {
      if (same(keys_[i], key)) return true;
    }
    return false;
  }

  // Keys of one bit may still differ in first byte: those are told apart
  // without a call to memcmp.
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

// The open containers, one bit each (set for an object), innermost last;
// the innermost one's kind is kept at hand, as every token after a value
// asks for it.
class OpenContainers {
 public:
  explicit OpenContainers(std::size_t limit) : limit_(limit) {}

  bool empty() const { return depth_ == 0; }
  bool in_object() const { return in_object_; }

  // False when the nesting limit is reached.
  bool enter(bool object) {
    if (depth_ >= limit_) return false;
    const std::size_t word = depth_ / 64;
    if (word == words_.size()) words_.push_back(0);
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    words_[word] = object ? words_[word] | bit : words_[word] & ~bit;
    ++depth_;
    in_object_ = object;
    return true;
  }

  void leave() {
    --depth_;
    if (depth_ == 0) return;
    const std::size_t top = depth_ - 1;
    in_object_ = ((words_[top / 64] >> (top % 64)) & 1) != 0;
  }

 private:
  std::size_t limit_;
  std::size_t depth_ = 0;
  bool in_object_ = false;
  std::vector<std::uint64_t> words_;
};

// The single pass. The position is passed from step to step and returned (a
// null one when the text is refused), where a member would be stored and
// loaded again around every call.
class Scanner {
 public:
  Scanner(std::string_view text, std::size_t max_depth)
      : begin_(reinterpret_cast<const Byte*>(text.data())),
        end_(begin_ + text.size()),
        open_(max_depth) {}

  // The whole document: one value between optional white space. A byte-order
  // mark or a NUL byte fails as any other byte that starts no token.
  bool document() {
    const Byte* at = skip_space(begin_);
    for (;;) {
      bool ended = true;
      at = value(at, ended);
      if (at == nullptr) return false;
      if (!ended) continue;
      at = after_value(at);
      if (at == nullptr) return false;
      if (open_.empty()) return true;
    }
  }

 private:
  // The value that starts at `at`: a scalar or an empty container (`ended`
  // stays true), or the opening of a container up to its first value.
  [[gnu::always_inline]] const Byte* value(const Byte* at, bool& ended) {
    if (at == end_) return nullptr;
    const Byte c = *at;
    if (c == '{' || c == '[') return open(at + 1, c == '{', ended);
    return scalar(at, c);
  }

  [[gnu::always_inline]] const Byte* open(const Byte* at, bool object, bool& ended) {
    if (!open_.enter(object)) return nullptr;
    if (object) keys_.open();
    at = skip_space(at);
    if (at < end_ && *at == (object ? '}' : ']')) {
      leave();
      return at + 1;
    }
    ended = false;
    return object ? member_key(at) : at;
  }

  // After a value: closes every container that ends here. Returns where the
  // next value starts, or the end of the document once none is open.
  [[gnu::always_inline]] const Byte* after_value(const Byte* at) {
    for (;;) {
      at = skip_space(at);
      if (open_.empty()) return at == end_ ? at : nullptr;
      if (at == end_) return nullptr;
      const Byte c = *at++;
      const bool object = open_.in_object();
      if (c == ',') {
        at = skip_space(at);
        return object ? member_key(at) : at;
      }
      if (c != (object ? '}' : ']')) return nullptr;
      leave();
    }
  }

  // A key, its colon and the white space up to its value.
  [[gnu::always_inline]] const Byte* member_key(const Byte* at) {
    at = key(at);
    if (at == nullptr) return nullptr;
    at = skip_space(at);
    if (at == end_ || *at != ':') return nullptr;
    return skip_space(at + 1);
  }

  [[gnu::always_inline]] const Byte* scalar(const Byte* at, Byte c) {
    switch (c) {
      case '"': {
        bool escaped = false;
        return string_rest(at + 1, escaped);
      }
      case 't':
        return literal(at, "true");
      case 'f':
        return literal(at, "false");
      case 'n':
        return literal(at, "null");
      default:
        return number(at);
    }
  }

  // Answers are mostly written without white space: one comparison tells
  // most bytes from it.
  [[gnu::always_inline]] const Byte* skip_space(const Byte* at) const {
    while (at < end_ && *at <= ' ' && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) {
      ++at;
    }
    return at;
  }

  template <std::size_t N>
  const Byte* literal(const Byte* at, const char (&word)[N]) const {
    constexpr std::size_t size = N - 1;
    if (static_cast<std::size_t>(end_ - at) < size || std::memcmp(at, word, size) != 0) {
      return nullptr;
    }
    return at + size;
  }

  void leave() {
    if (open_.in_object()) keys_.close();
    open_.leave();
  }

  [[gnu::always_inline]] const Byte* key(const Byte* at) {
    if (at == end_ || *at != '"') return nullptr;
    const Byte* start = at + 1;
    bool escaped = false;
    at = string_rest(start, escaped);
    if (at == nullptr) return nullptr;
    const Byte* stop = at - 1;  // the closing quote
    if (!escaped) {
      const std::string_view raw(reinterpret_cast<const char*>(start),
                                 static_cast<std::size_t>(stop - start));
      return keys_.add(raw, /*needs_copy=*/false) ? at : nullptr;
    }
    decode_checked(start, stop, scratch_);
    return keys_.add(scratch_, /*needs_copy=*/true) ? at : nullptr;
  }

  // A string after its opening quote, through the closing one.
  [[gnu::always_inline]] const Byte* string_rest(const Byte* at, bool& escaped) const {
#if defined(__SSE2__)
    // Most strings of an answer are short and plain: done here.
    if (const Byte* closed = closing_quote_of_sixteen(at)) return closed;
#endif
    return string_tail(at, escaped);
  }

  // The rest of a string that is long or holds escapes or UTF-8: out of
  // line, so that the short strings' way stays small.
  [[gnu::noinline]] const Byte* string_tail(const Byte* at, bool& escaped) const {
    for (;;) {
      at = plain_run(at, end_);
      if (at == end_) return nullptr;
      if (*at == '"') return at + 1;
      const Byte c = *at;
      if (c == '\\') {
        at = escape(at);
        escaped = true;
      } else {
        at = c < 0x20 ? nullptr : utf8_sequence(at);
      }
      if (at == nullptr) return nullptr;
    }
  }

#if defined(__SSE2__)
  // Past the closing quote when it is among the sixteen bytes at `at` with
  // only bytes that stand for themselves before it; null otherwise. The
  // position after a string waits on the quote's mask alone: the other
  // special bytes are found beside it, on a branch taken rarely.
  [[gnu::always_inline]] const Byte* closing_quote_of_sixteen(const Byte* at) const {
    if (end_ - at < 16) return nullptr;
    const SixteenBytes sorted = sort_sixteen(at);
    const unsigned quotes = bits_of(sorted.quotes);
    if (quotes == 0) return nullptr;
    const int first = std::countr_zero(quotes);
    if ((bits_of(sorted.others) & ((1u << first) - 1)) != 0) return nullptr;
    return at + first + 1;
  }
#endif

  // One escape; \u must name a code point: a high surrogate only with the
  // low one after it, a low surrogate never alone.
  const Byte* escape(const Byte* at) const {
    if (end_ - at < 2) return nullptr;
    const Byte kind = at[1];
    at += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return at;
      case 'u':
        break;
      default:
        return nullptr;
    }
    const int unit = hex_unit(at);
    if (unit < 0 || is_low_surrogate(unit)) return nullptr;
    at += 4;
    if (!is_high_surrogate(unit)) return at;
    if (end_ - at < 2 || at[0] != '\\' || at[1] != 'u') return nullptr;
    at += 2;
    return is_low_surrogate(hex_unit(at)) ? at + 4 : nullptr;
  }

  // The four hex digits at `at`, or -1.
  int hex_unit(const Byte* at) const {
    if (end_ - at < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(at[i]);
      if (digit < 0) return -1;
      unit = (unit << 4) | digit;
    }
    return unit;
  }

  // A well-formed UTF-8 sequence of two to four bytes: no overlong form, no
  // surrogate, nothing beyond U+10FFFF.
  const Byte* utf8_sequence(const Byte* at) const {
    const std::string_view rest(reinterpret_cast<const char*>(at),
                                static_cast<std::size_t>(end_ - at));
    std::size_t length = 0;
    if (!base::text::next_code_point(rest, length)) return nullptr;
    return at + length;
  }

  const Byte* digits(const Byte* at) const {
    while (at < end_ && is_digit(*at)) ++at;
    return at;
  }

  // JSON's number grammar, and a value a double can hold: the reader refuses
  // one that overflows to infinity (an integer too large for 64 bits is read
  // as a double too).
  const Byte* number(const Byte* at) const {
    const Byte* start = at;
    if (*at == '-') ++at;
    if (at == end_ || !is_digit(*at)) return nullptr;
    std::int64_t integer_digits = 0;  // significant ones
    if (*at == '0') {
      ++at;
    } else {
      const Byte* first = at;
      at = digits(at);
      integer_digits = at - first;
    }
    // Most numbers of an answer are short integers: done here.
    if (at == end_ || (*at != '.' && *at != 'e' && *at != 'E')) {
      return integer_digits <= 308 ? at : finite(start, at, integer_digits);
    }
    std::int64_t leading_fraction_zeros = -1;  // -1: the fraction is all zeros, or absent
    if (*at == '.') {
      const Byte* first = ++at;
      while (at < end_ && is_digit(*at)) {
        if (leading_fraction_zeros < 0 && *at != '0') leading_fraction_zeros = at - first;
        ++at;
      }
      if (at == first) return nullptr;
    }
    std::int64_t exponent = 0;
    if (at < end_ && (*at == 'e' || *at == 'E')) {
      ++at;
      const bool negative = at < end_ && *at == '-';
      if (at < end_ && (*at == '-' || *at == '+')) ++at;
      const Byte* first = at;
      while (at < end_ && is_digit(*at)) {
        if (exponent < kExponentCap) exponent = exponent * 10 + (*at - '0');
        ++at;
      }
      if (at == first) return nullptr;
      if (negative) exponent = -exponent;
    }
    // The value lies in [10^(m-1), 10^m).
    std::int64_t magnitude = 0;
    if (integer_digits > 0) {
      magnitude = integer_digits + exponent;
    } else if (leading_fraction_zeros >= 0) {
      magnitude = exponent - leading_fraction_zeros;
    } else {
      return at;  // zero
    }
    return finite(start, at, magnitude);
  }

  // The number between `start` and `stop`, of magnitude m: finite below
  // 10^308, infinite from 10^309; in between only a conversion tells.
  static const Byte* finite(const Byte* start, const Byte* stop, std::int64_t magnitude) {
    if (magnitude <= 308) return stop;
    if (magnitude >= 310) return nullptr;
    double value = 0;
    const auto* text = reinterpret_cast<const char*>(start);
    const auto* text_end = reinterpret_cast<const char*>(stop);
    const auto converted = std::from_chars(text, text_end, value);
    return converted.ec == std::errc() && converted.ptr == text_end ? stop : nullptr;
  }

  static constexpr std::int64_t kExponentCap = 1'000'000'000'000;

  const Byte* begin_;
  const Byte* end_;
  OpenContainers open_;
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
