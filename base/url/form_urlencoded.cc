/*
 * Converts between form-encoded text and lists of name and value pairs. Parsing splits on "&" and
 * then on the first "=" before it decodes either half, so escaped separators stay inside names and
 * values. Serialising escapes each half and puts the separators back. Both directions repair
 * invalid UTF-8.
 */
#include <string>
#include <string_view>

#include "base/url/internal/encoding.h"
#include "base/url/url.h"

namespace base::url {
namespace {

std::string decode_form_part(std::string_view part) {
  std::string plus_as_space(part);
  // Must come before percent-decoding: "a+b%2Bc" becomes "a b+c", whereas the other order would
  // turn the escaped plus into a space too.
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  std::string decoded;
  decoded.reserve(plus_as_space.size());
  internal::append_percent_decoded(decoded, plus_as_space);
  if (!internal::is_valid_utf8(decoded)) decoded = internal::repair_utf8(decoded);
  return decoded;
}

void append_form_part(std::string& out, std::string_view part) {
  std::string repaired;
  if (!internal::is_valid_utf8(part)) {
    repaired = internal::repair_utf8(part);
    part = repaired;
  }
  const auto& set = internal::encode_table(internal::EncodeSet::kFormUrlencoded);
  std::size_t run = 0;
  // Runs one step past the end so that the same code flushes the last run. Spaces split the runs
  // because the encode set would write them as "%20".
  for (std::size_t i = 0; i <= part.size(); ++i) {
    if (i < part.size() && part[i] != ' ') continue;
    internal::append_percent_encoded(out, part.substr(run, i - run), set);
    if (i < part.size()) out += '+';
    run = i + 1;
  }
}

}  // namespace

std::vector<FormPair> parse_form_urlencoded(std::string_view input) {
  std::vector<FormPair> pairs;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view sequence = input.substr(0, amp);
    input.remove_prefix(amp == std::string_view::npos ? input.size() : amp + 1);
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    // Without "=" the whole sequence is the name; with several, "a=b=c" gives "a" and "b=c".
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
    pairs.push_back(FormPair{decode_form_part(name), decode_form_part(value)});
  }
  return pairs;
}

std::string serialize_form_urlencoded(std::span<const FormPair> pairs) {
  std::string out;
  for (const FormPair& pair : pairs) {
    // Works as a first-pair test because each pair writes at least its "=".
    if (!out.empty()) out += '&';
    append_form_part(out, pair.name);
    out += '=';
    append_form_part(out, pair.value);
  }
  return out;
}

}  // namespace base::url
