#pragma once
// Text from pages and servers on its way into notifications and file names:
// UTF-8 read code point by code point (a malformed sequence reads as U+FFFD),
// and the cleaning that bounds a notification's title and body.

#include <cstddef>
#include <string>
#include <string_view>

namespace attention {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);
// C0 controls, DEL and C1 controls (U+0000-U+001F, U+007F-U+009F).
[[nodiscard]] bool is_control(char32_t c);

// The code points of `text`; each byte that does not begin a well-formed
// sequence (overlong forms, surrogates and values past U+10FFFF included)
// reads as U+FFFD.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);
[[nodiscard]] std::string encode_utf8(std::u32string_view text);
// `text` with every malformed sequence replaced by U+FFFD.
[[nodiscard]] std::string valid_utf8(std::string_view text);

// Control characters become spaces, runs of white space one space, the ends
// lose theirs, and the result keeps its first `limit` code points (the cut
// comes last, so the kept text may end in a space).
[[nodiscard]] std::string clean_attention_text(std::string_view text, std::size_t limit);

}  // namespace attention
