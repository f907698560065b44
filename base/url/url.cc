/*
 * Answers questions about an already parsed address by cutting views out of its one serialised
 * string at stored offsets. The end of a part is not stored but worked out from where the next
 * present part begins, so the accessors lean on path_end() and query_end(). Origins work
 * differently: they copy scheme and host into strings of their own and so outlive the address they
 * came from.
 */
#include "base/url/url.h"

namespace base::url {

std::string_view describe(ParseError error) {
  switch (error) {
    case ParseError::kMissingScheme:
      return "the address has no scheme and nothing to resolve it against";
    case ParseError::kInputTooLong:
      return "the address is too long";
    case ParseError::kHostMissing:
      return "the address has no host";
    case ParseError::kInvalidHost:
      return "the address has an invalid host";
    case ParseError::kInvalidIPv4:
      return "the address has an invalid IPv4 host";
    case ParseError::kInvalidIPv6:
      return "the address has an invalid IPv6 host";
    case ParseError::kInvalidPort:
      return "the address has an invalid port";
  }
  return "the address is invalid";
}

std::uint32_t Url::path_end() const {
  if (query_begin_ != kAbsent) return query_begin_;
  if (fragment_begin_ != kAbsent) return fragment_begin_;
  return static_cast<std::uint32_t>(href_.size());
}

std::uint32_t Url::query_end() const {
  return fragment_begin_ != kAbsent ? fragment_begin_ : static_cast<std::uint32_t>(href_.size());
}

// Adding 1 skips the ":". Without a port there is no ":", and the start would pass the end,
// wrapping the unsigned length in slice(), hence the test first.
std::string_view Url::port() const {
  return port_ < 0 ? std::string_view() : slice(host_end_ + 1, authority_end());
}

std::string_view Url::search() const {
  // A length of 1 is a lone "?", which query() reports as present but empty.
  if (query_begin_ == kAbsent || query_end() - query_begin_ == 1) return {};
  return slice(query_begin_, query_end());
}

std::string_view Url::hash() const {
  if (fragment_begin_ == kAbsent || href_.size() - fragment_begin_ == 1) return {};
  return slice(fragment_begin_, static_cast<std::uint32_t>(href_.size()));
}

std::optional<std::string_view> Url::query() const {
  if (query_begin_ == kAbsent) return std::nullopt;
  return slice(query_begin_ + 1, query_end());
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_begin_ == kAbsent) return std::nullopt;
  return slice(fragment_begin_ + 1, static_cast<std::uint32_t>(href_.size()));
}

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::optional<std::uint16_t> Url::port_or_default() const {
  // Port 0 counts as written; only a negative value means none.
  if (port_ >= 0) return static_cast<std::uint16_t>(port_);
  switch (scheme_kind_) {
    case SchemeKind::kHttp:
    case SchemeKind::kWs:
      return 80;
    case SchemeKind::kHttps:
    case SchemeKind::kWss:
      return 443;
    case SchemeKind::kFtp:
      return 21;
    default:
      return std::nullopt;
  }
}

Origin Url::origin() const {
  switch (scheme_kind_) {
    case SchemeKind::kHttp:
    case SchemeKind::kHttps:
    case SchemeKind::kWs:
    case SchemeKind::kWss:
    case SchemeKind::kFtp:
      return Origin(Origin::Tuple{std::string(scheme()), std::string(hostname()), port_number()});
    case SchemeKind::kFile:
      return Origin();
    case SchemeKind::kOther:
      break;
  }
  if (scheme() == "blob") {
    // The origin of the address the blob URL wraps, when that is http(s).
    auto inner = parse(pathname());
    // Checking the inner scheme before recursing limits this to one level: a blob inside a blob
    // stays opaque.
    if (inner &&
        (inner->scheme_kind_ == SchemeKind::kHttp || inner->scheme_kind_ == SchemeKind::kHttps)) {
      return inner->origin();
    }
  }
  return Origin();
}

std::string_view Origin::scheme() const { return tuple_ ? std::string_view(tuple_->scheme) : ""; }

std::string_view Origin::host() const { return tuple_ ? std::string_view(tuple_->host) : ""; }

std::optional<std::uint16_t> Origin::port() const { return tuple_ ? tuple_->port : std::nullopt; }

bool operator==(const Origin& a, const Origin& b) {
  // Comparing the optionals directly would make two opaque origins equal.
  if (!a.tuple_ || !b.tuple_) return false;
  return a.tuple_->scheme == b.tuple_->scheme && a.tuple_->host == b.tuple_->host &&
         a.tuple_->port == b.tuple_->port;
}

std::string Origin::serialization_unsafe_for_checks() const {
  if (!tuple_) return "null";
  std::string out = tuple_->scheme;
  out += "://";
  out += tuple_->host;
  if (tuple_->port) {
    out += ':';
    out += std::to_string(*tuple_->port);
  }
  return out;
}

}  // namespace base::url
