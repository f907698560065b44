/*
 * Decides whether the page that asked to print may do so, by asking the business server whose
 * cookies the window holds. The coroutine at the end goes to the main thread for the page address
 * and the cookies, then to the network pool for one GET, and applies the plain checks above it in
 * between. The order matters: cookies are read only after both addresses pass as the dashboard,
 * and the shared thermal state receives the business context only after the answer grants
 * permission. Cookie text is overwritten along the way, and a failed step ends the run with its
 * sentence.
 */
#include "src/print_request/session_check.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "base/http/http_client.h"
#include "base/secure/secure_buffer.h"
#include "base/text/text.h"
#include "src/policy/navigation.h"
#include "src/print_request/main_callback.h"

namespace print_request {
namespace {

using base::runtime::Task;

constexpr std::string_view kStateUnavailable = "Printing state unavailable.";
constexpr std::string_view kNotConnected = "Connect to a business first.";
constexpr std::string_view kAddressUnreadable = "Cannot verify the workspace address.";
constexpr std::string_view kNotDashboard = "Sign in to the dashboard before printing.";
constexpr std::string_view kNoTenant = "Select a business before printing.";
constexpr std::string_view kBadBusinessAddress = "Invalid business address.";
constexpr std::string_view kAccountUnverifiable = "Cannot verify the signed-in account.";
constexpr std::string_view kPermissionsUnverifiable = "Cannot verify print permissions.";
// For timeouts, connection and TLS failures, and protocol errors without a status. A status
// outside 200 to 299 gives the next sentence instead, and a readable answer without a user id the
// one after that.
constexpr std::string_view kReconnect = "Reconnect to verify print permissions.";
constexpr std::string_view kSignInAgain = "Sign in again before printing.";
constexpr std::string_view kSignIn = "Sign in before printing.";
constexpr std::string_view kNoBusinessAccess = "Business access is no longer available.";
constexpr std::string_view kNoPermission =
    "Your account does not have permission for this printing action.";

// Counted in bytes, not characters: an id of 128 bytes passes and one of 129 is refused.
constexpr std::size_t kMaxTenantIdBytes = 128;
constexpr std::chrono::seconds kSessionTimeLimit{10};

// Carries only the error, so functions returning results of different value types can all return
// it.
base::Unexpected<std::string> fail(std::string_view text) {
  return base::unexpected(std::string(text));
}

// A leading dot marks a cookie that also covers subdomains. For the host "shop.example.com",
// ".example.com" matches while "example.com" does not, because without the dot the name must equal
// the host.
bool domain_matches(std::string_view reported, const base::url::Url& address) {
  const bool domain_cookie = reported.starts_with('.');
  while (reported.starts_with('.')) reported.remove_prefix(1);
  std::string_view host = address.hostname();
  // An IPv6 host is written in brackets in an address; they are removed so that it compares with a
  // domain reported without them.
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  if (base::text::equals_ignoring_ascii_case(host, reported)) return true;
  const bool ip_address = address.host_kind() == base::url::HostKind::kIPv4 ||
                          address.host_kind() == base::url::HostKind::kIPv6;
  if (!domain_cookie || ip_address) return false;
  // The added dot keeps the match on a label boundary: "example.com" covers "shop.example.com" but
  // not "myexample.com".
  return base::text::ascii_lowercase(host).ends_with("." + base::text::ascii_lowercase(reported));
}

bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path == request_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The request path is longer than the cookie path here, since it starts with it and is not
  // equal, so the index is in range. "/api" covers "/api/x" but not "/apix".
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// CR, LF and NUL would end or split the Cookie header line.
bool splits_header(std::string_view text) {
  // The length is given explicitly because the set contains NUL; built from the literal alone, the
  // view would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// True when at least one entry is among the wanted names. Entries that are not strings are
// skipped, and a value that is not an array grants nothing.
bool has_string(const base::json::Value& list, std::span<const std::string_view> wanted) {
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(), [&](const base::json::Value& entry) {
    if (!entry.is_string()) return false;
    const auto& text = entry.get_ref<const std::string&>();
    return std::find(wanted.begin(), wanted.end(), text) != wanted.end();
  });
}

// The first element of `tenants` whose `id` is the string `tenant_id`.
const base::json::Value* find_tenant(const base::json::Value& session, std::string_view tenant_id) {
  if (!session.is_object()) return nullptr;
  const auto tenants = session.find("tenants");
  if (tenants == session.end() || !tenants->is_array()) return nullptr;
  for (const base::json::Value& tenant : *tenants) {
    if (!tenant.is_object()) continue;
    const auto id = tenant.find("id");
    // The type is tested before the string is taken, so a numeric id never matches. If an id
    // appears twice, the first entry decides both role and name.
    if (id != tenant.end() && id->is_string() && id->get_ref<const std::string&>() == tenant_id) {
      return &tenant;
    }
  }
  return nullptr;
}

// Joined with "; " in the given order; empty when there is none.
std::string joined_cookie_header(const std::vector<std::string>& values) {
  std::string header;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) header += "; ";
    header += values[i];
  }
  return header;
}

