/*
 * Turns an address from outside into a decision and leaves acting on it to the caller.
 * parse_launch_link checks the form, and decide_launch_link weighs the parsed link against the
 * launch state through apply_open or apply_connect. The other functions find links in start
 * arguments or an event payload and write the prefill script.
 */
#include "src/policy/launch_link.h"

#include "base/json/strict_json.h"
#include "src/policy/navigation.h"

namespace policy {
namespace {

// The path is kept unchecked while there is no business to check it against, so even /pricing is
// stored. The null test has to come before connected is dereferenced.
LinkDecision apply_open(const OpenLink& link, const LaunchState& state) {
  if (!state.workspace_open || state.connected == nullptr) {
    return {LinkAction::kKeepPendingPath, std::nullopt, link.path};
  }
  if (auto resolved = resolve_dashboard_path(*state.connected, link.path)) {
    return {LinkAction::kNavigateWorkspace, std::move(*resolved), {}};
  }
  return {LinkAction::kFocusMainWindow, std::nullopt, {}};
}

// The comparison uses the page the workspace is on, not the connected address: a workspace showing
// a payment provider's page gets the launcher filled instead.
LinkDecision apply_connect(const ConnectLink& link, const LaunchState& state) {
  if (state.workspace_open && state.workspace_address != nullptr &&
      same_origin(link.address, *state.workspace_address)) {
    return {LinkAction::kFocusMainWindow, std::nullopt, {}};
  }
  return {LinkAction::kPrefillLauncher, link.address, {}};
}

}  // namespace

std::optional<LaunchLink> parse_launch_link(const Url& link) {
  if (link.scheme() != kLaunchLinkScheme) {
    return std::nullopt;
  }
  if (link.href().size() > kMaxLaunchLinkBytes) {
    return std::nullopt;
  }
  if (link.has_credentials()) {
    return std::nullopt;
  }
  // A missing query is read as empty and yields no pairs, so the count refuses it just as it
  // refuses path=/a&path=/b.
  const auto pairs = base::url::parse_form_urlencoded(link.query().value_or(""));
  if (pairs.size() != 1) {
    return std::nullopt;
  }
  if (!link.has_host()) {
    return std::nullopt;
  }

  const auto& [name, value] = pairs.front();
  // The host name comes without the port, so open:7 counts as open.
  const auto host = link.hostname();
  if (host == "open" && name == "path") {
    return OpenLink{value};
  }
  if (host == "connect" && name == "address") {
    auto address = normalize_workspace_address(value);
    if (!address) {
      return std::nullopt;
    }
    return ConnectLink{std::move(*address)};
  }
  return std::nullopt;
}

LinkDecision decide_launch_link(const Url& link, const LaunchState& state) {
  const auto parsed = parse_launch_link(link);
  if (!parsed) {
    // The default decision is kIgnore.
    return {};
  }
  if (const auto* open = std::get_if<OpenLink>(&*parsed)) {
    return apply_open(*open, state);
  }
  return apply_connect(std::get<ConnectLink>(*parsed), state);
}

std::optional<Url> start_link_from_arguments(std::span<const std::string> arguments) {
  if (arguments.size() != 2) {
    return std::nullopt;
  }
  // Parsing lower-cases the scheme before it is compared. The rest of the grammar is left to
  // parse_launch_link.
  auto link = base::url::parse(arguments[1]);
  if (!link || link->scheme() != kLaunchLinkScheme) {
    return std::nullopt;
  }
  return std::move(*link);
}

std::optional<std::vector<Url>> deep_link_event_links(std::string_view payload) {
  const auto value = base::json::parse_strict(payload);
  if (!value || !value->is_array()) {
    return std::nullopt;
  }
  // An empty array gives an empty list, which is not the same answer as a refused payload.
  std::vector<Url> links;
  for (const auto& item : *value) {
    if (!item.is_string()) {
      return std::nullopt;
    }
    auto link = base::url::parse(item.get_ref<const std::string&>());
    if (!link) {
      return std::nullopt;
    }
    links.push_back(std::move(*link));
  }
  return links;
}

std::string connection_prefill_script(const Url& address) {
  // A parsed address is ASCII; replacing invalid UTF-8 only keeps dump()
  // from throwing should that ever change.
  const auto detail = base::json::Value(std::string(address.href()))
                          .dump(-1, ' ', false, base::json::Value::error_handler_t::replace);
  return "window.dispatchEvent(new CustomEvent('connection-prefill', { detail: " + detail + " }))";
}

}  // namespace policy
