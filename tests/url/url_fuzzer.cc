// libFuzzer target: whatever parses serialises to ASCII, its components put
// back together give the serialisation, and the serialisation parses to
// the same URL. The form-urlencoded reader and writer round-trip.
//
// Input: a first byte of 0x80 or more means no base; a smaller one is the
// length of a base address that follows, then the address itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url/url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string reassemble(const base::url::Url& url) {
  std::string out(url.protocol());
  if (url.has_host()) {
    out += "//";
    if (url.has_credentials()) {
      out += url.username();
      if (!url.password().empty()) {
        out += ':';
        out += url.password();
      }
      out += '@';
    }
    out += url.host();
  } else if (!url.has_opaque_path() && url.pathname().substr(0, 2) == "//") {
    out += "/.";
  }
  out += url.pathname();
  if (auto query = url.query()) {
    out += '?';
    out += *query;
  }
  if (auto fragment = url.fragment()) {
    out += '#';
    out += *fragment;
  }
  return out;
}

void check_url(const base::url::Url& url) {
  for (char c : url.href()) check(static_cast<unsigned char>(c) < 0x80);
  check(reassemble(url) == url.href());
  check(url.scheme().size() + 1 == url.protocol().size());
  check(url.port().empty() == !url.port_number().has_value());
  const auto again = base::url::parse(url.href());
  check(again.has_value());
  check(again->href() == url.href());
  check(again->host() == url.host() && again->pathname() == url.pathname() &&
        again->query() == url.query() && again->fragment() == url.fragment() &&
        again->username() == url.username() && again->password() == url.password() &&
        again->host_kind() == url.host_kind() && again->port_number() == url.port_number());
  const base::url::Origin origin = url.origin();
  check(!(origin == origin) == origin.is_opaque());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view base_text;
  const bool has_base = data[0] < 0x80;
  if (has_base) {
    const std::size_t length = std::min<std::size_t>(data[0], text.size());
    base_text = text.substr(0, length);
    text.remove_prefix(length);
  }
  if (has_base) {
    const auto base = base::url::parse(base_text);
    if (base) {
      check_url(*base);
      if (const auto url = base::url::parse(text, &*base)) check_url(*url);
    }
  } else if (const auto url = base::url::parse(text)) {
    check_url(*url);
  }
  const auto pairs = base::url::parse_form_urlencoded(text);
  check(base::url::parse_form_urlencoded(base::url::serialize_form_urlencoded(pairs)) == pairs);
  return 0;
}
