#pragma once
// Addresses as the WHATWG URL Standard defines them: one parser for every
// address the program reads, compares or builds.
//
// A Url is immutable: its serialisation (href) plus the offsets of its
// components, so every accessor is a view into href and allocates nothing.
// The only way to get one is parse(); a text that failed to parse stays a
// string and can be shown, never used as an address.
//
// Everything here is a pure function of its arguments and safe on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"

namespace base::url {

enum class ParseError {
  kMissingScheme,  // no scheme, and no base it could be resolved against
  kInputTooLong,   // the address would not fit the offsets (over 4 GiB)
  kHostMissing,    // a special scheme with an empty host, or "user@" and no host
  kInvalidHost,    // a forbidden code point, or a domain that UTS #46 refuses
  kInvalidIPv4,    // a host that ends in a number but is no IPv4 address
  kInvalidIPv6,    // a bracketed host that is no IPv6 address
  kInvalidPort,    // a port with a non-digit, or over 65535
};

// A short English sentence for logs and error replies. It never quotes the
// input, which may carry credentials.
[[nodiscard]] std::string_view describe(ParseError error);

enum class HostKind : std::uint8_t {
  kNone,    // no host at all (mailto:x, sc:/path)
  kEmpty,   // an empty host (file:///x, sc:///x)
  kDomain,  // a domain of a special scheme, ASCII after UTS #46
  kIPv4,
  kIPv6,    // host() and hostname() give the bracketed form
  kOpaque,  // the host of a non-special scheme, percent-encoded as written
};

class Origin;

class Url {
 public:
  // The whole serialisation.
  [[nodiscard]] std::string_view href() const { return href_; }
  // The URL API's getters: protocol() ends with ":", search() and hash()
  // begin with "?" and "#" and are empty both when the part is absent and
  // when it is empty; host() includes ":port".
  [[nodiscard]] std::string_view protocol() const { return slice(0, scheme_end_ + 1); }
  [[nodiscard]] std::string_view username() const { return slice(username_begin_, username_end_); }
  [[nodiscard]] std::string_view password() const { return slice(password_begin_, password_end_); }
  [[nodiscard]] std::string_view host() const { return slice(host_begin_, authority_end()); }
  [[nodiscard]] std::string_view hostname() const { return slice(host_begin_, host_end_); }
  [[nodiscard]] std::string_view port() const;
  [[nodiscard]] std::string_view pathname() const { return slice(path_begin_, path_end()); }
  [[nodiscard]] std::string_view search() const;
  [[nodiscard]] std::string_view hash() const;

  // The scheme without ":", lower-cased by the parser.
  [[nodiscard]] std::string_view scheme() const { return slice(0, scheme_end_); }
  // Tell an absent part from an empty one: "https://x/?" has an empty query,
  // "https://x/" none. No leading "?" or "#".
  [[nodiscard]] std::optional<std::string_view> query() const;
  [[nodiscard]] std::optional<std::string_view> fragment() const;
  // The port written in the address; the parser drops the scheme's default.
  [[nodiscard]] std::optional<std::uint16_t> port_number() const;
  // The written port, else the scheme's default port (none for most schemes).
  [[nodiscard]] std::optional<std::uint16_t> port_or_default() const;
  [[nodiscard]] HostKind host_kind() const { return host_kind_; }
  [[nodiscard]] bool has_host() const { return host_kind_ != HostKind::kNone; }
  [[nodiscard]] bool has_credentials() const {
    return username_end_ != username_begin_ || password_end_ != password_begin_;
  }
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_; }
  // http, https, ws, wss, ftp and file.
  [[nodiscard]] bool is_special() const { return scheme_kind_ != SchemeKind::kOther; }

  [[nodiscard]] Origin origin() const;

  // Equal serialisations; the fragment counts.
  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  enum class SchemeKind : std::uint8_t { kOther, kHttp, kHttps, kWs, kWss, kFtp, kFile };
  [[nodiscard]] SchemeKind scheme_kind() const { return scheme_kind_; }

 private:
  friend class Parser;
  Url() = default;

  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  [[nodiscard]] std::string_view slice(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  // Where host and port end: the path begins there, after "/." when the
  // serialisation needs it to keep "//" in a host-less path from reading as
  // an authority.
  [[nodiscard]] std::uint32_t authority_end() const { return path_begin_ - (dot_slash_ ? 2 : 0); }
  [[nodiscard]] std::uint32_t path_end() const;
  [[nodiscard]] std::uint32_t query_end() const;

  std::string href_;
  std::uint32_t scheme_end_ = 0;  // the ":" after the scheme
  std::uint32_t username_begin_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_begin_ = 0;
  std::uint32_t password_end_ = 0;
  std::uint32_t host_begin_ = 0;
  std::uint32_t host_end_ = 0;  // a ":port" follows up to authority_end()
  std::uint32_t path_begin_ = 0;
  std::uint32_t query_begin_ = kAbsent;     // the "?"
  std::uint32_t fragment_begin_ = kAbsent;  // the "#"
  std::int32_t port_ = -1;
  SchemeKind scheme_kind_ = SchemeKind::kOther;
  HostKind host_kind_ = HostKind::kNone;
  bool opaque_path_ = false;
  bool dot_slash_ = false;
};

// Parses `input` as an absolute address, or as a reference resolved against
// `base`. The input is UTF-8; an invalid sequence reads as U+FFFD, as it
// would once decoded for a page. Leading and trailing C0 controls and spaces
// and every tab and newline are dropped, as the Standard says.
[[nodiscard]] Result<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// An origin: the tuple (scheme, host, port) of http, https, ws, wss and ftp
// addresses and of blob addresses that wrap an http(s) one; otherwise opaque.
// An opaque origin equals no origin, not even itself: every check that
// compares origins fails closed on one.
class Origin {
 public:
  // A fresh opaque origin.
  Origin() = default;

  [[nodiscard]] bool is_opaque() const { return !tuple_.has_value(); }
  // Empty for an opaque origin.
  [[nodiscard]] std::string_view scheme() const;
  [[nodiscard]] std::string_view host() const;
  // The port written in the address; none when it was the scheme's default.
  [[nodiscard]] std::optional<std::uint16_t> port() const;

  friend bool operator==(const Origin& a, const Origin& b);

  // "https://host:port", the ASCII serialisation. Every opaque origin gives
  // "null", so two different opaque origins serialise alike: never compare
  // these strings to decide anything; compare the Origin values.
  [[nodiscard]] std::string serialization_unsafe_for_checks() const;

 private:
  friend class Url;
  struct Tuple {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
  };
  explicit Origin(Tuple tuple) : tuple_(std::move(tuple)) {}
  std::optional<Tuple> tuple_;
};

// application/x-www-form-urlencoded, as URLSearchParams reads and writes it.
struct FormPair {
  std::string name;
  std::string value;
  friend bool operator==(const FormPair&, const FormPair&) = default;
};

// Splits on "&", then at the first "="; "+" is a space; percent-escapes are
// decoded and invalid UTF-8 becomes U+FFFD. Never fails.
[[nodiscard]] std::vector<FormPair> parse_form_urlencoded(std::string_view input);
// The inverse: "name=value&..." with spaces as "+" and everything outside
// the alphanumerics and *-._ percent-encoded as UTF-8.
[[nodiscard]] std::string serialize_form_urlencoded(std::span<const FormPair> pairs);

}  // namespace base::url
