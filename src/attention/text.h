#pragma once
// Text from pages and servers on its way into notifications: the cleaning
// that bounds a notification's title and body.

#include <cstddef>
#include <string>
#include <string_view>

namespace attention {

// Malformed UTF-8 reads as U+FFFD, control characters become spaces, runs of
// white space one space, the ends lose theirs, and the result keeps its first
// `limit` code points (the cut comes last, so the kept text may end in a space).
[[nodiscard]] std::string clean_attention_text(std::string_view text, std::size_t limit);

}  // namespace attention
