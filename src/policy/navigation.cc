/*
 * Decides where the dashboard windows may go, by testing parsed addresses against the business
 * origin and two built-in JSON tables. The two decide functions and the start page choice rest on
 * smaller predicates, and those comparing origins go through same_origin, which also refuses
 * credentials in the tested address. In both decide functions the order of the tests is part of
 * the rule: the marketing redirect comes first, the opening outside comes late, and what no test
 * accepts is refused. Paths from outside are checked as raw text, then parsed, then compared with
 * what the parser made of them. The tables are read on first use, and a table that does not read
 * ends the process.
 */
#include "src/policy/navigation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/json/strict_json.h"
#include "base/text/text.h"

namespace policy {
namespace {

using base::url::FormPair;
using base::url::parse;

// The hosts, in order: Google account sign-in, Zoom, Salla account sign-in,
// Zid sign-in, Stripe, Paddle, Tap Payments, Moyasar, Paymob, Tabby, Tamara,
// Lemon Squeezy. Sign-in services by their sign-in host, the others by
// their main domain (subdomains match).
constexpr std::string_view kProviderHostsText = R"({
  "hosts": [
    "accounts.google.com",
    "zoom.us",
    "accounts.salla.sa",
    "oauth.zid.sa",
    "stripe.com",
    "paddle.com",
    "tap.company",
    "moyasar.com",
    "paymob.com",
    "tabby.ai",
    "tamara.co",
    "lemonsqueezy.com"
  ]
}
)";

constexpr std::string_view kNavigationRulesText = R"({
  "pages": ["/", "/about", "/contact", "/pricing", "/download", "/affiliate"],
  "sections": ["/features", "/industries"]
}
)";

constexpr std::size_t kMaxDashboardPathBytes = 512;
constexpr std::string_view kDashboard = "/dashboard";

// The built-in texts are part of the program: one that does not read is a
// defect of the build, and running on without the table would be worse.
[[noreturn]] void stop(const char* message) {
  // Nothing is left to do should the message not reach standard error.
  (void)std::fputs(message, stderr);
  (void)std::fputc('\n', stderr);
  std::abort();
}

// All or nothing: one item that is not a string discards the whole list. An empty array is not a
// failure and gives an empty vector.
std::optional<std::vector<std::string>> string_array(const base::json::Value& value) {
  if (!value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) {
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<ProviderHosts> read_provider_hosts() {
  auto value = base::json::parse_strict(kProviderHostsText);
  if (!value) {
    return std::nullopt;
  }
  base::json::Value hosts;
  base::json::RecordReader reader(*value, base::json::UnknownFields::kRefuse);
  reader.required("hosts", hosts);
  if (!reader.finish()) {
    return std::nullopt;
  }
  auto list = string_array(hosts);
  if (!list) {
    return std::nullopt;
  }
  return ProviderHosts{std::move(*list)};
}

std::optional<NavigationRules> read_navigation_rules() {
  auto value = base::json::parse_strict(kNavigationRulesText);
  if (!value) {
    return std::nullopt;
  }
  base::json::Value pages;
  base::json::Value sections;
  base::json::RecordReader reader(*value, base::json::UnknownFields::kRefuse);
  reader.required("pages", pages);
  reader.required("sections", sections);
  if (!reader.finish()) {
    return std::nullopt;
  }
  auto page_list = string_array(pages);
  auto section_list = string_array(sections);
  if (!page_list || !section_list) {
    return std::nullopt;
  }
  return NavigationRules{std::move(*page_list), std::move(*section_list)};
}

// Credential-free, also inside a blob address: the user name and password
// of the address it wraps are not visible on the blob address itself.
bool credential_free(const Url& address) {
  // The outer address answers first; only a blob needs the second look below.
  if (address.has_credentials()) {
    return false;
  }
  if (address.scheme() != "blob") {
    return true;
  }
  // A wrapped text that does not parse counts as credential-free here. same_origin asks this only
  // after the origins have compared equal, so this answer alone lets nothing through.
  auto inner = parse(address.pathname());
  return !inner || !inner->has_credentials();
}

// The byte after the prefix must be a slash: "/dashboard/" and "/dashboard/orders" pass, while
// "/dashboards" leaves "s" and fails. The path must already be without its locale.
bool is_dashboard_or_below(std::string_view path) {
  return path == kDashboard ||
         (path.starts_with(kDashboard) && path.substr(kDashboard.size()).starts_with('/'));
}

bool has_control_character(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Where plain char is signed, bytes from 0x80 up are negative and would all pass for less than
    // 0x20, so the comparison needs the unsigned value.
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < path.size()) {
      // The second byte decides: C2 85 (U+0085) is a control character, while C2 A0 (no-break
      // space) is not.
      const auto next = static_cast<unsigned char>(path[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return true;
      }
    }
  }
  return false;
}

// %2E, %2F and %5C in either case: a dot, a slash or a backslash that the
// URL parser leaves alone but a server may decode into a path step.
bool has_encoded_path_step(std::string_view path) {
  // Written as i + 2 < size so that a path shorter than three bytes ends the loop at once; size()
  // - 2 would wrap around. A "%2" cut off at the end is not an escape and is passed over.
  for (std::size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != '%') {
      continue;
    }
    const char high = path[i + 1];
    // Setting bit 0x20 folds the hex letter to lower case: 'E' (0x45) becomes 'e' (0x65). The high
    // digit is 2 or 5 in the escapes sought, so it needs no folding.
    const char low = static_cast<char>(path[i + 2] | 0x20);
    if (high == '2' && (low == 'e' || low == 'f')) {
      return true;
    }
    if (high == '5' && low == 'c') {
      return true;
    }
  }
  return false;
}

