// The basic URL parser of the WHATWG URL Standard, without state override
// (a Url never changes). It writes the serialisation as it goes and records
// where each component lies, so the finished Url needs no second pass.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/url/internal/encoding.h"
#include "base/url/internal/host.h"
#include "base/url/url.h"

namespace base::url {

using internal::encode_table;
using internal::EncodeSet;
using internal::is_ascii_alpha;
using internal::is_ascii_digit;
using internal::to_ascii_lower;

namespace {

using Fail = Unexpected<ParseError>;

// Past this the serialisation (each byte at most nine after repair and
// escaping) could overflow the 32-bit offsets.
constexpr std::size_t kMaxInput = std::size_t{256} << 20;
// Marks an offset not yet written; finish() turns it into Url::kAbsent.
constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();

// Expects lower case, which write_scheme() ensures before it asks. Any result but kOther makes the
// URL special, which changes how slashes, hosts and queries are read.
Url::SchemeKind scheme_kind_of(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return Url::SchemeKind::kWs;
      break;
    case 3:
      if (scheme == "wss") return Url::SchemeKind::kWss;
      if (scheme == "ftp") return Url::SchemeKind::kFtp;
      break;
    case 4:
      if (scheme == "http") return Url::SchemeKind::kHttp;
      if (scheme == "file") return Url::SchemeKind::kFile;
      break;
    case 5:
      if (scheme == "https") return Url::SchemeKind::kHttps;
      break;
    default:
      break;
  }
  return Url::SchemeKind::kOther;
}

// -1 equals no parsed port, so port() keeps any port written for such a scheme.
int default_port(Url::SchemeKind kind) {
  switch (kind) {
    case Url::SchemeKind::kHttp:
    case Url::SchemeKind::kWs:
      return 80;
    case Url::SchemeKind::kHttps:
    case Url::SchemeKind::kWss:
      return 443;
    case Url::SchemeKind::kFtp:
      return 21;
    default:
      return -1;
  }
}

// Accepts "C|" as well as "C:". finish_segment() rewrites the bar, so paths already written are
// tested with the stricter form below.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// A drive letter followed by the end or by one of / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s) {
  // The byte after the pair matters: "C:/x" and "C:" qualify, but "C:x" is an ordinary segment.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// An escaped dot counts as a dot. "%" is not in the path encode set, so "%2e" reaches this test as
// written.
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && to_ascii_lower(s[2]) == 'e');
}

// The length tells the spellings apart: "..", then ".%2e" and "%2e.", then "%2e%2e".
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_single_dot(s.substr(1))) ||
             (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6:
      return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default:
      return false;
  }
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// everywhere; invalid UTF-8 becomes U+FFFD. `storage` is touched only when
// the input needs rewriting.
std::string_view preprocess(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  bool has_tab_or_newline = false;
  bool ascii = true;
  for (char c : input) {
    has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
    ascii &= static_cast<unsigned char>(c) < 0x80;
  }
  // Trimming only narrows the view, but taking bytes out of the middle needs a copy.
  if (has_tab_or_newline) {
    storage.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') storage += c;
    }
    input = storage;
  }
  if (!ascii && !internal::is_valid_utf8(input)) {
    // input may view storage here; the repair builds its own string before the assignment replaces
    // the old one.
    storage = internal::repair_utf8(input);
    input = storage;
  }
  return input;
}

}  // namespace

