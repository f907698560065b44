/*
 * Decides whether a window and page may call a command. The constructor turns the command table
 * into a manifest of allow and deny permissions, then adds the static capabilities through the
 * same routine that run-time ones use. Adding a capability flattens it into grants filed under
 * each command name; decide() searches those lists, denials first, and refuses when nothing
 * matches. The manifest stays fixed after construction, while both grant maps can grow at run time
 * and are guarded by lock_.
 */
#include "config/permissions/permissions.h"

#include <algorithm>
#include <array>

namespace config {
namespace {

struct StaticCapability {
  std::string_view identifier;
  std::string_view window;
  GrantedTo grant;
};

// Each covers the one window of its name, on the application's own pages only,
// with the commands the command table grants it.
constexpr std::array<StaticCapability, 3> kStaticCapabilities = {{
    {"connection", "connection", GrantedTo::connection},
    {"printer-settings", "printer-settings", GrantedTo::printer_settings},
    {"pos", "pos", GrantedTo::pos},
}};

std::string dashed(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// Drops an explicit manifest prefix "__app-acl__:"; any other prefix names a
// manifest we do not carry.
std::optional<std::string_view> own_permission_id(std::string_view identifier) {
  // Splits at the first colon: "__app-acl__:allow-connect" gives "allow-connect", and
  // "core:allow-connect" gives nothing. The result is a view into the argument's text.
  const auto colon = identifier.find(':');
  if (colon == std::string_view::npos) return identifier;
  if (identifier.substr(0, colon) != kAppManifest) return std::nullopt;
  return identifier.substr(colon + 1);
}

}  // namespace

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
    // The star is tested before the literal comparison, so a '*' in the pattern stays a wildcard
    // even where the label holds a '*' too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star) {
      // On a mismatch the latest star takes one more character and matching resumes after it. For
      // "a*bc" on "abbc", the star is empty at first, 'c' fails against the second 'b', then the
      // star takes the first 'b' and "bc" matches.
      p = *star + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up here, so anything left in the pattern besides stars means no match:
  // "document-*" refuses "document".
  return p == pattern.size();
}

std::vector<Capability> static_capabilities() {
  std::vector<Capability> capabilities;
  for (const auto& entry : kStaticCapabilities) {
    Capability capability{std::string(entry.identifier), {std::string(entry.window)}, true, {}, {}};
    for (const auto command : commands_granted_to(entry.grant)) {
      capability.permissions.push_back(allow_permission(command));
    }
    capabilities.push_back(std::move(capability));
  }
  return capabilities;
}

// The manifest has to be filled before the capabilities are added, because add_locked() resolves
// their permissions in it. No lock is taken, as no other thread can reach the object yet.
PermissionAuthority::PermissionAuthority() {
  for (const CommandSpec& spec : command_specs()) {
    manifest_[allow_permission(spec.name)] = {{std::string(spec.name)}, {}};
    manifest_[deny_permission(spec.name)] = {{}, {std::string(spec.name)}};
  }
  // The built-in capabilities only name permissions of the own manifest.
  for (const auto& capability : static_capabilities()) (void)add_locked(capability);
}

base::Result<void> PermissionAuthority::add_capability(const Capability& capability) {
  const std::lock_guard guard(lock_);
  return add_locked(capability);
}

base::Result<void> PermissionAuthority::add_locked(const Capability& capability) {
  // All names are resolved before a grant is written, so an unknown one returns with both maps
  // unchanged. The pointers stay valid because manifest_ is not modified here.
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
  // An empty context stands for the application's own pages. A local capability with two remote
  // origins therefore yields three grants per command, and one with neither yields none.
  if (capability.local) contexts.emplace_back(std::nullopt);
  for (const auto& origin : capability.remote_origins) contexts.emplace_back(origin);

  for (const Permission* permission : permissions) {
    for (const auto& context : contexts) {
      for (const auto& command : permission->allowed) {
        // Grants are appended without looking for duplicates; adding the same capability again
        // lengthens the list but leaves the decision as it was.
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
  // The application's own pages are excluded first, so a remote grant cannot cover them even if it
  // names their origin.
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
  // Denials come before grants, so they win over any allow. They are matched on the page alone:
  // the window label is not consulted.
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
  // This differs from the reason above: here the command has grants, but none fits both the page
  // and the window.
  return {false, "no capability grants this command to this window and page"};
}

std::size_t PermissionAuthority::allowed_command_count() const {
  const std::lock_guard guard(lock_);
  return allowed_.size();
}

Capability business_capability(std::string identifier, const base::url::Origin& business) {
  // Local is false, so these window labels gain nothing while they show the application's own
  // pages.
  Capability capability{std::move(identifier), {"workspace", "document-*"}, false, {business}, {}};
  for (const auto command : commands_granted_to(GrantedTo::business)) {
    capability.permissions.push_back(allow_permission(command));
  }
  return capability;
}

}  // namespace config
