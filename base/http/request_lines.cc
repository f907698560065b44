/*
 * Vets a request before it is sent and renders its headers as libcurl header lines. check_request
 * stops at the first failure, going from method to HEAD body, address and headers. header_lines
 * checks nothing itself, so it needs a request that has already passed: names and values go into
 * the lines as they are, apart from trimming. Neither function changes the request or keeps state.
 */
#include "base/http/request_lines.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/text/text.h"

namespace base::http::detail {
namespace {

// The ranges are spelled out because isalnum depends on the locale. Bytes from 0x80 up match
// neither the ranges nor kSymbols, so they are refused.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return kSymbols.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20
    // without this cast. An empty value passes.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

Error invalid(std::string message) { return Error{ErrorKind::invalid_request, std::move(message)}; }

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

Result<void, Error> check_url(const std::string& url) {
  const std::unique_ptr<CURLU, UrlDeleter> parsed{curl_url()};
  if (!parsed) {
    return unexpected(Error{ErrorKind::other, "out of memory"});
  }
  // No flag asks libcurl to guess or default a scheme, so "pos.example/x" fails here.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return unexpected(invalid("the address is not an absolute URL that can be sent"));
  }
  char* scheme = nullptr;
  // The string_view is built only after the call succeeded, as building one from a null pointer is
  // undefined.
  const bool https = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                     std::string_view{scheme} == "https";
  curl_free(scheme);
  if (!https) {
    return unexpected(invalid("only https addresses are supported"));
  }
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* credential = nullptr;
    // An absent part makes the call fail, so success alone means the part is there. The copy is
    // freed before the branch, so both paths release it.
    const bool present = curl_url_get(parsed.get(), part, &credential, 0) == CURLUE_OK;
    curl_free(credential);
    if (present) {
      return unexpected(invalid("the address carries a user name or password"));
    }
  }
  return {};
}

bool has_header(const Request& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const Header& header) {
                       return base::text::equals_ignoring_ascii_case(header.name, name);
                     });
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  // For "\t a b " first is 2 and last is 4, so three characters remain: "a b". Inner white space
  // stays.
  return text.substr(first, last - first + 1);
}

Result<void, Error> check_request(const Request& request) {
  if (!is_token(request.method)) {
    return unexpected(invalid("the method is not an HTTP token"));
  }
  if (request.method == "HEAD" && request.body) {
    return unexpected(invalid("a HEAD request cannot carry a body"));
  }
  if (auto url = check_url(request.url); !url) {
    return url;
  }
  for (std::size_t i = 0; i < request.headers.size(); ++i) {
    const Header& header = request.headers[i];
    // Positions count from 1. A name that fails the token test is reported by position alone;
    // later messages can quote it because it has passed.
    const std::string position = "header " + std::to_string(i + 1);
    if (!is_token(header.name)) {
      return unexpected(invalid(position + " has an invalid name"));
    }
    if (!is_field_value(header.value)) {
      return unexpected(
          invalid(position + " (" + header.name + ") has a value with a control character"));
    }
    if (base::text::equals_ignoring_ascii_case(header.name, "Content-Length") ||
        base::text::equals_ignoring_ascii_case(header.name, "Transfer-Encoding")) {
      return unexpected(invalid(header.name + " is written by the client itself"));
    }
  }
  return {};
}

std::vector<std::string> header_lines(const Request& request) {
  std::vector<std::string> lines;
  lines.reserve(request.headers.size() + 3);
  for (const Header& header : request.headers) {
    // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
    const std::string_view value = trim_whitespace(header.value);
    // A value of only spaces gives "X-A;", while " 1" gives "X-A: 1".
    lines.push_back(value.empty() ? header.name + ";" : header.name + ": " + std::string{value});
  }
  static constexpr std::array<std::string_view, 3> kLibcurlDefaults{"Accept", "Expect",
                                                                    "Content-Type"};
  for (const std::string_view name : kLibcurlDefaults) {
    // The comparison ignores case, so a caller's "accept" also prevents the "Accept:" line. Two
    // headers, one of them Accept, give four lines.
    if (!has_header(request, name)) {
      lines.push_back(std::string{name} + ":");
    }
  }
  return lines;
}

}  // namespace base::http::detail
