#pragma once
// The host parser: domains (UTS #46 through ICU), IPv4 in every number form,
// IPv6, and the opaque hosts of non-special schemes. Internal to base/url.

#include <string>
#include <string_view>

#include "base/result/result.h"
#include "base/url/url.h"

namespace base::url::internal {

// Parses `input` (the host as written, not yet percent-decoded) and appends
// its serialisation to `out`. `special` is false for the opaque hosts of
// non-special schemes. On failure `out` may hold a partial host.
[[nodiscard]] Result<HostKind, ParseError> parse_host(std::string_view input, bool special,
                                                      std::string& out);

}  // namespace base::url::internal
