#pragma once
// What the application's windows may load and where a link goes: the address
// predicates and transformations, and the decisions of the dashboard windows
// built on them.
//
// Every function here is pure and safe on any thread. The only shared state
// is the two built-in tables, parsed once on first use and read-only after.
// Nothing here touches a window or the system: where a rule ends in an
// action (opening an address in the system browser, loading the sign-in
// page), the result says so and the caller acts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"
#include "base/url/url.h"

namespace policy {

using base::url::Url;

// ---- Origins and outside addresses ----

// True when `address` is a credential-free page of `reference`'s origin:
// neither origin is opaque, scheme, host and port agree (a default port
// written out is the same as none), and `address` carries no user name or
// password. The credentials of `reference` are not looked at. A blob address
// counts with the origin of the address it wraps, and that address must be
// credential-free too. Every origin comparison of the program goes here.
[[nodiscard]] bool same_origin(const Url& reference, const Url& address);

// True when `address` may be handed to the system's default handler: an
// https, mailto or tel address without user name or password. The caller that
// acts on it (`open_external` in the dashboard windows and the menu's
// "open in browser") hands exactly `href()` to the system opener.
[[nodiscard]] bool is_external_openable(const Url& address);

// ---- Providers and marketing pages ----

// True for a credential-free https page whose host is a listed sign-in,
// meeting or payment provider or one of its subdomains.
[[nodiscard]] bool is_provider_page(const Url& address);

// True when a listed provider host equals `lower_host` or is a dot-separated
// suffix of it ("a.stripe.com" matches "stripe.com", "notstripe.com" does
// not). Byte for byte: the caller lower-cases.
[[nodiscard]] bool matches_provider_host(std::string_view lower_host);

// "/en" for the path "/en" or "/en/...", else "/ar" likewise, else empty.
// Case-sensitive; "/english" has no prefix.
[[nodiscard]] std::string_view locale_prefix(std::string_view path);

// When `address` is one of the business website's public marketing pages
// (on `reference`'s origin), the business's sign-in address that replaces it:
// `reference`'s origin, the page's locale, "/auth/login" and the single query
// pair redirect=<locale>/dashboard. Nothing for every other address.
[[nodiscard]] std::optional<Url> marketing_login_redirect(const Url& reference, const Url& address);

// The built-in tables: the JSON texts as shipped and their parsed records.
// The navigation rules text is also handed, as it is, to the redirect script
// of the dashboard pages, so page and native side work from one table.
[[nodiscard]] std::string_view provider_hosts_text();
[[nodiscard]] std::string_view navigation_rules_text();

struct ProviderHosts {
  std::vector<std::string> hosts;
};
struct NavigationRules {
  std::vector<std::string> pages;     // matched exactly
  std::vector<std::string> sections;  // the root and everything below it
};
[[nodiscard]] const ProviderHosts& provider_hosts();
[[nodiscard]] const NavigationRules& navigation_rules();

// ---- The business address and dashboard paths ----

// Why a typed address is not a business address. code() gives the text the
// launcher page shows a message for.
enum class AddressError {
  kEmpty,       // "address-empty": nothing but white space
  kInvalid,     // "address-invalid": does not parse
  kHttps,       // "address-https": no host, or not https
  kParameters,  // "address-parameters": credentials, a query or a fragment
  kPath,        // "address-path": a path other than /, /dashboard or below
};
[[nodiscard]] std::string_view code(AddressError error);

// What the user typed, a connect link or the saved connection holds, as the
// business address: https, the host, the port when not the default, the
// path "/dashboard", and nothing else. A bare host gets "https://"; a deeper
// dashboard path is dropped. Built from the parsed host, never from the text.
[[nodiscard]] base::Result<Url, AddressError> normalize_workspace_address(std::string_view text);

// A path from outside (a deep link, the remembered last page, the home
// action) as an address on `reference`'s origin, when it is a dashboard
// path that the parser keeps exactly as written: 1 to 512 bytes, "/"-rooted,
// optionally "/en" or "/ar", then "/dashboard" or below; no "//", "..",
// backslash, "?", "#", control character, nor a percent-encoded ".", "/" or
// backslash (a server that decodes those could be led out of the dashboard).
// The result has no query and no fragment.
[[nodiscard]] std::optional<Url> resolve_dashboard_path(const Url& reference,
                                                        std::string_view path);

// ---- Windows and callers ----

// True when `address` is given, is https, and is not a credential-free page
// of `reference`'s origin.
[[nodiscard]] bool is_foreign_https(const Url& reference, const Url* address);

// True when a document window may show `address`: exactly "about:blank" or
// "about:srcdoc", a page of `reference`'s origin, or a blob address that
// wraps one.
[[nodiscard]] bool is_document_url_allowed(const Url& reference, const Url& address);

// The gate of the commands that only a signed-in dashboard page may call
// (printing and desktop attention): the label is "workspace" or begins with
// "document-", `page` is on the connected business origin `reference`, and
// its path, after a leading "/en/" or "/ar/" or else after every leading
// "/", is "dashboard" or below it.
[[nodiscard]] bool is_dashboard_caller(const Url& reference, const Url& page,
                                       std::string_view window_label);

// What a dashboard window does with a top-level navigation.
enum class NavigationOutcome {
  kAllow,             // let it proceed
  kRedirectToSignIn,  // block; then load `address` (the sign-in page) in the same window
  kOpenExternally,    // block; hand `address` to the system opener
  kRefuse,            // block; nothing else happens
};
struct NavigationDecision {
  NavigationOutcome outcome = NavigationOutcome::kRefuse;
  std::optional<Url> address;  // set for kRedirectToSignIn and kOpenExternally
};

// `on_dashboard_navigation` of the workspace and document windows acts on
// this: `origin` is the business origin the window was built for, `recorded`
// the page the window last started to load (`recorded_window_url`; null when
// none). The sign-in load runs as a task after the hook has answered.
[[nodiscard]] NavigationDecision decide_dashboard_navigation(const Url& origin, const Url& target,
                                                             const Url* recorded);

// What a dashboard window does with a page's request for a new window.
enum class NewWindowOutcome {
  kOpenDocument,    // build a document window showing `address`
  kOpenExternally,  // deny; hand `address` to the system opener
  kRefuse,          // deny; nothing else happens
};
struct NewWindowDecision {
  NewWindowOutcome outcome = NewWindowOutcome::kRefuse;
  std::optional<Url> address;  // set for kOpenDocument and kOpenExternally
};

// `on_dashboard_new_window` acts on this, with the same arguments as above.
// A marketing page is replaced by the sign-in address before anything else.
[[nodiscard]] NewWindowDecision decide_dashboard_new_window(const Url& origin, const Url& target,
                                                            const Url* recorded);

// Where the workspace window opens for `business`: the path a deep link left
// (already taken out of `pending_path` by the caller; consumed either way),
// when it is a dashboard path of this business; else the remembered
// `lastPage` when it is an address of this business whose path is one (its
// query and fragment dropped); else the business address itself. Used by
// `initial_workspace_url` of the connection.
[[nodiscard]] Url choose_initial_workspace_url(const Url& business,
                                               const std::optional<std::string>& pending_path,
                                               const std::optional<std::string>& last_page);

}  // namespace policy