// Expects a path without locale and without trailing slashes, as marketing_login_redirect prepares
// it. "/features/x" matches through its section, "/about/team" does not because pages match only
// as a whole, and "/featuresx" fails for want of the slash.
bool is_marketing_page(std::string_view rest) {
  const auto& rules = navigation_rules();
  if (std::find(rules.pages.begin(), rules.pages.end(), rest) != rules.pages.end()) {
    return true;
  }
  return std::any_of(rules.sections.begin(), rules.sections.end(), [&](const std::string& section) {
    return rest == section ||
           (rest.starts_with(section) && rest.substr(section.size()).starts_with('/'));
  });
}

// An https address a foreign page may follow inside its window.
bool followed_from_foreign_page(const Url& origin, const Url& target, const Url* recorded) {
  // Depends on the page the window was last on: with no recorded page, or one of the business
  // origin, this is false, and the same https link is left to the later tests.
  return target.scheme() == "https" && is_external_openable(target) &&
         is_foreign_https(origin, recorded);
}

}  // namespace

// The arguments are not interchangeable: only `address` is checked for credentials, so the page
// under test goes second.
bool same_origin(const Url& reference, const Url& address) {
  // Origin equality is false whenever either side is opaque.
  return reference.origin() == address.origin() && credential_free(address);
}

bool is_external_openable(const Url& address) {
  const auto scheme = address.scheme();
  return (scheme == "https" || scheme == "mailto" || scheme == "tel") && !address.has_credentials();
}

bool is_provider_page(const Url& address) {
  if (!address.has_host()) {
    return false;
  }
  if (address.scheme() != "https") {
    return false;
  }
  if (address.has_credentials()) {
    return false;
  }
  return matches_provider_host(base::text::ascii_lowercase(address.hostname()));
}

bool matches_provider_host(std::string_view lower_host) {
  const auto& hosts = provider_hosts().hosts;
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& listed) {
    if (lower_host == listed) {
      return true;
    }
    // The length test comes first and is strict, so the index of the byte before the suffix cannot
    // wrap. For "a.stripe.com" (12 bytes) against "stripe.com" (10) it is 1, a dot; for
    // "notstripe.com" (13) it is 2, a 't', and the host is refused.
    return lower_host.size() > listed.size() && lower_host.ends_with(listed) &&
           lower_host[lower_host.size() - listed.size() - 1] == '.';
  });
}

std::string_view locale_prefix(std::string_view path) {
  for (std::string_view locale : {std::string_view("/en"), std::string_view("/ar")}) {
    // The 3 is the length of both locales; one of another length needs this changed too. The view
    // returned points at the literal, not into `path`, so it may outlive the path.
    if (path == locale || (path.starts_with(locale) && path.substr(3).starts_with('/'))) {
      return locale;
    }
  }
  return {};
}

std::string_view provider_hosts_text() { return kProviderHostsText; }
std::string_view navigation_rules_text() { return kNavigationRulesText; }

const ProviderHosts& provider_hosts() {
  // The language runs this initialiser once, even when several threads arrive together, and the
  // others wait for it. The reference handed out stays valid until the program's statics are
  // destroyed.
  static const ProviderHosts hosts = [] {
    auto read = read_provider_hosts();
    if (!read) {
      stop("valid desktop provider hosts");
    }
    return std::move(*read);
  }();
  return hosts;
}

const NavigationRules& navigation_rules() {
  static const NavigationRules rules = [] {
    auto read = read_navigation_rules();
    if (!read) {
      stop("valid desktop navigation rules");
    }
    return std::move(*read);
  }();
  return rules;
}