// Session cookies are credentials: the copies made here are overwritten once
// they are no longer needed.
void wipe(std::string& text) { base::secure_wipe(text.data(), text.size()); }

void wipe(std::vector<std::string>& texts) {
  for (std::string& text : texts) wipe(text);
}

void wipe(std::vector<shell::Cookie>& cookies) {
  for (shell::Cookie& cookie : cookies) wipe(cookie.value);
}

// Overwrites the string on every way out of the scope, early returns included. It holds a
// reference, so the string must outlive it and must not be moved to another address meanwhile;
// copying is disabled to keep one guard per string.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& text) : text_(text) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() { wipe(text_); }

 private:
  std::string& text_;
};

// Blocking: one GET with a client made for it, dropped with it.
base::Result<base::json::Value> ask_session(const std::string& address, std::string cookie_header) {
  base::http::Request request;
  request.headers.push_back({"Cookie", std::move(cookie_header)});
  // Placed before the client is created, so that failure wipes the header too. Adding another
  // header after this line could reallocate the vector and leave the guard's reference dangling.
  const WipedOnExit wiped(request.headers.back().value);
  auto client = base::http::Client::create();
  if (!client) return fail(kPermissionsUnverifiable);
  request.method = "GET";
  request.url = address;
  // An absolute point in time, ten seconds from now, rather than a limit for each step.
  request.deadline = base::http::Clock::now() + kSessionTimeLimit;
  request.max_body_bytes = kMaxSessionAnswerBytes;
  auto response = client->send(request);
  if (!response) {
    const base::http::Error& error = response.error();
    switch (error.kind) {
      case base::http::ErrorKind::timeout:
      case base::http::ErrorKind::connect:
      case base::http::ErrorKind::tls:
        return fail(kReconnect);
      // The status tells how far the answer got: 200 means the body broke off, 401 means the
      // server had already refused, and 0 means no status arrived.
      case base::http::ErrorKind::protocol:
        // The head arrived and the body broke off: the answer is unreadable.
        if (error.status >= 200 && error.status <= 299) return fail(kPermissionsUnverifiable);
        if (error.status != 0) return fail(kSignInAgain);
        return fail(kReconnect);
      // A refusal with an oversized body is still a refusal, so 401 asks for a new sign-in; with a
      // 2xx status or none, the answer just cannot be used.
      case base::http::ErrorKind::too_large:
        if (error.status != 0 && (error.status < 200 || error.status > 299)) {
          return fail(kSignInAgain);
        }
        return fail(kPermissionsUnverifiable);
      case base::http::ErrorKind::invalid_request:
      case base::http::ErrorKind::other:
        return fail(kPermissionsUnverifiable);
    }
    // The switch has no default, so a compiler can warn when a new error kind is left out; a value
    // matching no case ends here.
    return fail(kPermissionsUnverifiable);
  }
  // Tested before parsing, so the body of an error page is never read as a session.
  if (response->status < 200 || response->status > 299) return fail(kSignInAgain);
  auto parsed = base::json::parse_strict(response->body.view());
  if (!parsed) return fail(kPermissionsUnverifiable);
  return std::move(*parsed);
}

}  // namespace

