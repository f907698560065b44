/*
 * Cleans the text in one pass over its decoded code points, then cuts it and encodes it again.
 */
#include "src/attention/text.h"

#include "base/text/text.h"

namespace attention {

std::string clean_attention_text(std::string_view text, std::size_t limit) {
  using base::text::is_control;
  using base::text::is_white_space;
  std::u32string joined;
  bool pending_space = false;
  for (char32_t c : base::text::decode_utf8(text)) {
    if (is_control(c)) c = U' ';
    if (is_white_space(c)) {
      // Stays false until something is kept, so leading space vanishes; trailing space is never
      // appended.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += U' ';
    pending_space = false;
    joined += c;
  }
  if (joined.size() > limit) joined.resize(limit);
  return base::text::encode_utf8(joined);
}

}  // namespace attention
