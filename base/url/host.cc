/*
 * Turns the host part of a URL into its serialised form and tells which kind it is. Bracketed text
 * goes to the IPv6 parser, hosts of non-special schemes are checked and escaped, and the rest is
 * percent-decoded, mapped to ASCII and then tested for being an IPv4 address. IP addresses pass
 * through a numeric form, so different spellings of one address come out the same. Results are
 * appended to the caller's string.
 */
#include "base/url/internal/host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/url/internal/encoding.h"

namespace base::url::internal {
namespace {

using Fail = Unexpected<ParseError>;

// The domain table adds the remaining C0 controls, "%" and DEL: a "%" left after decoding is an
// error in a domain, while an opaque host keeps its escapes.
constexpr ByteTable make_forbidden_host_table(bool domain) {
  ByteTable t{};
  constexpr char kChars[] = "\0\t\n\r #/:<>?@[\\]^|";
  // kChars starts with a NUL, so its length comes from sizeof; the bound leaves out only the
  // terminator.
  for (std::size_t i = 0; i + 1 < sizeof kChars; ++i)
    t[static_cast<unsigned char>(kChars[i])] = true;
  if (domain) {
    for (unsigned b = 0; b < 0x20; ++b) t[b] = true;
    t['%'] = true;
    t[0x7F] = true;
  }
  return t;
}
constexpr ByteTable kForbiddenHost = make_forbidden_host_table(false);
constexpr ByteTable kForbiddenDomain = make_forbidden_host_table(true);

bool contains_any(std::string_view text, const ByteTable& table) {
  for (char c : text) {
    if (table[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

// ---- IPv4 -------------------------------------------------------------------

// Values above this are out of range whatever their place; keeping them
// saturated there avoids overflow on long digit strings.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;

// The IPv4 number parser: decimal, "0x" hex or "0" octal; an empty part
// after the prefix is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if ((radix == 10 && is_ascii_digit(c)) || (radix == 8 && c >= '0' && c <= '7')) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // value is at most 2^33 here, so multiplying by 16 stays far inside 64 bits.
    value = value * radix + digit;
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// The last label is a decimal number, or parses as an IPv4 number (so "0x"
// and "0x1f" count): such a host must be an IPv4 address.
bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, where the last one fills all the bytes the others leave: in
// "192.168.257" the 257 spans two bytes, which gives 192.168.1.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (;;) {
    const std::size_t dot = input.find('.');
    if (count == 4) return std::nullopt;  // a fifth part
    const auto number = parse_ipv4_number(input.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part has 5 - count bytes: up to 2^32 - 1 for a single part, 255 for the fourth. The
  // saturated value 2^33 fails even the widest limit.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
}

// ---- IPv6 -------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads hex pieces left to right, with piece as the next slot to fill. A "::" takes one slot and
// sets compress to the slot after it; at the end the pieces read since then move to the back.
// Without "::" there must be exactly eight pieces.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&in](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto eof = [&in](std::size_t i) { return i >= in.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!eof(p)) {
    // Guards the writes to address[piece] below: input is left but all eight slots are used.
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof(p) && is_ascii_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    // The digits just read begin a dotted IPv4 tail, so step back and read them again as decimal.
    // The tail fills two pieces, so it must start at piece 6 or earlier.
    if (at(p) == '.' && !eof(p)) {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof(p)) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof(p) || !is_ascii_digit(in[p])) return std::nullopt;
        while (!eof(p) && is_ascii_digit(in[p])) {
          const auto number = static_cast<unsigned>(in[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two bytes share a piece: for 192.168 the slot first holds 0xC0, then 0xC0A8, and piece
        // moves on after the second.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':' && !eof(p)) {
      ++p;
      if (eof(p)) return std::nullopt;
    } else if (!eof(p)) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2", compress is 2 and piece is 3, so one swap moves the 2 from slot 2 to slot 7 and
    // leaves zeros between. Working from the back keeps pieces not yet moved intact when the
    // ranges overlap.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv6(const Ipv6& address, std::string& out) {
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8;
  // Starting at 1 keeps a single zero piece as "0", and the strict comparison below lets the first
  // of equal runs win. A best_start of 8 means no run.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  out += '[';
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // After an earlier piece its own ":" is already out, so one more makes "::"; only a run at
      // the start writes both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      // Leading zero nibbles are dropped, but the last is written even when zero, so a zero piece
      // gives "0".
      if (nibble == 0 && !started && shift != 0) continue;
      started = true;
      out += base::text::hex_digit(nibble);
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- Domains ----------------------------------------------------------------

// UTS #46 with the Standard's options: CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off; CheckBidi and CheckJoiners on; nontransitional. The
// object is immutable after creation and ICU allows concurrent use.
const UIDNA* uts46() {
  // Created once, on first use; C++ makes this initialisation thread-safe. If ICU fails to open,
  // the null stays and each later uts46_to_ascii() call fails.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// ICU reports these although the options above turn their checks off.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool uts46_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  // The limit keeps the sizes given to ICU within int32_t: twice a quarter of the range plus 16
  // still fits.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return false;
  const std::size_t start = out.size();
  std::size_t capacity = domain.size() * 2 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data() + start, static_cast<int32_t>(capacity), &info, &status);
    // ICU reports the needed length when the buffer is too small, so a second attempt with that
    // size is enough.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      capacity = static_cast<std::size_t>(length);
      continue;
    }
    if (U_FAILURE(status) || length < 0) break;
    // ICU reports invalid names in info.errors while status can still say success, so both need
    // testing.
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) break;
    out.resize(start + static_cast<std::size_t>(length));
    return true;
  }
  out.resize(start);
  return false;
}

// A label that begins with "xn--" must be checked as Punycode even when
// the whole domain is ASCII.
bool has_ace_label(std::string_view domain) {
  std::size_t label = 0;
  for (;;) {
    const std::string_view rest = domain.substr(label);
    if (rest.size() >= 4 && to_ascii_lower(rest[0]) == 'x' && to_ascii_lower(rest[1]) == 'n' &&
        rest[2] == '-' && rest[3] == '-') {
      return true;
    }
    const std::size_t dot = domain.find('.', label);
    if (dot == std::string_view::npos) return false;
    label = dot + 1;
  }
}

// Decoding comes before mapping and the forbidden-byte test after it, so the test sees the final
// bytes: "a%2Fb" becomes "a/b" and is refused.
Result<HostKind, ParseError> parse_domain(std::string_view input, std::string& out) {
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    append_percent_decoded(decoded, input);
    if (!is_valid_utf8(decoded)) decoded = repair_utf8(decoded);
    domain = decoded;
  }
  const std::size_t start = out.size();
  if (is_ascii(domain) && !has_ace_label(domain)) {
    // UTS #46 maps ASCII only by lower-casing it under these options.
    for (char c : domain) out += to_ascii_lower(c);
  } else if (!uts46_to_ascii(domain, out)) {
    return Fail{ParseError::kInvalidHost};
  }
  const std::string_view ascii = std::string_view(out).substr(start);
  if (ascii.empty() || contains_any(ascii, kForbiddenDomain)) {
    return Fail{ParseError::kInvalidHost};
  }
  if (!ends_in_number(ascii)) return HostKind::kDomain;
  const auto address = parse_ipv4(ascii);
  if (!address) return Fail{ParseError::kInvalidIPv4};
  out.resize(start);
  serialize_ipv4(*address, out);
  return HostKind::kIPv4;
}

}  // namespace

// A leading "[" selects IPv6 whatever the scheme, and without a closing "]" at the end it fails as
// a bad IPv6 address.
Result<HostKind, ParseError> parse_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Fail{ParseError::kInvalidIPv6};
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Fail{ParseError::kInvalidIPv6};
    serialize_ipv6(*address, out);
    return HostKind::kIPv6;
  }
  if (!special) {
    // The test runs on the text as written. "%" is neither forbidden nor escaped here, so escapes
    // already in an opaque host stay as they are.
    if (contains_any(input, kForbiddenHost)) return Fail{ParseError::kInvalidHost};
    append_percent_encoded(out, input, encode_table(EncodeSet::kC0Control));
    return input.empty() ? HostKind::kEmpty : HostKind::kOpaque;
  }
  return parse_domain(input, out);
}

}  // namespace base::url::internal
