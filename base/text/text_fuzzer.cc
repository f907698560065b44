// Whatever the bytes: repaired text is valid UTF-8 and keeps valid text as it
// is, decoding and repairing agree, cuts fall on code point boundaries, a
// trim removes only White_Space from the ends, and ASCII case and hex keep
// their lengths.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/text/text.h"

namespace {

using namespace base::text;

// Names the broken promise by its line, then stops.
void require_at(bool holds, int line) {
  if (holds) return;
  std::fprintf(stderr, "text_fuzzer: the check on line %d failed\n", line);
  std::abort();
}
// A macro, because __LINE__ has to expand where the check is written; inside a function it would
// name the same line for every failure.
#define require(x) require_at((x), __LINE__)

// Counts a U+FFFD that the input itself encodes along with those put in for malformed bytes. Both
// decodings see the encoded ones alike, so they cancel out when two counts are subtracted.
std::size_t replacements(std::u32string_view points) {
  std::size_t count = 0;
  for (const char32_t c : points) count += c == kReplacementCharacter ? 1 : 0;
  return count;
}

void check_repair(std::string_view input) {
  const bool valid = is_valid_utf8(input);
  for (const Malformed malformed : {Malformed::kEachByte, Malformed::kMaximalSubpart}) {
    const std::string repaired = valid_utf8(input, malformed);
    const std::u32string points = decode_utf8(input, malformed);
    require(is_valid_utf8(repaired));
    // Two routes must meet: valid_utf8() copies well-formed runs whole, while decode_utf8() reads
    // one code point at a time.
    require(encode_utf8(points) == repaired);
    require(decode_utf8(repaired, malformed) == points);
    require(valid == (repaired == input));
  }
  const std::u32string each = decode_utf8(input);
  const std::u32string maximal = decode_utf8(input, Malformed::kMaximalSubpart);
  // A maximal subpart is one or more bytes that each would be one U+FFFD.
  require(each.size() >= maximal.size());
  // The decodings may differ only in their number of U+FFFD. For the bytes E2 82 they hold 2 and 1
  // code points, all replacements, so both sides are 1.
  require(each.size() - maximal.size() == replacements(each) - replacements(maximal));
  std::size_t i = 0;
  // The loop ends at the first malformed sequence, where `i` stays put. The test is on the
  // optional, not its value, so U+0000 does not stop it.
  while (i < input.size() && next_code_point(input, i)) {
  }
  require(valid == (i == input.size()));
}

void check_cuts(std::string_view input) {
  // The cutting functions expect valid UTF-8, so they get the repaired text rather than the raw
  // input.
  const std::string text = valid_utf8(input);
  const std::size_t points = decode_utf8(text).size();
  for (const std::size_t limit :
       {std::size_t{0}, std::size_t{1}, std::size_t{3}, input.size() / 2}) {
    const std::string_view bytes = utf8_prefix(text, limit);
    require(bytes.size() <= limit && text.starts_with(bytes) && is_valid_utf8(bytes));
    if (bytes.size() < text.size()) {
      // The prefix must also be the longest: adding the next code point has to break the limit.
      // With a 4-byte character first and a limit of 3, the prefix is empty and 0 + 4 > 3.
      require(bytes.size() + first_code_point_size(text.substr(bytes.size())) > limit);
    }
    const std::string_view counted = first_code_points(text, limit);
    require(text.starts_with(counted) && is_valid_utf8(counted));
    require(decode_utf8(counted).size() == std::min(limit, points));
  }
}

void check_trim(std::string_view input) {
  const std::string_view trimmed = trim_white_space(input);
  require(trimmed.empty() || input.find(trimmed) != std::string_view::npos);
  require(trim_white_space(trimmed) == trimmed);
  if (trimmed.empty()) {
    // Malformed bytes decode to U+FFFD, which is not white space, so an empty result also proves
    // that none were dropped.
    for (const char32_t c : decode_utf8(input)) require(is_white_space(c));
    return;
  }
  // The trimmed text is a view into `input`, so the pointer difference is the number of bytes cut
  // from the front.
  const std::size_t head = static_cast<std::size_t>(trimmed.data() - input.data());
  for (const char32_t c : decode_utf8(input.substr(0, head))) require(is_white_space(c));
  for (const char32_t c : decode_utf8(input.substr(head + trimmed.size())))
    require(is_white_space(c));
}

void check_ascii_and_hex(std::string_view input) {
  const std::string lower = ascii_lowercase(input);
  require(lower.size() == input.size() && equals_ignoring_ascii_case(lower, input));
  for (std::size_t i = 0; i < input.size(); ++i) {
    require(lower[i] == input[i] ||
            (input[i] >= 'A' && input[i] <= 'Z' && lower[i] == input[i] + 32));
  }
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  const std::string hex = hex_encode(bytes);
  require(hex.size() == 2 * input.size());
  require(equals_ignoring_ascii_case(hex, hex_encode(bytes, HexCase::kUpper)));
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Reading each pair back in base 16 also checks the digit order: 0x2F must give "2f", not
    // "f2".
    const auto value = std::stoul(hex.substr(2 * i, 2), nullptr, 16);
    require(value == bytes[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_repair(input);
  check_cuts(input);
  check_trim(input);
  check_ascii_and_hex(input);
  return 0;
}
