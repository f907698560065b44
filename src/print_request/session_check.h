#pragma once
// The business session check in front of every dashboard print request: a
// business is connected, the calling window shows one of its dashboard pages,
// and the business server itself, asked with that window's own cookies, says
// who is signed in there and whether that account may print for the business
// the page names. Nothing the page says about the account is trusted.
//
// A successful check replaces the verified business in thermal::State (the
// one the printer approvals window works under) and hands the same record
// back, so the caller works with the business that it verified itself even
// when a concurrent check for another business replaces the shared one.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "base/url/url.h"
#include "shell/application.h"
#include "shell/window.h"
#include "src/thermal/state.h"

namespace print_request {

// The business server's answer about the signed-in account.
inline constexpr std::string_view kSessionPath = "/api/_auth/session";

// Permission strings that allow an ordinary print job, and a drawer job.
inline constexpr std::string_view kPrintPermissions[] = {
    "sales:view", "sales:create", "cashRegister:manage", "kitchenDisplay:view",
    "kitchenDisplay:operate"};
inline constexpr std::string_view kDrawerPermissions[] = {"cashRegister:manage"};

// Answers larger than this are not read: no session answer comes near it.
inline constexpr std::size_t kMaxSessionAnswerBytes = std::size_t{1024} * 1024;

struct VerifiedSession {
  std::string account;               // the server's `/user/id`
  thermal::BusinessContext business;  // as written into thermal::State
};

// Whether a cookie with this domain, path and secure flag goes with a
// request to `address`: host-only and domain cookies by the host (never a
// domain match on an IP address), the secure flag, and the RFC 6265 path
// match. Expiry, HttpOnly and SameSite are not looked at.
[[nodiscard]] bool cookie_matches_url(const std::optional<std::string>& domain,
                                      const std::optional<std::string>& path,
                                      std::optional<bool> secure, const base::url::Url& address);

// "name=value" of every cookie that matches `address`, in the given order,
// duplicates kept.
[[nodiscard]] std::vector<std::string> cookie_header_values(std::span<const shell::Cookie> cookies,
                                                            const base::url::Url& address);

// The account identifier, when the parsed session answer says that account
// may print for `tenant_id` (an owner, or a listed permission; for a drawer
// job only the drawer permission); else the text for the page.
[[nodiscard]] base::Result<std::string> account_print_permission(const base::json::Value& session,
                                                                 std::string_view tenant_id,
                                                                 bool drawer_job);

// The `name` of the first tenant whose `id` is `tenant_id`; "" without one.
[[nodiscard]] std::string tenant_name(const base::json::Value& session, std::string_view tenant_id);

// The whole check for `caller`. Both the document that sent the call and the
// page its window shows now must be dashboard pages of the connected
// business: a page that navigates its window to the dashboard does not speak
// for it, nor does the dashboard speak for a page it replaced. Runs on a
// runtime worker: the window is read on the main thread and the server is
// asked on the network pool, within 10 seconds, with no lock held meanwhile.
[[nodiscard]] base::runtime::Task<base::Result<VerifiedSession>> verify_print_session(
    shell::Application& app, base::runtime::Runtime& runtime, shell::Caller caller,
    std::string tenant_id, bool drawer_job);

}  // namespace print_request
