#pragma once
// UTF-8 decoding for the checks of this library (internal header).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace thermal::utf8 {

// The code point at `i` in `text`, advancing `i` past it; nullopt (and `i`
// unchanged) when the bytes there are not well-formed UTF-8: overlong forms,
// surrogates and values past U+10FFFF included.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// `text` with every byte that does not begin a well-formed sequence replaced
// by U+FFFD, so that it can be written as JSON.
std::string with_replacements(std::string_view text);

}  // namespace thermal::utf8