bool cookie_matches_url(const std::optional<std::string>& domain,
                        const std::optional<std::string>& path, std::optional<bool> secure,
                        const base::url::Url& address) {
  // A cookie whose domain is not reported cannot be tied to the address and is left out. A missing
  // path counts as "/", and a missing secure flag as not secure.
  if (!domain || !address.has_host()) return false;
  if (!domain_matches(*domain, address)) return false;
  if (secure.value_or(false) && address.scheme() != "https") return false;
  return path_matches(path.value_or("/"), address.pathname());
}

// Keeps the order of the cookies given, and cookies with the same name all stay. The results hold
// copies of the values, so the caller has to wipe them as well as the originals.
std::vector<std::string> cookie_header_values(std::span<const shell::Cookie> cookies,
                                              const base::url::Url& address) {
  std::vector<std::string> values;
  for (const shell::Cookie& cookie : cookies) {
    if (cookie_matches_url(cookie.domain, cookie.path, cookie.secure, address)) {
      values.push_back(cookie.name + "=" + cookie.value);
    }
  }
  return values;
}

base::Result<std::string> account_print_permission(const base::json::Value& session,
                                                   std::string_view tenant_id, bool drawer_job) {
  const base::json::Value* user = nullptr;
  if (session.is_object()) {
    const auto found = session.find("user");
    if (found != session.end()) user = &*found;
  }
  const base::json::Value* id = nullptr;
  if (user && user->is_object()) {
    const auto found = user->find("id");
    if (found != user->end()) id = &*found;
  }
  // The user comes first: without a string id the answer is treated as signed out, whatever
  // tenants it lists.
  if (!id || !id->is_string()) return fail(kSignIn);
  std::string account = id->get<std::string>();

  const base::json::Value* tenant = find_tenant(session, tenant_id);
  if (!tenant) return fail(kNoBusinessAccess);
  const auto role = tenant->find("role");
  // An owner passes before permissions are looked at, so an owner entry without that field still
  // gets the account.
  if (role != tenant->end() && role->is_string() && role->get_ref<const std::string&>() == "OWNER") {
    return account;
  }
  const auto permissions = tenant->find("permissions");
  if (permissions == tenant->end()) return fail(kNoPermission);
  // Drawer jobs and other jobs are checked against separate lists, and one matching name is
  // enough.
  const bool allowed = drawer_job ? has_string(*permissions, kDrawerPermissions)
                                  : has_string(*permissions, kPrintPermissions);
  if (!allowed) return fail(kNoPermission);
  return account;
}

// A missing tenant or a name that is not a string gives an empty text instead of an error; the
// permission check has already settled access by the time this is called.
std::string tenant_name(const base::json::Value& session, std::string_view tenant_id) {
  const base::json::Value* tenant = find_tenant(session, tenant_id);
  if (!tenant) return {};
  const auto name = tenant->find("name");
  if (name == tenant->end() || !name->is_string()) return {};
  return name->get<std::string>();
}

