#pragma once
// Which window and page may call which command. The tables are data (the
// capabilities below); the decision is one small function. Every call from a
// page is decided here before any command code runs.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"
#include "config/commands/commands.h"
#include "base/url/url.h"

namespace config {

// The manifest key under which identifiers without a prefix resolve.
inline constexpr std::string_view kAppManifest = "__app-acl__";

// True for the application's own embedded pages: scheme tavrenhold-app and
// host localhost, whatever the port and path.
[[nodiscard]] bool is_app_url(const base::url::Url& url);

// "allow-" / "deny-" and the command with dashes for underscores.
[[nodiscard]] std::string allow_permission(std::string_view command);
[[nodiscard]] std::string deny_permission(std::string_view command);

// A window-label glob: "*" is any run of characters, the empty run included.
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label);

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // label globs
  bool local = false;                // applies to the application's own pages
  // Remote pages covered, by origin: a page matches when its origin equals
  // one of these. (Matching by origin, not by a pattern joined from text,
  // keeps host characters such as "*" or "{" from becoming pattern syntax.)
  std::vector<base::url::Origin> remote_origins;
  std::vector<std::string> permissions;
};

// `connection`, `printer-settings` and `pos`, in that order: each covers the
// window of its name on the application's own pages, with an allow permission
// for each command the command table grants it.
[[nodiscard]] std::vector<Capability> static_capabilities();

// The calling page as the shell saw it at send time.
struct CallerPage {
  const base::url::Url* url = nullptr;  // null when the address did not parse
};

struct Decision {
  bool allowed = false;
  // Which rule decided: the capability that granted, or why none did.
  std::string rule;
};

class PermissionAuthority {
 public:
  // The built-in tables, from the command table: the own manifest (an allow
  // and a deny permission per command) and the static capabilities
  // `connection`, `printer-settings` and `pos`.
  PermissionAuthority();

  [[nodiscard]] Decision decide(std::string_view command, std::string_view window_label,
                                std::string_view webview_label, const CallerPage& page) const;

  // Appends the capability's grants; on failure (a permission that no
  // manifest holds) nothing is added.
  base::Result<void> add_capability(const Capability& capability);

  // For tests and diagnostics: how many commands have allowed grants.
  [[nodiscard]] std::size_t allowed_command_count() const;

 private:
  struct Grant {
    std::string capability;
    std::vector<std::string> windows;
    std::optional<base::url::Origin> remote;  // none: a local grant
  };
  struct Permission {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
  };

  base::Result<void> add_locked(const Capability& capability);
  [[nodiscard]] static bool context_matches(const Grant& grant, const CallerPage& page);
  [[nodiscard]] static bool window_matches(const Grant& grant, std::string_view window_label,
                                           std::string_view webview_label);

  std::map<std::string, Permission, std::less<>> manifest_;
  mutable std::mutex lock_;
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_;
};

// The run-time capability of a connected business: the commands granted to
// `business` (`thermal_request`, `desktop_attention`) for its remote pages in
// `workspace` and `document-*`.
[[nodiscard]] Capability business_capability(std::string identifier,
                                             const base::url::Origin& business);

}  // namespace config
