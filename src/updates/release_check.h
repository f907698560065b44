#pragma once
// Checking the business website for a newer desktop release. The business
// publishes a small manifest; a newer release for this platform whose
// installer lies under "/download/" on the business's own origin becomes the
// offer that the menu shows, that one notification announces once per
// version, and whose installer the menu's dialog opens in the user's
// browser. Nothing is downloaded or run by the program itself.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/runtime/runtime.h"
#include "base/url/url.h"
#include "shell/application.h"
#include "src/lib/states/service_states.h"

namespace updates {

inline constexpr std::string_view kManifestPath = "/api/public/desktop-release";
inline constexpr std::string_view kInstallerPathPrefix = "/download/";
inline constexpr std::chrono::seconds kRequestLimit{10};
inline constexpr std::chrono::seconds kCheckPeriod{21600};

// Starts the periodic check (one check, then a pause, for ever); returns at once.
void start_release_checks(shell::Application& app, base::runtime::Runtime& runtime);

// Checks, then sleeps 21600 seconds after each check has ended; never ends.
base::runtime::Task<void> release_check_loop(shell::Application& app, base::runtime::Runtime& runtime);

// One check against the connected business, with a notification of a newer release.
base::runtime::Task<void> check_release_and_notify(shell::Application& app,
                                                   base::runtime::Runtime& runtime);

// The menu's check: answers with a dialog in every case.
base::runtime::Task<void> check_release_with_dialog(shell::Application& app,
                                                    base::runtime::Runtime& runtime);

// ---- The parts, for the checks above and their tests ----

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};

// Three dot-separated unsigned 64-bit decimal numbers, each optionally after
// one '+', leading zeros allowed; surrounding white space and any number of
// leading lower-case 'v' are dropped first. Nothing else is a version.
[[nodiscard]] std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// The manifest body: none on any failure (address, client, transport,
// 10-second limit, a status outside 200-299, redirects included). Redirects
// are never followed.
[[nodiscard]] base::runtime::Task<std::optional<std::string>> fetch_desktop_release(
    base::runtime::Runtime& runtime, base::url::Url origin);

// The offer in a manifest body, for a program of version `running` on
// `platform`: none when the body is not a manifest, names no newer version,
// or its installer for `platform` is not under "/download/" of `origin`.
[[nodiscard]] std::optional<ReleaseOffer> evaluate_release_offer(const base::url::Url& origin,
                                                                 std::string_view body,
                                                                 std::string_view running,
                                                                 std::string_view platform);

}  // namespace updates
