/*
 * Turns the JSON test list into cases and runs each through the URL parser. The raw text is first
 * cleaned of lone surrogate escapes, then parsed and checked entry by entry, with the first
 * malformed entry ending the read with an error. Evaluation takes one case at a time, parses its
 * base before its input, and reports the result as JSON. No state is kept between calls.
 */
#include "tools/wpt-url/wpt_cases.h"

#include <optional>

#include "base/url/url.h"

namespace tools::wpt_url {
namespace {

// Gives nothing when fewer than four characters remain or one is not a hex digit. Each digit
// shifts the value by four bits: "D83D" goes 0xD, 0xD8, 0xD83, 0xD83D.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A quote seen here is never an escaped one, because the last branch below consumes the
    // character after a backslash.
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    // Malformed digits give no unit, so the escape is copied unchanged and left for the JSON
    // parser to judge.
    const auto unit = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
    if (unit && is_high_surrogate(*unit)) {
      // The first escape fills i to i + 5, so its partner's backslash is at i + 6 and its digits
      // start at i + 8.
      const bool paired = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u';
      const auto low = paired ? hex4(text, i + 8) : std::nullopt;
      if (low && is_low_surrogate(*low)) {
        out.append(text.substr(i, 12));
        // Eleven, as the loop adds one more to pass the 12 characters of the pair.
        i += 11;
      } else {
        out += "\\uFFFD";
        // Only this escape is consumed; the next one is examined afresh and may start a valid
        // pair.
        i += 5;
      }
    } else if (unit && is_low_surrogate(*unit)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += c;  // any other escape, copied with the character it escapes
      out += text[++i];
    }
  }
  return out;
}

base::Result<std::vector<Case>> read_cases(std::string_view json_text) {
  // With exceptions off, a syntax error yields a discarded value.
  const Json document = Json::parse(replace_lone_surrogates(json_text), nullptr, false);
  if (document.is_discarded()) return base::unexpected(std::string("the input is not JSON"));
  if (!document.is_array()) return base::unexpected(std::string("the input is not a JSON array"));
  std::vector<Case> cases;
  for (std::size_t i = 0; i < document.size(); ++i) {
    const Json& entry = document[i];
    // Comments still advance i, so errors name the position in the whole array.
    if (entry.is_string()) continue;
    const std::string where = "entry " + std::to_string(i);
    if (!entry.is_object()) return base::unexpected(where + " is neither a comment nor an object");
    const auto input = entry.find("input");
    if (input == entry.end() || !input->is_string()) {
      return base::unexpected(where + " has no string `input`");
    }
    Case c{input->get<std::string>(), std::nullopt, entry};
    // An absent base and a null one both leave c.base empty.
    if (const auto base = entry.find("base"); base != entry.end() && !base->is_null()) {
      if (!base->is_string()) return base::unexpected(where + " has a `base` that is not a string");
      c.base = base->get<std::string>();
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

Json evaluate(const Case& c) {
  const auto failure = [] { return Json{{"failure", true}}; };
  std::optional<base::url::Url> base_url;
  if (c.base) {
    auto parsed = base::url::parse(*c.base);
    // Returns before looking at the input, even if that would parse without a base.
    if (!parsed) return failure();
    base_url = std::move(parsed).value();
  }
  const auto url = base::url::parse(c.input, base_url ? &*base_url : nullptr);
  if (!url) return failure();
  const auto s = [](std::string_view v) { return std::string(v); };
  return {
      {"href", s(url->href())},         {"origin", url->origin().serialization_unsafe_for_checks()},
      {"protocol", s(url->protocol())}, {"username", s(url->username())},
      {"password", s(url->password())}, {"host", s(url->host())},
      {"hostname", s(url->hostname())}, {"port", s(url->port())},
      {"pathname", s(url->pathname())}, {"search", s(url->search())},
      {"hash", s(url->hash())},
  };
}

}  // namespace tools::wpt_url