std::optional<Url> marketing_login_redirect(const Url& reference, const Url& address) {
  if (!same_origin(reference, address)) {
    return std::nullopt;
  }
  const auto path = address.pathname();
  const auto locale = locale_prefix(path);
  auto rest = path.substr(locale.size());
  // Trailing slashes do not count: "/en/pricing/" is looked up as "/pricing". Both "/" and "/en"
  // end up empty here and are turned back into "/", the form the table lists.
  while (rest.ends_with('/')) {
    rest.remove_suffix(1);
  }
  if (rest.empty()) {
    rest = "/";
  }
  if (!is_marketing_page(rest)) {
    return std::nullopt;
  }

  const std::string locale_text(locale);
  // The redirect keeps the page's locale: "/en/pricing" leads to "/en/auth/login" with redirect
  // set to "/en/dashboard", and "/pricing" leads to "/auth/login" with "/dashboard". The form
  // serializer writes the slashes of the value as %2F.
  const FormPair redirect{"redirect", locale_text + std::string(kDashboard)};
  // The origin's scheme and host only: whatever else the reference holds
  // never reaches the sign-in address.
  std::string text(reference.protocol());
  text += "//";
  text += reference.host();
  text += locale_text;
  text += "/auth/login?";
  text += base::url::serialize_form_urlencoded({&redirect, 1});
  auto built = parse(text);
  if (!built) {
    return std::nullopt;
  }
  return std::move(*built);
}

std::string_view code(AddressError error) {
  switch (error) {
    case AddressError::kEmpty:
      return "address-empty";
    case AddressError::kInvalid:
      return "address-invalid";
    case AddressError::kHttps:
      return "address-https";
    case AddressError::kParameters:
      return "address-parameters";
    case AddressError::kPath:
      return "address-path";
  }
  return "address-invalid";
}

// The checks run in a fixed order and the first that fails names the error, so an http address
// with a query reports "address-https", not "address-parameters".
base::Result<Url, AddressError> normalize_workspace_address(std::string_view text) {
  const auto trimmed = base::text::trim_white_space(text);
  if (trimmed.empty()) {
    return base::unexpected(AddressError::kEmpty);
  }
  std::string candidate(trimmed);
  // Looks for "://" and not for a colon alone, because a host typed with a port, such as
  // "localhost:8443", would otherwise parse as an address with the scheme "localhost".
  if (trimmed.find("://") == std::string_view::npos) {
    candidate.insert(0, "https://");
  }

  auto parsed = parse(candidate);
  if (!parsed) {
    return base::unexpected(AddressError::kInvalid);
  }
  if (!parsed->has_host() || parsed->scheme() != "https") {
    return base::unexpected(AddressError::kHttps);
  }
  if (parsed->has_credentials() || parsed->query() || parsed->fragment()) {
    return base::unexpected(AddressError::kParameters);
  }
  const auto path = parsed->pathname();
  // No locale is taken off here, unlike in resolve_dashboard_path: "/en/dashboard" is refused with
  // kPath, while "/dashboard/orders" is accepted and shortened to "/dashboard" below.
  if (path != "/" && !is_dashboard_or_below(path)) {
    return base::unexpected(AddressError::kPath);
  }

  // The parsed host and port, as the parser wrote them, and our own path.
  std::string business = "https://";
  business += parsed->host();
  business += kDashboard;
  auto normalized = parse(business);
  if (!normalized) {
    return base::unexpected(AddressError::kInvalid);
  }
  return std::move(*normalized);
}

