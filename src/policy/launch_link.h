#pragma once
// Links of the application's own scheme, from the outside world: open a
// dashboard path of the connected business, or fill the launcher with a
// business address for the user to confirm. A link never connects by itself
// and never leads anywhere but the dashboard of the business already open.
//
//   tavrenhold://open?path=/dashboard/orders
//   tavrenhold://connect?address=https%3A%2F%2Fshop.example
//
// Pure functions: the callers (start-up, the second-instance hook, the
// deep-link listener) act on what they answer.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/url/url.h"

namespace policy {

using base::url::Url;

inline constexpr std::string_view kLaunchLinkScheme = "tavrenhold";
inline constexpr std::size_t kMaxLaunchLinkBytes = 2048;

// An open link: the path exactly as decoded from the link; it is checked
// (`resolve_dashboard_path`) only when it is applied to a business.
struct OpenLink {
  std::string path;
};
// A connect link: the address already normalised (`normalize_workspace_address`).
struct ConnectLink {
  Url address;
};
using LaunchLink = std::variant<OpenLink, ConnectLink>;

// The link, when it follows the grammar: scheme `tavrenhold`, at most 2048
// bytes serialised, no credentials, exactly one form-urlencoded query pair
// (names are decoded before they are compared), and host `open` with the
// pair `path`, or host `connect` with the pair `address` holding a business
// address. Host and name compare case included. Nothing otherwise.
[[nodiscard]] std::optional<LaunchLink> parse_launch_link(const Url& link);

// What the running program knows when a link arrives.
struct LaunchState {
  bool workspace_open = false;
  const Url* connected = nullptr;  // the connected business address; null: none
  const Url* workspace_address =
      nullptr;  // the workspace's current address; null: none or unreadable
};

enum class LinkAction {
  kIgnore,             // not a link of ours: no message, no window change
  kNavigateWorkspace,  // load `address` in the workspace, then `focus_main_window`
  kFocusMainWindow,    // `focus_main_window` only
  kKeepPendingPath,    // store `path` in `pending_path` (replacing it); no window is shown
  kPrefillLauncher,    // store `address` in `pending_prefill`, dispatch `connection-prefill`
                       // (connection_prefill_script) when the launcher exists, then
                       // `show_connection_window`
};
struct LinkDecision {
  LinkAction action = LinkAction::kIgnore;
  std::optional<Url> address;  // kNavigateWorkspace, kPrefillLauncher
  std::string path;            // kKeepPendingPath
};

// What `handle_launch_link` does with one link, in each state: an open link
// goes to the workspace when a business is connected and its workspace is
// open (a refused path still brings the window forward), else waits for the
// next connection; a connect link for the business already open only brings
// the workspace forward, any other fills the launcher.
[[nodiscard]] LinkDecision decide_launch_link(const Url& link, const LaunchState& state);

// The link of a start: `arguments` is the whole argument list, program path
// first, as the second-instance hook and start-up see it. Only a start whose
// one argument is an absolute address of our scheme counts; anything else
// (no argument, options, two links) gives nothing and the start only brings
// the main window forward.
[[nodiscard]] std::optional<Url> start_link_from_arguments(std::span<const std::string> arguments);

// The addresses of a deep-link event, whose payload is a JSON array of
// absolute address texts, in order; nothing when the payload is anything
// else, one bad element included (`on_deep_link_event` then ignores it all).
[[nodiscard]] std::optional<std::vector<Url>> deep_link_event_links(std::string_view payload);

// The script that hands a prefill to a launcher page that is already
// running: the address goes in as a JSON string, never as script text.
[[nodiscard]] std::string connection_prefill_script(const Url& address);

}  // namespace policy
