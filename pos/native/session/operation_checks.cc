// The checks of an API proxy call's arguments, apart from the proxy so that
// the fuzzer can be built from them alone.

#include <algorithm>
#include <array>
#include <string>

#include "base/text/text.h"
#include "pos/native/session/api_proxy.h"

namespace pos::session {
namespace {

base::Unexpected<std::string> fail(std::string_view text) {
  return base::unexpected(std::string(text));
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  const char l = base::text::to_ascii_lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

bool is_unreserved(int byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

bool has_encoded_unreserved(std::string_view text) {
  for (std::size_t at = text.find('%'); at != std::string_view::npos && at + 2 < text.size();
       at = text.find('%', at + 1)) {
    const int high = hex_value(text[at + 1]);
    const int low = hex_value(text[at + 2]);
    if (high >= 0 && low >= 0 && is_unreserved(high * 16 + low)) {
      return true;
    }
  }
  return false;
}

bool has_dot_segment(std::string_view path) {
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (path.substr(begin, end - begin) == ".") {
      return true;
    }
    begin = end + 1;
  }
  return false;
}

// What no part of a path may hold: it would end the request line, cut the
// path short or be read as a separator.
bool has_forbidden_byte(std::string_view path) {
  return path.find_first_of("#\\") != std::string_view::npos ||
         std::any_of(path.begin(), path.end(), is_control);
}

// What the HTTP library (libcurl, and GIO's proxy lookup before it) would
// refuse to send, so that a refusal is known as invalid before anything goes
// out and never looks like a request that may have reached the server: a
// space, a "%" without two hex digits, or escapes that decode to a NUL or to
// text that is not UTF-8.
bool is_unsendable(std::string_view path) {
  if (path.find(' ') != std::string_view::npos) {
    return true;
  }
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (path[at] != '%') {
      decoded += path[at];
      continue;
    }
    const int high = at + 1 < path.size() ? hex_value(path[at + 1]) : -1;
    const int low = at + 2 < path.size() ? hex_value(path[at + 2]) : -1;
    if (high < 0 || low < 0 || (high == 0 && low == 0)) {
      return true;
    }
    decoded += static_cast<char>(high * 16 + low);
    at += 2;
  }
  return !base::text::is_valid_utf8(decoded);
}

// The route (before the first "?") must not reach another endpoint however a
// server decodes or normalises it. A ";" starts a path parameter, which
// servlet-style servers drop from the segment before routing: "/auth;x/token"
// and "/.;/auth/token" would reach "/auth/token".
bool is_disguised_route(std::string_view route) {
  const std::string lowered = base::text::ascii_lowercase(route);
  return route.find("..") != std::string_view::npos || route.find(';') != std::string_view::npos ||
         lowered.find("%2e") != std::string::npos || lowered.find("%2f") != std::string::npos ||
         lowered.find("%5c") != std::string::npos || lowered.find("%3b") != std::string::npos ||
         has_dot_segment(route) || has_encoded_unreserved(route);
}

}  // namespace

// The query may hold what a search needs ("1/2 kg" as %2F, "A\B" as %5C,
// "1..2"): a server never takes it as a path.
base::Result<void> check_operation_path(std::string_view path) {
  const std::string_view route = path.substr(0, path.find('?'));
  const bool refused = path.empty() || path.front() != '/' || path.starts_with("//") ||
                       path.starts_with("/auth/") || has_forbidden_byte(path) ||
                       is_unsendable(path) || is_disguised_route(route);
  if (refused) {
    return fail(text::kInvalidOperation);
  }
  return {};
}

bool is_proxy_method(std::string_view method) {
  static constexpr std::array<std::string_view, 5> kMethods{"GET", "POST", "PUT", "PATCH",
                                                            "DELETE"};
  return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

bool is_operation_key(std::string_view key) {
  return !key.empty() && key.size() <= kMaxOperationKeyBytes &&
         std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == ':';
         });
}

}  // namespace pos::session
