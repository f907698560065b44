/*
 * Fetches a release manifest from the connected business's origin and turns it into an offer when
 * it names a newer version with an installer on that same origin. A background loop and a
 * dialog-driven check share the path: fetch_desktop_release gets the body, evaluate_release_offer
 * judges it, and store_offer puts the result into State under its lock, from which the menu is
 * rebuilt. The loop announces a version by notification once, remembered in the preferences, while
 * the dialog check reports every result. Network, disk and opener calls go through the runtime's
 * workers, and dialogs are posted to the main thread.
 */
#include "src/updates/release_check.h"

#include <limits>
#include <utility>

#include "base/http/http_client.h"
#include "base/json/strict_json.h"
#include "base/text/text.h"
#include "config/app/app_config.h"
#include "platform/opener/opener.h"
#include "src/attention/notice.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/texts/ui_text.h"
#include "src/policy/navigation.h"
#include "src/thermal/connected.h"

namespace updates {
namespace {

using base::json::Value;
using base::runtime::Runtime;
using base::runtime::Task;
using base::url::Url;
using texts::Ui;

// One leading '+' is accepted, so "+7" reads as 7; an empty part, a lone '+' or any other
// non-digit gives nullopt.
std::optional<std::uint64_t> parse_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 still fits and gives the 64-bit maximum, while digit 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The manifest's `platforms` entry for `platform`, when the whole manifest
// reads: an object whose `version` is a text or null (or missing) and whose
// `platforms` is an object (or null, or missing) of objects that each hold a
// text `href`. Other members are ignored.
struct Manifest {
  // Empty when the member is missing or null; evaluate_release_offer then makes no offer.
  std::optional<std::string> version;
  std::optional<std::string> href;  // of the platform asked for
};

std::optional<Manifest> read_manifest(std::string_view body, std::string_view platform) {
  auto parsed = base::json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Manifest manifest;
  if (auto version = parsed->find("version"); version != parsed->end() && !version->is_null()) {
    if (!version->is_string()) return std::nullopt;
    manifest.version = version->get<std::string>();
  }
  auto platforms = parsed->find("platforms");
  // A manifest without platforms still reads, but its empty href leads to no offer.
  if (platforms == parsed->end() || platforms->is_null()) return manifest;
  if (!platforms->is_object()) return std::nullopt;
  for (const auto& [name, installer] : platforms->items()) {
    if (!installer.is_object()) return std::nullopt;
    auto href = installer.find("href");
    if (href == installer.end() || !href->is_string()) return std::nullopt;
    // The loop goes on after a match, so a malformed entry for another platform still rejects the
    // whole manifest.
    if (name == platform) manifest.href = href->get<std::string>();
  }
  return manifest;
}

// An encoded '/' or '\' survives parsing inside one segment, and a server
// that decodes before it normalises would read it as a separator.
bool has_encoded_separator(std::string_view path) {
  // Writing the bound as i + 2 keeps paths shorter than three characters from wrapping the
  // unsigned size. In "/a%2Fb" the '%' at index 2 is followed by '2' and 'F', which is lowered to
  // 'f' and matches.
  for (std::size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != '%') continue;
    const char high = path[i + 1];
    const char low = base::text::to_ascii_lower(path[i + 2]);
    if (high == '2' && low == 'f') return true;
    if (high == '5' && low == 'c') return true;
  }
  return false;
}

// Gives the resolved installer URL, or nullopt unless it stays on `origin` and under
// kInstallerPathPrefix. An absolute href is accepted too if it meets both conditions.
std::optional<Url> installer_address(const Url& origin, const std::string& href) {
  // Resolved as a link on the business's root page would be.
  auto root = base::url::parse("/", &origin);
  if (!root) return std::nullopt;
  auto resolved = base::url::parse(href, &*root);
  if (!resolved) return std::nullopt;
  if (!policy::same_origin(origin, *resolved)) return std::nullopt;
  const std::string_view path = resolved->pathname();
  // Tested on the resolved path, not on the href text, so a relative link is judged by where it
  // ends up.
  if (!path.starts_with(kInstallerPathPrefix) || has_encoded_separator(path)) return std::nullopt;
  return std::move(*resolved);
}

// Replaces the stored offer; whether its presence or version text changed.
bool store_offer(shell::Application& app, const std::optional<ReleaseOffer>& offer) {
  State* state = app.state<State>();
  if (!state) return false;
  std::lock_guard hold(state->lock);
  // The second half dereferences state->offer only when both sides hold a value, because differing
  // presence has already decided the result. A new installer address under the same version text
  // is stored but not reported as a change.
  const bool changed = state->offer.has_value() != offer.has_value() ||
                       (offer && state->offer->version != offer->version);
  state->offer = offer;
  return changed;
}

// Called once store_offer has released the lock, so a rebuild can take it to read the offer.
// Without State or a callback nothing happens.
void request_menu_rebuild(shell::Application& app) {
  State* state = app.state<State>();
  if (state && state->request_menu_rebuild) state->request_menu_rebuild();
}

// Returns a copy, so later changes to the store do not show in it; without a store the defaults
// apply.
prefs::Prefs preferences(shell::Application& app) {
  const prefs::Store* store = app.state<prefs::Store>();
  return store ? store->snapshot() : prefs::Prefs{};
}

// Shows the version as the manifest spells it, so a leading 'v' stays visible.
std::string offer_text(const texts::UiText& ui, const ReleaseOffer& offer) {
  return texts::fill_template(ui[Ui::kNewVersionBody],
                              {{"version", offer.version}, {"current", config::kVersionText}});
}

// A plain message dialog; nobody waits for its answer.
void show_update_message(shell::Application& app, Runtime& runtime, const texts::UiText& ui,
                         std::string message, shell::MessageKind kind) {
  shell::MessageDialog dialog;
  dialog.kind = kind;
  dialog.title = std::string(ui[Ui::kProductName]);
  dialog.message = std::move(message);
  dialog.buttons = {std::string(ui[Ui::kOk])};
  // The dialog moves into the closure because the posted call may run after this function has
  // returned; `app` is held by reference and must outlive it.
  runtime.post_to_main([&app, dialog = std::move(dialog)]() mutable {
    app.show_message(std::move(dialog), {});
  });
}

// Only the accepting button opens the installer, in the user's browser.
void open_offered_installer(Runtime& runtime, std::optional<std::size_t> chosen,
                            std::size_t accept, std::string installer) {
  // A dialog closed without a choice gives an empty `chosen`, which never equals `accept`.
  if (chosen != accept) return;
  runtime.spawn([&runtime, installer = std::move(installer)]() -> Task<void> {
    auto open = [&installer] { return platform::opener::open_uri(installer); };
    (void)co_await runtime.run_blocking(std::move(open));  // a failure is the user's to see
  });
}

void show_offer_dialog(shell::Application& app, Runtime& runtime, const texts::UiText& ui,
                       const ReleaseOffer& offer) {
  // Must match the position of the download button in dialog.buttons below; reordering them would
  // make the other button open the installer.
  constexpr std::size_t kAccept = 1;  // the affirmative button stands last
  shell::MessageDialog dialog;
  dialog.kind = shell::MessageKind::kInfo;
  dialog.title = std::string(ui[Ui::kNewVersionTitle]);
  dialog.message = offer_text(ui, offer);
  dialog.buttons = {std::string(ui[Ui::kLater]), std::string(ui[Ui::kDownload])};
  // The installer address is copied because `offer` belongs to the calling coroutine, which can
  // end before the user answers.
  runtime.post_to_main([&app, &runtime, dialog = std::move(dialog), installer = offer.installer_address]() mutable {
    app.show_message(std::move(dialog), [&runtime, installer](std::optional<std::size_t> chosen) {
      open_offered_installer(runtime, chosen, kAccept, installer);
    });
  });
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  text = base::text::trim_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  const auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto major = parse_part(text.substr(0, first));
  auto minor = parse_part(text.substr(first + 1, second - first - 1));
  auto patch = parse_part(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return ReleaseVersion{*major, *minor, *patch};
}

// `origin` is taken by value so that the coroutine owns it across its suspension.
Task<std::optional<std::string>> fetch_desktop_release(Runtime& runtime, Url origin) {
  auto address = base::url::parse(kManifestPath, &origin);
  if (!address) co_return std::nullopt;
  auto fetch = [url = std::string(address->href())]() -> std::optional<std::string> {
    // A client of its own for this one request: nothing is shared with other calls.
    auto client = base::http::Client::create();
    if (!client) return std::nullopt;
    base::http::Request request;
    request.url = url;
    // Computed on the worker, so time spent waiting for a worker does not use up the limit.
    request.deadline = base::http::Clock::now() + kRequestLimit;
    auto response = client->send(request);
    // A failed send and any status outside 200 to 299 look the same to the caller.
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    // Copied out because the response and its client end with this closure.
    return std::string(response->body.view());
  };
  co_return co_await runtime.run_network(std::move(fetch));
}

// Works on its arguments alone, without network or State. Each obstacle, from an unreadable
// manifest to a foreign installer address, gives the same nullopt.
std::optional<ReleaseOffer> evaluate_release_offer(const Url& origin, std::string_view body,
                                                   std::string_view running, std::string_view platform) {
  const std::optional<Manifest> manifest = read_manifest(body, platform);
  if (!manifest || !manifest->version) return std::nullopt;
  const auto offered = parse_release_version(*manifest->version);
  const auto current = parse_release_version(running);
  // An equal version is no offer, and neither is an older one, so a downgrade is not proposed.
  if (!offered || !current || *offered <= *current) return std::nullopt;
  if (!manifest->href) return std::nullopt;
  auto installer = installer_address(origin, *manifest->href);
  if (!installer) return std::nullopt;
  return ReleaseOffer{*manifest->version, std::string(installer->href())};
}

// The loop holds both references for as long as it runs, so `app` and `runtime` must outlive it.
void start_release_checks(shell::Application& app, Runtime& runtime) {
  runtime.spawn([&app, &runtime] { return release_check_loop(app, runtime); });
}

// The first check runs at once. The pause starts when a check has ended, so checks of this loop
// never overlap.
Task<void> release_check_loop(shell::Application& app, Runtime& runtime) {
  for (;;) {
    co_await check_release_and_notify(app, runtime);
    co_await base::runtime::sleep_for(kCheckPeriod);
  }
}

Task<void> check_release_and_notify(shell::Application& app, Runtime& runtime) {
  const std::optional<Url> origin = thermal::connected_origin(app);
  if (!origin) co_return;
  const std::optional<std::string> body = co_await fetch_desktop_release(runtime, *origin);
  // A failed fetch leaves the stored offer as it was.
  if (!body) co_return;
  const std::optional<ReleaseOffer> offer =
      evaluate_release_offer(*origin, *body, config::kVersionText, config::kPlatformName);
  // Done before the empty case returns, so an offer that no longer holds is cleared and leaves the
  // menu.
  if (store_offer(app, offer)) request_menu_rebuild(app);
  if (!offer) co_return;
  const prefs::Prefs current = preferences(app);
  // Compares the texts, not the parsed numbers: "v1.2.3" after "1.2.3" is announced again.
  if (current.announced_update == offer->version) co_return;
  // Recorded before it is shown: a version is announced once, even when the
  // notification cannot be shown.
  if (prefs::Store* store = app.state<prefs::Store>()) {
    auto save = [store, version = offer->version] { store->save_announced_update(version); };
    co_await runtime.run_blocking(std::move(save));
  }
  const texts::UiText& ui = texts::ui_text_for(current.language);
  auto announce = [title = std::string(ui[Ui::kNewVersionTitle]), body_text = offer_text(ui, *offer)] {
    return attention::show_notification(title, body_text);
  };
  (void)co_await runtime.run_blocking(std::move(announce));
}

// Answers in a dialog on every path and does not consult or update announced_update, so a version
// already announced is shown again.
Task<void> check_release_with_dialog(shell::Application& app, Runtime& runtime) {
  const texts::UiText& ui = texts::ui_text_for(preferences(app).language);
  const std::optional<Url> origin = thermal::connected_origin(app);
  if (!origin) {
    show_update_message(app, runtime, ui, std::string(ui[Ui::kConnectFirst]), shell::MessageKind::kInfo);
    co_return;
  }
  const std::optional<std::string> body = co_await fetch_desktop_release(runtime, *origin);
  if (!body) {
    show_update_message(app, runtime, ui, std::string(ui[Ui::kUpdateCheckFailed]),
                        shell::MessageKind::kWarning);
    co_return;
  }
  const std::optional<ReleaseOffer> offer =
      evaluate_release_offer(*origin, *body, config::kVersionText, config::kPlatformName);
  (void)store_offer(app, offer);
  // Asked for even when the offer is unchanged, unlike in the background check.
  request_menu_rebuild(app);
  if (!offer) {
    show_update_message(app, runtime, ui,
                        texts::fill_template(ui[Ui::kLatestVersion], {{"current", config::kVersionText}}),
                        shell::MessageKind::kInfo);
    co_return;
  }
  show_offer_dialog(app, runtime, ui, *offer);
}

}  // namespace updates
