#pragma once
// The case format of the web-platform-tests file urltestdata.json: a JSON
// array whose strings are comments and whose objects have `input` and
// `base` (null for none), plus the expected members.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"

namespace tools::wpt_url {

using Json = nlohmann::ordered_json;

struct Case {
  std::string input;
  std::optional<std::string> base;
  Json expected;  // the whole object as read
};

// JSON text may escape lone UTF-16 surrogates, which no UTF-8 string can
// hold; like a browser turning a string into a USVString, each becomes
// U+FFFD (as the escape \uFFFD). Everything else is kept byte for byte.
[[nodiscard]] std::string replace_lone_surrogates(std::string_view json_text);

// The cases of the array, in order, comments skipped.
[[nodiscard]] base::Result<std::vector<Case>> read_cases(std::string_view json_text);

// What the URL API gives for the case: {"failure": true}, or href, origin,
// protocol, username, password, host, hostname, port, pathname, search and
// hash. A base that does not parse is a failure.
[[nodiscard]] Json evaluate(const Case& c);

}  // namespace tools::wpt_url
