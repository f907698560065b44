#pragma once
// Checks a request before anything is sent and writes its header lines in
// the forms libcurl understands, so that libcurl sends exactly these headers.

#include <string>
#include <vector>

#include "base/http/http_client.h"

namespace base::http::detail {

// invalid_request when the method is not an HTTP token, the address is not an
// absolute https address without credentials, a header name is not a token, a
// value holds a control character (CR, LF and NUL would split the header), a
// header names the framing the client writes itself (Content-Length,
// Transfer-Encoding), or a HEAD carries a body. Messages name no values.
Result<void, Error> check_request(const Request& request);

// The caller's headers ("Name: value", or "Name;" for an empty value), then
// "Accept:", "Expect:" and "Content-Type:" for each of those the caller did
// not give, which stops libcurl from adding its own.
std::vector<std::string> header_lines(const Request& request);

// Without the optional white space (spaces and tabs) around a field value.
std::string_view trim_whitespace(std::string_view text);

}  // namespace base::http::detail