Task<base::Result<VerifiedSession>> verify_print_session(shell::Application& app,
                                                         base::runtime::Runtime& runtime,
                                                         shell::Caller caller,
                                                         std::string tenant_id, bool drawer_job) {
  // Moves only the label out of the caller; its address is still needed further down. The label,
  // not a window pointer, is kept across the suspensions, so the window is looked up afresh each
  // time and may have closed.
  const std::string caller_label = std::move(caller.window_label);
  thermal::State* state = app.state<thermal::State>();
  if (!state) co_return fail(kStateUnavailable);
  const std::optional<base::url::Url> connected = state->connected_origin();
  if (!connected) co_return fail(kNotConnected);

  // Callables are named throughout: GCC 12 mishandles lambda temporaries with
  // owning captures inside a co_await expression.
  auto read_address = [&app, label = caller_label]() -> std::optional<std::string> {
    shell::Window* window = app.window(label);
    if (!window) return std::nullopt;
    return window->web_view().url();
  };
  // Windows are touched on the main thread, so the coroutine waits here for the address the window
  // shows now.
  std::optional<std::string> shown = co_await runtime.run_on_main(std::move(read_address));
  if (!shown) co_return fail(kAddressUnreadable);
  auto page = base::url::parse(*shown);
  auto sender = base::url::parse(caller.address);
  if (!page || !sender) co_return fail(kAddressUnreadable);

  // Both addresses must be the dashboard's: the sender is the document that made the call, and the
  // page is what the window shows now, which may have changed through navigation since.
  if (!policy::is_dashboard_caller(*connected, *sender, caller_label) ||
      !policy::is_dashboard_caller(*connected, *page, caller_label)) {
    co_return fail(kNotDashboard);
  }
  if (tenant_id.empty() || tenant_id.size() > kMaxTenantIdBytes) co_return fail(kNoTenant);

  const base::url::Origin business_origin = connected->origin();
  if (business_origin.is_opaque()) co_return fail(kBadBusinessAddress);
  // Resolved against the connected business address and not the page's, so the page cannot choose
  // where the cookies are sent.
  auto session_address = base::url::parse(kSessionPath, &*connected);
  if (!session_address) co_return fail(kBadBusinessAddress);

  using CookieList = base::Result<std::vector<shell::Cookie>>;
  const auto main = app.main_thread();
  auto read_cookies = [&app, label = caller_label](std::function<void(CookieList)> done) {
    shell::Window* window = app.window(label);
    // Reports through the callback even when the window is gone, because the coroutine is waiting
    // for a result.
    if (!window) return done(fail(kAccountUnverifiable));
    window->web_view().read_cookies(std::move(done));
  };
  CookieList unreadable = fail(kAccountUnverifiable);
  CookieList cookies = co_await detail::await_main_callback<CookieList>(
      *main, std::move(read_cookies), std::move(unreadable));
  if (!cookies) co_return fail(kAccountUnverifiable);

  std::vector<std::string> values = cookie_header_values(*cookies, *session_address);
  // The matching values have been copied out, so the originals are overwritten at once, including
  // cookies that did not match.
  wipe(*cookies);
  // Checked on the separate values, before they are joined and wiped. A single bad value refuses
  // the request instead of being dropped, so the server is never asked with a partial set of
  // cookies.
  const bool splits = std::any_of(values.begin(), values.end(), splits_header);
  std::string cookie_header = splits ? std::string() : joined_cookie_header(values);
  wipe(values);
  if (splits) co_return fail(kAccountUnverifiable);

  base::Result<base::json::Value> session = fail(kPermissionsUnverifiable);
  auto ask = [address = std::string(session_address->href()),
              header = std::move(cookie_header)]() mutable {
    return ask_session(address, std::move(header));
  };
  wipe(cookie_header);  // what the move left behind
  // An exception from the blocking task becomes an ordinary refusal here instead of leaving the
  // coroutine.
  try {
    session = co_await runtime.run_network(std::move(ask));
  } catch (...) {  // the blocking task failed, not the server
    session = fail(kPermissionsUnverifiable);
  }
  if (!session) co_return base::unexpected(std::move(session).error());

  auto account = account_print_permission(*session, tenant_id, drawer_job);
  if (!account) co_return base::unexpected(std::move(account).error());

  VerifiedSession verified;
  verified.account = std::move(*account);
  verified.business.origin = business_origin.serialization_unsafe_for_checks();  // never opaque here
  // The name is looked up before the next line moves the tenant id away; swapping the two would
  // search for a moved-from string.
  verified.business.tenant_name = tenant_name(*session, tenant_id);
  verified.business.tenant_id = std::move(tenant_id);
  // Reached only with permission granted, so a refused call leaves the stored context as it was.
  // If the state does not accept the context, the call fails even though the account was verified.
  if (!state->set_business_context(verified.business)) co_return fail(kStateUnavailable);
  co_return verified;
}

}  // namespace print_request
