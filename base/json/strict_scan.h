#pragma once
// The strict reader's verdict in one pass over the bytes, for check_strict:
// the JSON grammar, UTF-8 inside strings, escapes and surrogate pairs, the
// nesting limit, duplicate keys (compared as decoded text), numbers that do
// not fit a double, a byte-order mark, NUL bytes and trailing bytes. It says
// only yes or no (or throws std::bad_alloc); check_strict words a refusal
// through the SAX reader.
//
// Within the library and its tests and fuzzers; not part of the interface.

#include <cstddef>
#include <string_view>

namespace base::json::detail {

[[nodiscard]] bool scan_strict(std::string_view text, std::size_t max_depth);

}  // namespace base::json::detail