// A one-shot state machine: run() preprocesses the input, calls step() until kDone, then lets
// finish() fill in the offsets. Each state method reads from pos_, appends to out() and returns
// the next state, leaving pos_ where that state starts. The *_begin_ and *_end_ fields are
// positions in the output, not the input. Output comes either from parsed text or from the base's
// href, copied together with its offsets.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Result<Url, ParseError> run() {
    // Tested first, so that preprocessing does not copy an oversized input.
    if (in_.size() > kMaxInput) return Fail{ParseError::kInputTooLong};
    in_ = preprocess(in_, storage_);
    out().reserve(in_.size() + (base_ ? base_->href_.size() : 0) + 8);
    State state = State::kSchemeStart;
    while (state != State::kDone) {
      auto next = step(state);
      if (!next) return Fail{next.error()};
      state = *next;
    }
    return finish();
  }

 private:
  enum class State {
    kSchemeStart,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
    kDone,
  };
  using Step = Result<State, ParseError>;

  // Runs one state to its end. The methods consume whole components, not single characters, and
  // path() loops over the segments itself.
  Step step(State state) {
    switch (state) {
      case State::kSchemeStart:
        return scheme_start();
      case State::kNoScheme:
        return no_scheme();
      case State::kSpecialRelativeOrAuthority:
        return special_relative_or_authority();
      case State::kPathOrAuthority:
        return path_or_authority();
      case State::kRelative:
        return relative();
      case State::kRelativeSlash:
        return relative_slash();
      case State::kSpecialAuthoritySlashes:
        return special_authority_slashes();
      case State::kSpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes();
      case State::kAuthority:
        return authority();
      case State::kHost:
        return host();
      case State::kPort:
        return port();
      case State::kFile:
        return file();
      case State::kFileSlash:
        return file_slash();
      case State::kFileHost:
        return file_host();
      case State::kPathStart:
        return path_start();
      case State::kPath:
        return path();
      case State::kOpaquePath:
        return opaque_path();
      case State::kQuery:
        return query();
      case State::kFragment:
        return fragment();
      case State::kDone:
        break;
    }
    return State::kDone;
  }

  // ---- input ----------------------------------------------------------------

  static constexpr int kEof = -1;
  // An int, so that kEof differs from every byte value, including a NUL byte inside the input.
  [[nodiscard]] int c() const { return at(pos_); }
  [[nodiscard]] int at(std::size_t i) const {
    return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  // Meaningful only once the scheme is written or copied from the base; is_slash() and
  // ends_authority() depend on it.
  [[nodiscard]] bool special() const { return url_.scheme_kind_ != Url::SchemeKind::kOther; }
  [[nodiscard]] bool is_file() const { return url_.scheme_kind_ == Url::SchemeKind::kFile; }
  // A "/", or a "\" in a special URL.
  [[nodiscard]] bool is_slash(int ch) const { return ch == '/' || (ch == '\\' && special()); }
  // Where the authority (or a host) ends.
  [[nodiscard]] bool ends_authority(int ch) const {
    return ch == kEof || ch == '?' || ch == '#' || is_slash(ch);
  }

  std::string& out() { return url_.href_; }

  // ---- copying from the base --------------------------------------------------

  [[nodiscard]] bool base_is_file() const {
    return base_ != nullptr && base_->scheme_kind_ == Url::SchemeKind::kFile;
  }

  // The base's scheme, credentials, host and port: a prefix of its href.
  void copy_base_authority() {
    const Url& b = *base_;
    // Replaces the whole output, so a scheme written earlier is not doubled. The bytes are an
    // exact prefix of the base's href, so its offsets hold here without shifting.
    out().assign(b.href_, 0, b.authority_end());
    url_.scheme_kind_ = b.scheme_kind_;
    scheme_end_ = b.scheme_end_;
    username_begin_ = b.username_begin_;
    username_end_ = b.username_end_;
    password_begin_ = b.password_begin_;
    password_end_ = b.password_end_;
    host_begin_ = b.host_begin_;
    host_end_ = b.host_end_;
    url_.port_ = b.port_;
    url_.host_kind_ = b.host_kind_;
  }

  void copy_base_scheme() {
    // scheme_end_ is the position of the ":", so the + 1 takes it in.
    out().assign(base_->href_, 0, base_->scheme_end_ + 1);
    url_.scheme_kind_ = base_->scheme_kind_;
    scheme_end_ = base_->scheme_end_;
  }

  void copy_base_path() {
    path_begin_ = out().size();
    out() += base_->pathname();
  }

  void copy_base_query() {
    // Tests for presence, not length, so a present but empty query still writes its "?".
    if (const auto q = base_->query()) {
      query_begin_ = out().size();
      out() += '?';
      out() += *q;
    }
  }

  // ---- writing ----------------------------------------------------------------

  void write_scheme(std::string_view scheme) {
    // Needs an empty output, because the scheme is read back from its start, by then in the lower
    // case that scheme_kind_of() expects.
    for (char ch : scheme) out() += to_ascii_lower(ch);
    url_.scheme_kind_ = scheme_kind_of(std::string_view(out()).substr(0, scheme.size()));
    scheme_end_ = out().size();
    out() += ':';
  }

  // "//" and no credentials: the host follows.
  void begin_authority() {
    // The empty spans sit where the host will start; authority() widens them if it finds
    // credentials.
    out() += "//";
    username_begin_ = username_end_ = password_begin_ = password_end_ = out().size();
  }

  void write_empty_host() {
    host_begin_ = host_end_ = out().size();
    url_.host_kind_ = HostKind::kEmpty;
  }

  Result<void, ParseError> write_host(std::string_view buffer) {
    host_begin_ = out().size();
    // The scheme must be known by now, since special() decides how the buffer is read. On failure
    // out() may hold part of a host, which is dropped with the whole URL.
    auto kind = internal::parse_host(buffer, special(), out());
    if (!kind) return Fail{kind.error()};
    url_.host_kind_ = *kind;
    host_end_ = out().size();
    return {};
  }

  void begin_path() {
    // Keeps the first position, so states can call this again without moving a path already begun
    // or copied.
    if (path_begin_ == kUnset) path_begin_ = out().size();
  }

  void begin_query() {
    begin_path();
    query_begin_ = out().size();
    out() += '?';
  }

  void begin_fragment() {
    begin_path();
    fragment_begin_ = out().size();
    out() += '#';
  }

  // Drops the last path segment, except a lone drive letter of a file URL.
  void shorten_path() {
    const std::string_view path = std::string_view(out()).substr(path_begin_);
    if (path.empty()) return;
    // Cuts at the last "/": "/a/b" becomes "/a", and "/a" becomes empty. A path that gets here
    // starts with "/", so one is found.
    const std::size_t last = path.rfind('/');
    if (is_file() && last == 0 && is_normalized_windows_drive_letter(path.substr(1))) return;
    out().resize(path_begin_ + last);
  }

  // ---- states -----------------------------------------------------------------

  Step scheme_start() {
    if (c() == kEof || !is_ascii_alpha(static_cast<char>(c()))) return State::kNoScheme;
    // Nothing is written until the ":" is found, because a relative reference such as "a/b" begins
    // like a scheme.
    std::size_t end = pos_ + 1;
    while (end < in_.size()) {
      const char ch = in_[end];
      if (!is_ascii_alpha(ch) && !is_ascii_digit(ch) && ch != '+' && ch != '-' && ch != '.') break;
      ++end;
    }
    if (at(end) != ':') return State::kNoScheme;  // start over, reading a relative reference
    write_scheme(in_.substr(pos_, end - pos_));
    pos_ = end + 1;
    if (is_file()) return State::kFile;
    if (special()) {
      if (base_ != nullptr && base_->scheme() == url_scheme()) {
        return State::kSpecialRelativeOrAuthority;
      }
      return State::kSpecialAuthoritySlashes;
    }
    // One slash is consumed here; if no second follows, path() writes it again as the start of the
    // first segment.
    if (c() == '/') {
      ++pos_;
      return State::kPathOrAuthority;
    }
    return State::kOpaquePath;
  }

  [[nodiscard]] std::string_view url_scheme() const {
    return std::string_view(url_.href_).substr(0, scheme_end_);
  }

  Step no_scheme() {
    pos_ = 0;
    // An opaque base has no segments to resolve against, so only a fragment reference can use it.
    if (base_ == nullptr || (base_->opaque_path_ && c() != '#')) {
      return Fail{ParseError::kMissingScheme};
    }
    if (base_->opaque_path_) {
      // The base with its query, a new fragment.
      const std::uint32_t end = base_->fragment_begin_ != Url::kAbsent
                                    ? base_->fragment_begin_
                                    : static_cast<std::uint32_t>(base_->href_.size());
      // Called for the scheme and the offsets; its output is replaced below by the base's href up
      // to the fragment. The path and query offsets stay right because the text before them is
      // unchanged.
      copy_base_authority();
      path_begin_ = base_->path_begin_;
      query_begin_ = base_->query_begin_ == Url::kAbsent ? kUnset : base_->query_begin_;
      out().assign(base_->href_, 0, end);
      url_.opaque_path_ = true;
      begin_fragment();
      ++pos_;
      return State::kFragment;
    }
    return base_is_file() ? State::kFile : State::kRelative;
  }

  Step special_relative_or_authority() {
    if (c() == '/' && at(pos_ + 1) == '/') {
      pos_ += 2;
      return State::kSpecialAuthorityIgnoreSlashes;
    }
    // pos_ has not moved, so for "http:/x" relative() still sees the slash.
    return State::kRelative;
  }

  Step path_or_authority() {
    if (c() == '/') {
      ++pos_;
      return State::kAuthority;
    }
    return State::kPath;
  }

  Step relative() {
    // The scheme comes first because is_slash() depends on it, and alone because a "//" would
    // bring a new authority.
    copy_base_scheme();
    if (is_slash(c())) {
      ++pos_;
      return State::kRelativeSlash;
    }
    copy_base_authority();
    copy_base_path();
    if (c() == '?') {
      begin_query();
      ++pos_;
      return State::kQuery;
    }
    if (c() == '#') {
      copy_base_query();
      begin_fragment();
      ++pos_;
      return State::kFragment;
    }
    if (c() != kEof) {
      shorten_path();
      return State::kPath;
    }
    copy_base_query();
    return State::kDone;
  }

  Step relative_slash() {
    // A second slash names a new host, so "//h/x" replaces the base's authority. A single one
    // keeps the authority and replaces the path.
    if (special() && is_slash(c())) {
      ++pos_;
      return State::kSpecialAuthorityIgnoreSlashes;
    }
    if (c() == '/') {
      ++pos_;
      return State::kAuthority;
    }
    copy_base_authority();
    return State::kPath;
  }

  Step special_authority_slashes() {
    if (c() == '/' && at(pos_ + 1) == '/') pos_ += 2;
    return State::kSpecialAuthorityIgnoreSlashes;
  }

  Step special_authority_ignore_slashes() {
    while (c() == '/' || c() == '\\') ++pos_;
    return State::kAuthority;
  }

  // The credentials are everything before the last "@" of the authority.
  Step authority() {
    begin_authority();
    std::size_t end = pos_;
    while (!ends_authority(at(end))) ++end;
    // Splitting at the last "@" and the first ":" makes "u:p@q:r@h" the user "u" and the password
    // "p%40q%3Ar", since both bytes are in the userinfo set.
    const std::size_t at_sign = in_.substr(pos_, end - pos_).rfind('@');
    if (at_sign == std::string_view::npos) return State::kHost;
    const std::size_t host_start = pos_ + at_sign + 1;
    // Credentials with no host after them fail, even in a non-special URL, where an empty host
    // alone is allowed.
    if (host_start == end) return Fail{ParseError::kHostMissing};
    const std::string_view userinfo = in_.substr(pos_, at_sign);
    const std::size_t colon = userinfo.find(':');
    const auto& set = encode_table(EncodeSet::kUserinfo);
    internal::append_percent_encoded(out(), userinfo.substr(0, colon), set);
    username_end_ = password_begin_ = password_end_ = out().size();
    if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
      out() += ':';
      password_begin_ = out().size();
      internal::append_percent_encoded(out(), userinfo.substr(colon + 1), set);
      password_end_ = out().size();
    }
    // For "@h" and ":@h" nothing was written, so the "@" is left out as well.
    if (out().size() != username_begin_) out() += '@';
    pos_ = host_start;
    return State::kHost;
  }

  Step host() {
    std::size_t end = pos_;
    bool inside_brackets = false;
    while (!ends_authority(at(end))) {
      const char ch = in_[end];
      // Colons inside brackets belong to an IPv6 address; outside them the first one starts the
      // port.
      if (ch == ':' && !inside_brackets) break;
      if (ch == '[') inside_brackets = true;
      if (ch == ']') inside_brackets = false;
      ++end;
    }
    const std::string_view buffer = in_.substr(pos_, end - pos_);
    const bool port_follows = at(end) == ':';
    if (buffer.empty() && (port_follows || special())) return Fail{ParseError::kHostMissing};
    if (auto written = write_host(buffer); !written) return Fail{written.error()};
    pos_ = end;
    if (port_follows) {
      ++pos_;
      return State::kPort;
    }
    return State::kPathStart;
  }

  Step port() {
    std::size_t end = pos_;
    std::uint32_t value = 0;
    while (end < in_.size() && is_ascii_digit(in_[end])) {
      value = value * 10 + static_cast<std::uint32_t>(in_[end] - '0');
      // Tested after each digit, so value can't overflow however many follow. Leading zeros do no
      // harm: "0080" is 80.
      if (value > 65535) return Fail{ParseError::kInvalidPort};
      ++end;
    }
    if (!ends_authority(at(end))) return Fail{ParseError::kInvalidPort};
    if (end != pos_ && static_cast<int>(value) != default_port(url_.scheme_kind_)) {
      url_.port_ = static_cast<std::int32_t>(value);
      out() += ':';
      out() += std::to_string(value);
    }
    pos_ = end;
    return State::kPathStart;
  }

  Step file() {
    // The output is empty when no_scheme() led here; scheme_start() has already written the
    // scheme.
    if (out().empty()) write_scheme("file");
    if (c() == '/' || c() == '\\') {
      ++pos_;
      return State::kFileSlash;
    }
    if (base_is_file()) {
      copy_base_authority();
      copy_base_path();
      if (c() == '?') {
        begin_query();
        ++pos_;
        return State::kQuery;
      }
      if (c() == '#') {
        copy_base_query();
        begin_fragment();
        ++pos_;
        return State::kFragment;
      }
      if (c() == kEof) {
        copy_base_query();
        return State::kDone;
      }
      // A drive letter starts a path of its own: against "/C:/a", "D:/x" gives "/D:/x", not
      // "/C:/D:/x".
      if (!starts_with_windows_drive_letter(in_.substr(pos_))) {
        shorten_path();
      } else {
        out().resize(path_begin_);
      }
      return State::kPath;
    }
    begin_authority();
    write_empty_host();
    return State::kPath;
  }

  Step file_slash() {
    if (c() == '/' || c() == '\\') {
      ++pos_;
      return State::kFileHost;
    }
    if (base_is_file()) {
      copy_base_authority();
      begin_path();
      const std::string_view base_path = base_->pathname();
      // The base's first segment, such as "C:" of "/C:/a". Without a second slash, npos - 1 still
      // exceeds the length, so substr() takes the rest.
      const std::string_view first =
          base_path.size() > 1 ? base_path.substr(1, base_path.find('/', 1) - 1) : "";
      if (!starts_with_windows_drive_letter(in_.substr(pos_)) &&
          is_normalized_windows_drive_letter(first)) {
        out() += '/';
        out() += first;
      }
    } else {
      begin_authority();
      write_empty_host();
    }
    return State::kPath;
  }

  Step file_host() {
    std::size_t end = pos_;
    // A ":" does not end the buffer: no port is read for file URLs, and the drive letter test
    // below needs to see the colon.
    while (end < in_.size() && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' &&
           in_[end] != '#') {
      ++end;
    }
    const std::string_view buffer = in_.substr(pos_, end - pos_);
    pos_ = end;
    begin_authority();
    if (is_windows_drive_letter(buffer)) {
      // "file://C:/x": the drive letter is the first path segment.
      write_empty_host();
      begin_path();
      out() += '/';
      // Leaves the segment open, so path() continues it instead of writing another "/", and
      // finish_segment() turns "C|" into "C:".
      segment_begin_ = out().size();
      out() += buffer;
      return State::kPath;
    }
    if (buffer.empty()) {
      write_empty_host();
      return State::kPathStart;
    }
    if (auto written = write_host(buffer); !written) return Fail{written.error()};
    // Compared after parsing, when case and escapes are resolved, so "LOCALHOST" and "%6Cocalhost"
    // match too.
    if (hostname_written() == "localhost") {
      out().resize(host_begin_);
      write_empty_host();
    }
    return State::kPathStart;
  }

  [[nodiscard]] std::string_view hostname_written() const {
    return std::string_view(url_.href_).substr(host_begin_, host_end_ - host_begin_);
  }

  Step path_start() {
    begin_path();
    if (special()) {
      if (is_slash(c())) ++pos_;
      return State::kPath;
    }
    if (c() == '?') {
      begin_query();
      ++pos_;
      return State::kQuery;
    }
    if (c() == '#') {
      begin_fragment();
      ++pos_;
      return State::kFragment;
    }
    if (c() == kEof) return State::kDone;
    if (c() == '/') ++pos_;
    return State::kPath;
  }

  // Segment by segment up to "?", "#" or the end. A segment may already be
  // open (the drive letter that file_host() found).
  Step path() {
    begin_path();
    const auto& set = encode_table(EncodeSet::kPath);
    for (;;) {
      if (segment_begin_ == kUnset) {
        out() += '/';
        segment_begin_ = out().size();
      }
      std::size_t end = pos_;
      while (end < in_.size()) {
        const char ch = in_[end];
        if (ch == '?' || ch == '#' || is_slash(static_cast<unsigned char>(ch))) break;
        ++end;
      }
      internal::append_percent_encoded(out(), in_.substr(pos_, end - pos_), set);
      pos_ = end;
      // Must run before segment_begin_ is reset, as that marks the segment to judge. It may cut
      // the output back, but does not move pos_.
      finish_segment(is_slash(c()));
      segment_begin_ = kUnset;
      if (c() == kEof) return State::kDone;
      if (c() == '?') {
        begin_query();
        ++pos_;
        return State::kQuery;
      }
      if (c() == '#') {
        begin_fragment();
        ++pos_;
        return State::kFragment;
      }
      ++pos_;  // a slash: the next segment
    }
  }

  // The segment from segment_begin_ to the end of the output is complete.
  void finish_segment(bool slash_follows) {
    const std::string_view segment = std::string_view(out()).substr(segment_begin_);
    if (is_double_dot(segment)) {
      // The cut also removes the segment's own "/". For "/a/b/.." it leaves "/a/b", which
      // shorten_path() makes "/a". At the end of the path a slash is put back, giving "/a/";
      // before another segment path() writes it.
      out().resize(segment_begin_ - 1);
      shorten_path();
      if (!slash_follows) out() += '/';
    } else if (is_single_dot(segment)) {
      out().resize(segment_begin_ - 1);
      if (!slash_follows) out() += '/';
    } else if (is_file() && segment_begin_ - 1 == path_begin_ && is_windows_drive_letter(segment)) {
      // Only the first segment of a file path can be a drive. "|" is not in the path encode set,
      // so it arrives here unescaped.
      out()[segment_begin_ + 1] = ':';
    }
  }

  Step opaque_path() {
    begin_path();
    url_.opaque_path_ = true;
    std::size_t end = pos_;
    while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
    // Slashes and dot segments are not interpreted here, so "a:b/../c" keeps its path as written.
    internal::append_percent_encoded(out(), in_.substr(pos_, end - pos_),
                                     encode_table(EncodeSet::kC0Control));
    pos_ = end;
    if (c() == '?') {
      begin_query();
      ++pos_;
      return State::kQuery;
    }
    if (c() == '#') {
      begin_fragment();
      ++pos_;
      return State::kFragment;
    }
    return State::kDone;
  }

  Step query() {
    std::size_t end = in_.find('#', pos_);
    if (end == std::string_view::npos) end = in_.size();
    // Special URLs escape the single quote as well. A further "?" is ordinary query text; only "#"
    // ends it.
    internal::append_percent_encoded(
        out(), in_.substr(pos_, end - pos_),
        encode_table(special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery));
    pos_ = end;
    if (c() == '#') {
      begin_fragment();
      ++pos_;
      return State::kFragment;
    }
    return State::kDone;
  }

  Step fragment() {
    // All that is left belongs to the fragment, further "#" signs included.
    internal::append_percent_encoded(out(), in_.substr(pos_), encode_table(EncodeSet::kFragment));
    pos_ = in_.size();
    return State::kDone;
  }

  // ---- the finished value -----------------------------------------------------

  Result<Url, ParseError> finish() {
    begin_path();
    if (url_.host_kind_ == HostKind::kNone) {
      // No authority: the host fields sit, empty, right after the scheme.
      username_begin_ = username_end_ = password_begin_ = password_end_ = host_begin_ = host_end_ =
          scheme_end_ + 1;
      // A host-less path that starts with "//" is written as "/.//" so that
      // the serialisation parses back to the same URL.
      const std::string_view path = std::string_view(out()).substr(path_begin_);
      // For "a:/..//p" the path comes to "//p", which right after "a:" would read as the host "p",
      // so the result is "a:/.//p". path_begin_ moves past the inserted "/.", which is thus not
      // part of the path, and the later offsets move with it.
      if (!url_.opaque_path_ && path.size() >= 2 && path[0] == '/' && path[1] == '/') {
        out().insert(path_begin_, "/.");
        path_begin_ += 2;
        if (query_begin_ != kUnset) query_begin_ += 2;
        if (fragment_begin_ != kUnset) fragment_begin_ += 2;
        url_.dot_slash_ = true;
      }
    }
    // Text copied from the base adds to the length, so the input limit alone does not bound it. An
    // offset must stay below kAbsent to be told apart from an absent one.
    if (out().size() >= Url::kAbsent) return Fail{ParseError::kInputTooLong};
    const auto offset = [](std::size_t v) {
      return v == kUnset ? Url::kAbsent : static_cast<std::uint32_t>(v);
    };
    url_.scheme_end_ = offset(scheme_end_);
    url_.username_begin_ = offset(username_begin_);
    url_.username_end_ = offset(username_end_);
    url_.password_begin_ = offset(password_begin_);
    url_.password_end_ = offset(password_end_);
    url_.host_begin_ = offset(host_begin_);
    url_.host_end_ = offset(host_end_);
    url_.path_begin_ = offset(path_begin_);
    url_.query_begin_ = offset(query_begin_);
    url_.fragment_begin_ = offset(fragment_begin_);
    // Moves the URL out, so a Parser can run only once.
    return std::move(url_);
  }

  std::string_view in_;
  const Url* base_;
  // Backs in_ once preprocess() has rewritten the input, so it must not change after that.
  std::string storage_;
  std::size_t pos_ = 0;
  Url url_;
  // The offsets stay at full width until finish() has checked the length, and are narrowed only
  // then.
  std::size_t scheme_end_ = 0;
  std::size_t username_begin_ = 0;
  std::size_t username_end_ = 0;
  std::size_t password_begin_ = 0;
  std::size_t password_end_ = 0;
  std::size_t host_begin_ = 0;
  std::size_t host_end_ = 0;
  std::size_t path_begin_ = kUnset;
  // Start of the open segment, just after its "/"; kUnset tells path() to open a new one.
  std::size_t segment_begin_ = kUnset;
  std::size_t query_begin_ = kUnset;
  std::size_t fragment_begin_ = kUnset;
};

Result<Url, ParseError> parse(std::string_view input, const Url* base) {
  return Parser(input, base).run();
}

}  // namespace base::url
