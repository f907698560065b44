#include "config/permissions/permissions.h"

#include <algorithm>
#include <array>

namespace config {
namespace {

constexpr std::array<std::string_view, 24> kCommands = {
    "api_request",     "cache_offline_context", "cancel_connect",  "connect",
    "desktop_attention", "offline_context",     "open_pos",        "platform_name",
    "pos_pending",     "printer_preferences",   "printer_send",    "printer_test",
    "saved_connection", "session_login",        "session_logout",  "session_pair",
    "session_unlock",  "set_language",          "show_launcher",   "store_load",
    "store_save",      "system_print",          "system_printers", "thermal_request",
};

struct StaticCapability {
  std::string_view identifier;
  std::string_view window;
  std::span<const std::string_view> commands;
};

constexpr std::array<std::string_view, 6> kConnectionCommands = {
    "cancel_connect", "connect", "open_pos", "saved_connection", "set_language", "show_launcher"};
constexpr std::array<std::string_view, 1> kPrinterSettingsCommands = {"printer_preferences"};
constexpr std::array<std::string_view, 15> kPosCommands = {
    "api_request",    "cache_offline_context", "offline_context", "platform_name",
    "pos_pending",    "printer_send",          "printer_test",    "session_login",
    "session_logout", "session_pair",          "session_unlock",  "store_load",
    "store_save",     "system_print",          "system_printers"};

// Each covers the one window of its name, on the application's own pages only.
constexpr std::array<StaticCapability, 3> kStaticCapabilities = {{
    {"connection", "connection", kConnectionCommands},
    {"printer-settings", "printer-settings", kPrinterSettingsCommands},
    {"pos", "pos", kPosCommands},
}};

std::string dashed(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// Drops an explicit manifest prefix "__app-acl__:"; any other prefix names a
// manifest we do not carry.
std::optional<std::string_view> own_permission_id(std::string_view identifier) {
  const auto colon = identifier.find(':');
  if (colon == std::string_view::npos) return identifier;
  if (identifier.substr(0, colon) != kAppManifest) return std::nullopt;
  return identifier.substr(colon + 1);
}

}  // namespace

std::span<const std::string_view> app_commands() { return kCommands; }

bool is_app_url(const base::url::Url& url) {
  return url.scheme() == "tavrenhold-app" && url.hostname() == "localhost";
}

std::string allow_permission(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission(std::string_view command) { return "deny-" + dashed(command); }

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: linear enough for labels.
  std::size_t p = 0;
  std::size_t l = 0;
  std::optional<std::size_t> star;
  std::size_t star_label = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star) {
      p = *star + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

PermissionAuthority::PermissionAuthority() {
  for (const auto command : kCommands) {
    manifest_[allow_permission(command)] = {{std::string(command)}, {}};
    manifest_[deny_permission(command)] = {{}, {std::string(command)}};
  }
  for (const auto& entry : kStaticCapabilities) {
    Capability capability{std::string(entry.identifier), {std::string(entry.window)}, true, {}, {}};
    for (const auto command : entry.commands) {
      capability.permissions.push_back(allow_permission(command));
    }
    // The built-in tables only name permissions of the own manifest.
    (void)add_locked(capability);
  }
}

base::Result<void> PermissionAuthority::add_capability(const Capability& capability) {
  const std::lock_guard guard(lock_);
  return add_locked(capability);
}

base::Result<void> PermissionAuthority::add_locked(const Capability& capability) {
  std::vector<const Permission*> permissions;
  for (const auto& identifier : capability.permissions) {
    const auto id = own_permission_id(identifier);
    const auto it = id ? manifest_.find(*id) : manifest_.end();
    if (it == manifest_.end()) {
      return base::unexpected("capability " + capability.identifier +
                              " names an unknown permission " + identifier);
    }
    permissions.push_back(&it->second);
  }
  std::vector<std::optional<base::url::Origin>> contexts;
  if (capability.local) contexts.emplace_back(std::nullopt);
  for (const auto& origin : capability.remote_origins) contexts.emplace_back(origin);

  for (const Permission* permission : permissions) {
    for (const auto& context : contexts) {
      for (const auto& command : permission->allowed) {
        allowed_[command].push_back({capability.identifier, capability.windows, context});
      }
      for (const auto& command : permission->denied) {
        denied_[command].push_back({capability.identifier, capability.windows, context});
      }
    }
  }
  return {};
}

bool PermissionAuthority::context_matches(const Grant& grant, const CallerPage& page) {
  if (page.url == nullptr) return false;
  if (!grant.remote) return is_app_url(*page.url);
  return !is_app_url(*page.url) && page.url->origin() == *grant.remote;
}

bool PermissionAuthority::window_matches(const Grant& grant, std::string_view window_label,
                                         std::string_view /*webview_label*/) {
  // Our grants name windows only, never web views.
  return std::any_of(grant.windows.begin(), grant.windows.end(),
                     [&](const std::string& pattern) { return label_matches(pattern, window_label); });
}

Decision PermissionAuthority::decide(std::string_view command, std::string_view window_label,
                                     std::string_view webview_label, const CallerPage& page) const {
  const std::lock_guard guard(lock_);
  if (const auto denied = denied_.find(command); denied != denied_.end()) {
    for (const auto& grant : denied->second) {
      if (context_matches(grant, page)) return {false, "denied by capability " + grant.capability};
    }
  }
  const auto allowed = allowed_.find(command);
  if (allowed == allowed_.end()) return {false, "no capability grants this command"};
  for (const auto& grant : allowed->second) {
    if (context_matches(grant, page) && window_matches(grant, window_label, webview_label)) {
      return {true, "granted by capability " + grant.capability};
    }
  }
  return {false, "no capability grants this command to this window and page"};
}

std::size_t PermissionAuthority::allowed_command_count() const {
  const std::lock_guard guard(lock_);
  return allowed_.size();
}

Capability business_capability(std::string identifier, const base::url::Origin& business) {
  return Capability{std::move(identifier),
                    {"workspace", "document-*"},
                    false,
                    {business},
                    {allow_permission("thermal_request"), allow_permission("desktop_attention")}};
}

}  // namespace config
