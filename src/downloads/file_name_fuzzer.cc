// Names from servers on their way into the download folder, and page text
// on its way into notifications: whatever comes in, a download name is one
// valid UTF-8 component of at most 255 bytes, and a cleaned text keeps its
// limit and holds no control character.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/text/text.h"
#include "src/attention/text.h"
#include "src/downloads/downloads.h"

namespace {

// Names the broken promise by its line, then stops.
void require_at(bool holds, int line) {
  if (holds) return;
  std::fprintf(stderr, "file_name_fuzzer: the check on line %d failed\n", line);
  std::abort();
}
#define require(x) require_at((x), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string name = downloads::plain_file_name(input);
  require(!name.empty() && name != "." && name != "..");
  require(name.find_first_of("/\\") == std::string::npos);
  require(base::text::is_valid_utf8(name));
  for (const char32_t c : base::text::decode_utf8(name)) require(!base::text::is_control(c));
  const downloads::NameParts parts = downloads::split_file_name(name);
  for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{42}, UINT64_MAX}) {
    const std::string candidate = downloads::candidate_name(parts, n);
    require(!candidate.empty() && candidate.size() <= downloads::kMaxFileNameBytes);
    require(base::text::is_valid_utf8(candidate));
    require(candidate.find('/') == std::string::npos);
    if (n == 0 && name.size() <= downloads::kMaxFileNameBytes) require(candidate == name);
  }

  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{120}, std::size_t{300}}) {
    const std::string cleaned = attention::clean_attention_text(input, limit);
    const std::u32string points = base::text::decode_utf8(cleaned);
    require(points.size() <= limit);
    require(base::text::is_valid_utf8(cleaned));
    if (!points.empty()) require(!base::text::is_white_space(points.front()));
    for (std::size_t i = 0; i < points.size(); ++i) {
      require(!base::text::is_control(points[i]));
      if (i > 0 && base::text::is_white_space(points[i])) require(points[i] == U' ' && points[i - 1] != U' ');
    }
  }
  return 0;
}
