/*
 * Connects the launcher to a business's site and opens the workspace window on it. connect()
 * normalises the address, brings an open workspace forward if it can, and checks the site on the
 * network pool; finish_connect() then saves the address, grants the origin its rights and opens
 * the window, in that order and under one lock. Window work runs on the main thread. The
 * generation counter in Launch ties the steps together: each new attempt raises it, and an older
 * attempt that finds it changed stops as cancelled. Failures travel as short code strings.
 */
#include "src/lib/connection/connection.h"

#include <array>
#include <cstdio>
#include <utility>

#include "base/crypto/crypto.h"
#include "base/files/files.h"
#include "base/http/http_client.h"
#include "base/text/text.h"
#include "config/app/app_config.h"
#include "config/permissions/permissions.h"
#include "platform/folders/folders.h"
#include "src/lib/adapters/adapters.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/states/launch.h"
#include "src/lib/texts/ui_text.h"
#include "src/lib/windows/dashboard_windows.h"
#include "src/policy/navigation.h"
#include "src/pos/state.h"
#include "src/thermal/state.h"
#include "src/updates/release_check.h"

namespace app {
namespace {

using base::runtime::Task;
using base::url::Url;

constexpr std::string_view kLauncher = "connection";
constexpr std::string_view kWorkspace = "workspace";
constexpr std::chrono::seconds kConnectLimit{15};
constexpr std::chrono::seconds kReloadLimit{8};
constexpr std::uint32_t kOfflineToastMs = 8000;
// The eighth redirect of a chain fails it: seven are followed.
constexpr std::size_t kMaxRequestsInChain = 8;

base::Unexpected<std::string> failure(std::string_view code) { return base::unexpected(std::string(code)); }

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ---- the check ----

enum class HopVerdict { kFollow, kStop, kTooMany };

// Follows a redirect only within the business origin, and at most seven.
HopVerdict same_origin_redirect_policy(const Url& business, const Url& target, std::size_t requested) {
  // The count is tested before the origin, so the eighth redirect fails as too many even when it
  // leads to another origin, where an earlier one would only have stopped the chain.
  if (requested >= kMaxRequestsInChain) return HopVerdict::kTooMany;
  return policy::same_origin(business, target) ? HopVerdict::kFollow : HopVerdict::kStop;
}

// Blocking: for the network pool.
base::Result<void, std::string> check_site(const Url& business, std::chrono::milliseconds limit) {
  auto client = base::http::Client::create();
  if (!client) return failure("connection-init");
  base::http::Request request;
  request.url = std::string(business.href());
  // The deadline is a fixed moment set once before the loop, so the redirects share the limit and
  // a long chain gets no extra time.
  request.deadline = base::http::Clock::now() + limit;
  request.read_body = false;
  for (std::size_t requested = 1;; ++requested) {
    auto answer = client->send(request);
    if (!answer) return failure("unreachable");
    const std::optional<std::string_view> location = answer->header("location");
    if (is_redirect_status(answer->status) && location) {
      const Url current = *base::url::parse(request.url);
      auto target = base::url::parse(*location, &current);
      if (!target) return failure("unreachable");
      const HopVerdict verdict = same_origin_redirect_policy(business, *target, requested);
      if (verdict == HopVerdict::kTooMany) return failure("unreachable");
      if (verdict == HopVerdict::kFollow) {
        request.url = std::string(target->href());
        continue;
      }
    }
    // A redirect to another origin ends up here with its own 3xx status and so counts as
    // unavailable, as does a redirect status without a Location header.
    if (answer->status < 200 || answer->status > 299) return failure("unavailable");
    return {};
  }
}

// ---- connection.json ----

base::Result<std::filesystem::path, std::string> connection_settings_path() {
  auto directory = platform::folders::config_dir(config::kIdentifier);
  if (!directory) return failure("settings-unavailable");
  return *directory / "connection.json";
}

base::Result<void, std::string> save_connection(const Url& business) {
  auto path = connection_settings_path();
  if (!path) return base::unexpected(std::move(path).error());
  if (!path->has_parent_path() || !base::files::make_private_directories(path->parent_path())) {
    return failure("settings-save");
  }
  // Written as one JSON string, the form load_saved_connection() accepts.
  const std::string encoded = base::json::Value(std::string(business.href())).dump();
  if (!base::files::replace_file(*path, encoded)) return failure("settings-save");
  return {};
}

// ---- the grant ----

std::string capability_identifier(const Url& business) {
  const std::string origin = business.origin().serialization_unsafe_for_checks();
  const auto digest = base::crypto::sha256(
      {reinterpret_cast<const std::uint8_t*>(origin.data()), origin.size()});
  std::string identifier = "desktop-remote-";
  // The first 8 bytes of the digest give 16 hex digits. Only the origin is hashed, so two
  // addresses of one site that differ in their path get the same identifier.
  base::text::append_hex(identifier, std::span(digest).first(8));
  return identifier;
}

// Print access needs two entries: the capability in the permission tables and the connected origin
// in the printing state. The cast requires the application to have been set up with a
// TableAuthority. If either part is missing or refuses, the connection stops before a window
// opens.
base::Result<void, std::string> grant_origin_capability(shell::Application& app, const Url& business) {
  const auto* tables = dynamic_cast<const TableAuthority*>(app.options().authority.get());
  if (!tables) return failure("print-boundary");
  const config::Capability capability =
      config::business_capability(capability_identifier(business), business.origin());
  if (!tables->tables().add_capability(capability)) return failure("print-boundary");
  thermal::State* printing = app.state<thermal::State>();
  if (!printing || !printing->set_connected_origin(business)) return failure("print-boundary");
  return {};
}

Url initial_workspace_url(shell::Application& app, const Url& business) {
  std::optional<std::string> pending_path;
  if (Launch* launch = app.state<Launch>()) {
    std::lock_guard lock(launch->pending_path_lock);
    // Takes the path out under the lock, so it is used for one start page and a later connection
    // does not open it again.
    pending_path = std::exchange(launch->pending_path, std::nullopt);
  }
  std::optional<std::string> last_page;
  if (const prefs::Store* store = app.state<prefs::Store>()) last_page = store->snapshot().last_page;
  return policy::choose_initial_workspace_url(business, pending_path, last_page);
}

// ---- the steps on the main thread ----

enum class ExistingWindows { kNone, kShownSameBusiness, kOtherBusiness, kShowFailed, kDocumentsOpen };

bool has_document_window(shell::Application& app) {
  for (const std::string& label : app.window_labels()) {
    if (label.size() >= kDocumentLabelPrefix.size() && label.starts_with(kDocumentLabelPrefix)) return true;
  }
  return false;
}

// An open workspace of this business is brought forward instead of a new connection.
ExistingWindows use_existing_windows(shell::Application& app, const std::string& caller_label,
                                     const Url& business) {
  if (shell::Window* workspace = app.window(kWorkspace)) {
    // A workspace whose address does not parse counts as another business, so it is not brought
    // forward for this one.
    auto current = base::url::parse(workspace->web_view().url());
    if (!current || !policy::same_origin(business, *current)) return ExistingWindows::kOtherBusiness;
    shell::Window* launcher = app.window(caller_label);
    // The launcher is looked up before a window is touched, so this failure leaves both windows as
    // they were.
    if (!launcher) return ExistingWindows::kShowFailed;
    workspace->show();
    workspace->focus();
    launcher->hide();
    return ExistingWindows::kShownSameBusiness;
  }
  // Document windows left without a workspace also block a new connection, and they are reported
  // apart so that the launcher can say why.
  return has_document_window(app) ? ExistingWindows::kDocumentsOpen : ExistingWindows::kNone;
}

// True while no later attempt has started and no workspace is open. If attempt 1 is still checking
// its site when attempt 2 starts, the counter holds 2 and attempt 1 no longer matches. It looks up
// a window, so it is run on the main thread.
bool attempt_is_current(shell::Application& app, const Launch& launch, std::uint64_t attempt) {
  return launch.generation.load() == attempt && app.window(kWorkspace) == nullptr;
}

// When both are false, the attempt was still current but the window could not be created.
struct Opened {
  bool cancelled = false;
  bool built = false;
};

// The last test and the window in one main-thread turn: nothing can open a
// workspace or start an attempt between the two.
Opened open_workspace(shell::Application& app, base::runtime::Runtime& runtime, const Launch& launch,
                      std::uint64_t attempt, const Url& start, const Url& business) {
  if (!attempt_is_current(app, launch, attempt)) return {true, false};
  auto window = app.create_window(
      build_dashboard_window(app, runtime, std::string(kWorkspace), start, business));
  if (!window) return {false, false};
  fit_window_to_monitor(**window);
  apply_saved_zoom(app, **window);
  return {false, true};
}

// Called after a workspace has opened. exchange() returns the former value, so the page watch
// starts once even though this runs for each new workspace. The first call also starts the release
// checks, and later ones spawn a check of their own instead. The tasks hold references, so app and
// runtime must outlive them.
void start_follow_up_tasks(shell::Application& app, base::runtime::Runtime& runtime, Launch& launch) {
  if (!launch.page_watch_started.exchange(true)) {
    runtime.spawn([&app, &runtime] { return workspace_page_watch(app, runtime); });
  }
  if (!launch.release_check_started.exchange(true)) {
    updates::start_release_checks(app, runtime);
  } else {
    runtime.spawn([&app, &runtime] { return updates::check_release_and_notify(app, runtime); });
  }
}

// Steps from the check's end to the open window, under the connect lock.
Task<CommandResult> finish_connect(shell::Application& app, base::runtime::Runtime& runtime, Launch& launch,
                                   std::uint64_t attempt, Url business) {
  // The guard lives until the coroutine ends, across each co_await, so two attempts cannot mix
  // their saving, granting and opening.
  auto guard = co_await launch.connect_lock.lock();
  auto still_current = [&app, &launch, attempt] { return attempt_is_current(app, launch, attempt); };
  // Waiting for the lock can take as long as another attempt needs to finish. Testing again here
  // keeps an overtaken attempt from replacing the saved address.
  if (!co_await runtime.run_on_main(still_current)) co_return failure("cancelled");
  auto save = [&business] { return save_connection(business); };
  if (auto saved = co_await runtime.run_blocking(save); !saved) co_return base::unexpected(saved.error());
  // The grant comes before the window, because the page may ask for its rights as soon as it
  // loads.
  if (auto granted = grant_origin_capability(app, business); !granted) {
    co_return base::unexpected(granted.error());
  }
  const Url start = initial_workspace_url(app, business);
  // The captured locals stay valid because this coroutine is suspended, with its frame alive,
  // until the main thread has run the call.
  auto open = [&app, &runtime, &launch, attempt, &start, &business] {
    return open_workspace(app, runtime, launch, attempt, start, business);
  };
  const Opened opened = co_await runtime.run_on_main(open);
  if (opened.cancelled) co_return failure("cancelled");
  if (!opened.built) co_return failure("window-failed");
  start_follow_up_tasks(app, runtime, launch);
  co_return base::json::Value(nullptr);
}

}  // namespace

Task<CommandResult> connect(shell::Application& app, base::runtime::Runtime& runtime,
                            std::string caller_label, std::string address) {
  if (caller_label != kLauncher) co_return failure("wrong-window");
  auto business = policy::normalize_workspace_address(address);
  if (!business) co_return failure(policy::code(business.error()));
  auto existing = [&app, &caller_label, &business] {
    return use_existing_windows(app, caller_label, *business);
  };
  // These early results come before the counter is raised, so bringing a window forward or being
  // refused does not cancel an attempt under way.
  switch (co_await runtime.run_on_main(existing)) {
    case ExistingWindows::kShownSameBusiness: co_return base::json::Value(nullptr);
    case ExistingWindows::kOtherBusiness: co_return failure("workspace-open");
    case ExistingWindows::kShowFailed: co_return failure("window-failed");
    case ExistingWindows::kDocumentsOpen: co_return failure("documents-open");
    case ExistingWindows::kNone: break;
  }
  Launch* launch = app.state<Launch>();
  if (!launch) co_return failure("connection-init");
  // fetch_add returns the old value, so adding 1 gives this attempt's own number: from 0 the first
  // attempt is 1. Raising the counter is also what cancels earlier attempts.
  const std::uint64_t attempt = launch->generation.fetch_add(1) + 1;
  // The check runs outside the connect lock, so a slow site does not hold up a newer attempt.
  if (auto checked = co_await verify_workspace_address(runtime, *business, kConnectLimit); !checked) {
    co_return base::unexpected(checked.error());
  }
  co_return co_await finish_connect(app, runtime, *launch, attempt, std::move(*business));
}

base::Result<std::optional<Url>, std::string> load_saved_connection() {
  auto path = connection_settings_path();
  if (!path) return base::unexpected(std::move(path).error());
  auto content = base::files::read_file(*path);
  if (!content) return failure("saved-unreadable");
  // A missing file is no error: nothing has been saved yet, and the result is an empty optional. A
  // file that exists but cannot be understood is an error.
  if (!*content) return std::optional<Url>();
  // The strict reader allows only JSON white space around the one string.
  auto value = base::json::parse_strict(**content);
  if (!value || !value->is_string()) return failure("saved-unreadable");
  // The stored text passes the same normalisation as a typed address, so a file changed from
  // outside cannot bring in an address that connect() would refuse.
  auto business = policy::normalize_workspace_address(value->get_ref<const std::string&>());
  if (!business) return failure("saved-unreadable");
  return std::optional<Url>(std::move(*business));
}

base::Result<base::json::OrderedObject, std::string> saved_connection(shell::Application& app,
                                                                      std::string_view caller_label) {
  if (caller_label != kLauncher) return failure("wrong-window");
  std::optional<Url> prefill;
  if (Launch* launch = app.state<Launch>()) {
    std::lock_guard lock(launch->pending_prefill_lock);
    // The prefill is handed out once. It is taken before the file is read, so it is used up even
    // when the saved address cannot be loaded.
    prefill = std::exchange(launch->pending_prefill, std::nullopt);
  }
  auto saved = load_saved_connection();
  if (!saved) return base::unexpected(std::move(saved).error());
  const pos::State* pos_state = app.state<pos::State>();
  auto text_or_null = [](const std::optional<Url>& url) {
    return url ? base::json::Value(std::string(url->href())) : base::json::Value(nullptr);
  };
  // A missing address or prefill is sent as null, and posPending is 0 when there is no such state,
  // so the launcher finds the same three keys in each successful answer.
  return base::json::OrderedObject{{"address", text_or_null(*saved)},
                                   {"prefill", text_or_null(prefill)},
                                   {"posPending", pos_state ? pos_state->pending.load() : 0u}};
}

Task<base::Result<void, std::string>> verify_workspace_address(base::runtime::Runtime& runtime, Url business,
                                                               std::chrono::milliseconds limit) {
  // The URL is a by-value parameter kept in the coroutine's frame, so the reference stays valid
  // while the network pool runs the check.
  auto check = [&business, limit] { return check_site(business, limit); };
  co_return co_await runtime.run_network(check);
}

Task<void> reload_after_check(shell::Application& app, base::runtime::Runtime& runtime, std::string label,
                              Url business) {
  const auto checked = co_await verify_workspace_address(runtime, std::move(business), kReloadLimit);
  auto finish = [&app, &label, ok = checked.has_value()] {
    // The window is looked up by label only after the check, because it may have been closed
    // during the seconds the check can take.
    shell::Window* window = app.window(label);
    if (!window) return;
    // Reloading only after a good answer keeps the current page on screen when the site is down;
    // the user then gets the offline message, in English when no preferences are at hand.
    if (ok) return window->web_view().reload();
    const prefs::Store* store = app.state<prefs::Store>();
    const std::string language = store ? store->snapshot().language : "en";
    show_toast(*window, texts::ui_text_for(language)[texts::Ui::kOfflineToast], kOfflineToastMs);
  };
  co_await runtime.run_on_main(finish);
}

}  // namespace app
