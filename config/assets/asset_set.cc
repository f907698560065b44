/*
 * Looks up brotli-compressed assets in a generated table, unpacks them, and works out what a page
 * request needs besides the bytes: the asset key for its path, the content type and the policy
 * with script hashes. A request path goes through resolve_asset_key to a key, which AssetSet::get
 * turns into bytes and content_type into a header value. The hashes from policy_hashes go to
 * page_policy, which parses the policy into directives, extends them and writes them out again.
 */
#include "config/assets/asset_set.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace config::assets {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// -1 marks a character that is not a hex digit, which percent_decode takes as a reason to leave
// the "%" alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", while "%4" stays. Decoding is a
    // single pass, so "%2541" gives "%41" and not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n\r\f", at);
    if (start == std::string_view::npos) break;
    // find_first_of answers npos for the last word; min turns that into the end of the text.
    const std::size_t end = std::min(text.find_first_of(" \t\n\r\f", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t at = 0;
  // A missing ';' makes `end` the size and `at` one more, which ends the loop. Empty pieces, as
  // after a trailing ';', yield no words and no directive.
  while (at <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', at), policy.size());
    auto words = split_words(policy.substr(at, end - at));
    if (!words.empty()) {
      Directive d{std::move(words.front()), {}};
      d.sources.assign(std::make_move_iterator(words.begin() + 1),
                       std::make_move_iterator(words.end()));
      directives.push_back(std::move(d));
    }
    at = end + 1;
  }
  return directives;
}

// Finds the first directive of that name or appends an empty one. Appending may move the vector's
// elements, so the reference holds only until the next addition.
Directive& directive_named(std::vector<Directive>& directives, std::string_view name) {
  const auto it = std::find_if(directives.begin(), directives.end(),
                               [&](const Directive& d) { return d.name == name; });
  if (it != directives.end()) return *it;
  directives.push_back({std::string(name), {}});
  return directives.back();
}

void add_hashes(std::vector<Directive>& directives, std::string_view name,
                std::span<const ScriptHash> hashes, ScriptHash::Kind kind) {
  const bool any = std::any_of(hashes.begin(), hashes.end(),
                               [&](const ScriptHash& h) { return h.kind == kind; });
  // Without a hash of this kind the directive must not even be created: an empty script-src or
  // style-src would override default-src and block everything.
  if (!any) return;
  Directive& directive = directive_named(directives, name);
  // A directive created here no longer falls back to default-src, so 'self' is added to keep the
  // application's own files allowed next to the hashes.
  if (std::find(directive.sources.begin(), directive.sources.end(), "'self'") ==
      directive.sources.end()) {
    directive.sources.emplace_back("'self'");
  }
  for (const auto& hash : hashes) {
    if (hash.kind == kind) directive.sources.emplace_back(hash.source);
  }
}

}  // namespace

const AssetSet& AssetSet::embedded() {
  static const AssetSet set(generated_assets());
  return set;
}

// Binary search, which relies on the table being sorted by key in string_view order; an entry out
// of place could be missed.
const AssetEntry* AssetSet::find(std::string_view key) const {
  const auto entries = table_.entries;
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

bool AssetSet::contains(std::string_view key) const { return find(key) != nullptr; }

// Tells two outcomes apart: an unknown key is a success holding nullopt, while an asset that does
// not unpack to its recorded size is an error.
base::Result<std::optional<std::vector<std::uint8_t>>> AssetSet::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::optional<std::vector<std::uint8_t>>();
  std::vector<std::uint8_t> bytes(entry->size);
  // In and out: the decoder reads the buffer's capacity from it and writes back the number of
  // bytes produced, which is why it is compared with the entry's size afterwards.
  std::size_t size = bytes.size();
  const auto status = BrotliDecoderDecompress(entry->compressed.size(), entry->compressed.data(),
                                              &size, bytes.data());
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry->size) {
    return base::unexpected(std::string("embedded asset does not decompress: ") +
                            std::string(key));
  }
  return std::optional(std::move(bytes));
}

// Every page gets the same hashes, whatever its key. All are tagged as script, so page_policy
// leaves style-src unchanged; a hash there would make browsers ignore its 'unsafe-inline'.
std::vector<ScriptHash> AssetSet::policy_hashes(std::string_view /*html_key*/) const {
  std::vector<ScriptHash> hashes;
  hashes.reserve(table_.script_hashes.size());
  for (const auto source : table_.script_hashes) {
    hashes.push_back({ScriptHash::Kind::kScript, source});
  }
  return hashes;
}

// Tries the exact file, then ".html", then a directory index: "/settings/" becomes "settings" and
// is looked up as "/settings", "/settings.html" and "/settings/index.html". Anything unknown falls
// back to the start page, so a mistyped script path also yields HTML rather than a miss.
std::string resolve_asset_key(const AssetSet& assets, std::string_view request_path) {
  std::string_view path = request_path;
  // The trailing slash is removed before decoding and the leading one after it, so an encoded
  // "%2F" at the end stays in the name while one at the start is dropped.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";

  const std::array<std::string, 3> candidates = {"/" + decoded, "/" + decoded + ".html",
                                                 "/" + decoded + "/index.html"};
  for (const auto& key : candidates) {
    if (assets.contains(key)) return key;
  }
  return "/index.html";
}

// Rebuilds the policy from its parsed directives, so spacing is normalised and empty directives
// vanish, while the order of directives and sources is kept. Hashes come after the existing
// sources.
std::string page_policy(std::string_view policy, std::span<const ScriptHash> hashes) {
  auto directives = parse_policy(policy);
  add_hashes(directives, "script-src", hashes, ScriptHash::Kind::kScript);
  add_hashes(directives, "style-src", hashes, ScriptHash::Kind::kStyle);
  std::string text;
  for (const auto& directive : directives) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) text += " " + source;
  }
  return text;
}

// Goes by the key's ending, case-sensitively: ".PNG" is not recognised and gets the plain text
// type. No listed extension is the ending of another (".mjs" does not end in ".js"), so the order
// of the table does not matter.
std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(key, extension)) return type;
  }
  return "text/plain; charset=utf-8";
}

}  // namespace config::assets