std::optional<Url> resolve_dashboard_path(const Url& reference, std::string_view path) {
  if (path.empty() || path.size() > kMaxDashboardPathBytes) {
    return std::nullopt;
  }
  if (!path.starts_with('/')) {
    return std::nullopt;
  }
  // A path beginning with "//" would be read by the parser as naming another host, not a path on
  // the reference.
  if (path.find("//") != std::string_view::npos) {
    return std::nullopt;
  }
  // For https addresses the URL parser treats a backslash as a slash, so it could form a "//" or a
  // path step that the other text checks do not see.
  if (path.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  // Refused anywhere, also inside a name such as "/dashboard/a..b".
  if (path.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  if (path.find_first_of("#?") != std::string_view::npos) {
    return std::nullopt;
  }
  if (has_control_character(path)) {
    return std::nullopt;
  }
  if (has_encoded_path_step(path)) {
    return std::nullopt;
  }
  if (!is_dashboard_or_below(path.substr(locale_prefix(path).size()))) {
    return std::nullopt;
  }

  // The reference is the base, so scheme, host and port come from it. User name and password are
  // inherited as well, so a reference carrying them makes the same_origin test below fail.
  auto resolved = parse(path, &reference);
  if (!resolved) {
    return std::nullopt;
  }
  if (!same_origin(reference, *resolved)) {
    return std::nullopt;
  }
  // A path the parser rewrites (dot segments, characters it percent-encodes)
  // is not the path that was checked above.
  if (resolved->pathname() != path) {
    // "/dashboard/./orders" comes back as "/dashboard/orders" and is refused. A path with a space
    // or a non-ASCII letter must therefore arrive already percent-encoded.
    return std::nullopt;
  }
  return std::move(*resolved);
}

bool is_foreign_https(const Url& reference, const Url* address) {
  // A business address written with a user name or password also counts as foreign, since
  // same_origin rejects it.
  return address != nullptr && address->scheme() == "https" && !same_origin(reference, *address);
}

bool is_document_url_allowed(const Url& reference, const Url& address) {
  // These two have opaque origins, so same_origin could never accept them. The whole address is
  // compared, so one with a fragment added does not match.
  if (address.href() == "about:srcdoc" || address.href() == "about:blank") {
    return true;
  }
  if (same_origin(reference, address)) {
    return true;
  }
  if (address.scheme() != "blob") {
    return false;
  }
  auto inner = parse(address.pathname());
  return inner && same_origin(reference, *inner);
}

bool is_dashboard_caller(const Url& reference, const Url& page, std::string_view window_label) {
  if (window_label != "workspace" && !window_label.starts_with("document-")) {
    return false;
  }
  if (!same_origin(reference, page)) {
    return false;
  }
  auto rest = page.pathname();
  // Removes four bytes, the slash after the locale included, so "/en/dashboard" leaves
  // "dashboard". A bare "/en" takes the other branch, leaves "en" and is refused.
  if (rest.starts_with("/en/") || rest.starts_with("/ar/")) {
    rest.remove_prefix(4);
  } else {
    while (rest.starts_with('/')) {
      rest.remove_prefix(1);
    }
  }
  return rest == "dashboard" || rest.starts_with("dashboard/");
}

NavigationDecision decide_dashboard_navigation(const Url& origin, const Url& target,
                                               const Url* recorded) {
  // Must come before the origin test: marketing pages lie on the business origin, and
  // is_document_url_allowed would let them load.
  if (auto sign_in = marketing_login_redirect(origin, target)) {
    return {NavigationOutcome::kRedirectToSignIn, std::move(sign_in)};
  }
  if (is_document_url_allowed(origin, target)) {
    return {NavigationOutcome::kAllow, std::nullopt};
  }
  // Provider pages and links followed from a foreign page are https and would also pass
  // is_external_openable, so both tests must stay ahead of it or a sign-in or payment would leave
  // the window.
  if (is_provider_page(target)) {
    return {NavigationOutcome::kAllow, std::nullopt};
  }
  if (followed_from_foreign_page(origin, target, recorded)) {
    return {NavigationOutcome::kAllow, std::nullopt};
  }
  // What arrives here and passes is a mailto or tel address, or an https page outside the business
  // and the providers that was not reached from a foreign page.
  if (is_external_openable(target)) {
    return {NavigationOutcome::kOpenExternally, target};
  }
  return {NavigationOutcome::kRefuse, std::nullopt};
}

NewWindowDecision decide_dashboard_new_window(const Url& origin, const Url& target,
                                              const Url* recorded) {
  auto sign_in = marketing_login_redirect(origin, target);
  // Refers either into `sign_in` or to the caller's target, so `sign_in` must live as long as it
  // is used. The decisions below store a copy.
  const Url& effective = sign_in ? *sign_in : target;
  // The three tests share one outcome, so their order among themselves does not change it; they
  // only have to precede the external test. A sign-in address that replaced a marketing page is on
  // the business origin and opens as a document.
  if (is_provider_page(effective) || followed_from_foreign_page(origin, effective, recorded) ||
      is_document_url_allowed(origin, effective)) {
    return {NewWindowOutcome::kOpenDocument, effective};
  }
  if (is_external_openable(effective)) {
    return {NewWindowOutcome::kOpenExternally, effective};
  }
  return {NewWindowOutcome::kRefuse, std::nullopt};
}

Url choose_initial_workspace_url(const Url& business,
                                 const std::optional<std::string>& pending_path,
                                 const std::optional<std::string>& last_page) {
  if (pending_path) {
    // A pending path that is refused does not end the search; the last page is still tried.
    if (auto resolved = resolve_dashboard_path(business, *pending_path)) {
      return std::move(*resolved);
    }
  }
  if (last_page) {
    auto remembered = parse(*last_page);
    // The origin must be checked before the path is taken out. resolve_dashboard_path sees only
    // the path and would turn the "/dashboard" of another site into a page of this business.
    if (remembered && same_origin(business, *remembered)) {
      if (auto resolved = resolve_dashboard_path(business, remembered->pathname())) {
        return std::move(*resolved);
      }
    }
  }
  return business;
}

}  // namespace policy
