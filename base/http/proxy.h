#pragma once
// The proxy for one address, as GIO's resolver names it, in libcurl's terms.

#include <string>

#include "base/http/http_client.h"

namespace base::http::detail {

// The CURLOPT_PROXY value for `url`: "" for a direct connection. The lookup
// (which may run a PAC script or ask the desktop) is bounded by `deadline`.
// The answer may hold proxy credentials: it must never be logged.
Result<std::string, Error> proxy_for(const std::string& url, Clock::time_point deadline);

// One proxy address of GIO ("direct://", "http://h:p", "socks://h:p", ...) in
// libcurl's form; nothing when libcurl cannot use that kind of proxy.
std::optional<std::string> curl_proxy_from_gio(std::string_view gio_proxy);

}  // namespace base::http::detail
