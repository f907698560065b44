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
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result/result.h"

namespace base::json::detail {

[[nodiscard]] bool scan_strict(std::string_view text, std::size_t max_depth);

// parse_strict as the SAX reader alone answers it, for the tests and fuzzers
// that hold the single pass to the reader's verdict.
[[nodiscard]] Result<nlohmann::json> parse_with_sax(std::string_view text, std::size_t max_depth);

// Where the run of bytes from `at` that stand for themselves inside a JSON
// string ends (printable ASCII but the quote and the backslash): at the
// first other byte, or the end.
[[nodiscard]] std::size_t plain_run_end(std::string_view text, std::size_t at);

// The value of a text that scan_strict accepted, built in one pass that
// checks nothing again: a string without escapes is copied as one block.
// Numbers are read by the library's own reader, so each keeps the kind
// parse_strict gives it. Only for accepted texts (may throw std::bad_alloc).
[[nodiscard]] nlohmann::json build_scanned(std::string_view text);

}  // namespace base::json::detail
