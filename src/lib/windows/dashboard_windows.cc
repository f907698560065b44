/*
 * Describes the dashboard windows and answers their web view events. build_dashboard_window puts
 * the page scripts and hooks into one WindowOptions, and a new document window goes through the
 * same function, so both kinds follow the same rules. Page load events write a window's address
 * into the shared TopLevel state; the navigation, new-window and title hooks read it back as input
 * to the policy, which makes the decisions. Outside addresses leave through open_external. The
 * remaining functions serve a built window: toast, zoom, size and saving the workspace page.
 */
#include "src/lib/windows/dashboard_windows.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "base/text/text.h"
#include "config/app/app_config.h"
#include "platform/opener/opener.h"
#include "shell/commands.h"
#include "src/downloads/downloads.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/states/launch.h"
#include "src/lib/windows/page_scripts.h"
#include "src/policy/navigation.h"
#include "src/thermal/connected.h"

namespace app {
namespace {

using base::url::Url;

constexpr std::string_view kWorkspace = "workspace";
constexpr std::string_view kLauncher = "connection";
constexpr std::string_view kTitle = "Tavrenhold";
constexpr std::size_t kTitleScalarLimit = 120;

// Document windows are numbered once per process; a number is never reused,
// also when its window failed to build.
std::atomic<std::uint64_t> next_document_number{1};

std::string origin_text(const Url& url) { return url.origin().serialization_unsafe_for_checks(); }

// An address that does not parse leaves the earlier entry in place. Parsing comes before the lock,
// so only the insertion is done under it.
void record_window_url(shell::Application& app, const std::string& label, const std::string& url) {
  auto parsed = base::url::parse(url);
  if (!parsed) return;
  TopLevel* top_level = app.state<TopLevel>();
  if (!top_level || top_level->broken) return;
  std::lock_guard lock(top_level->lock);
  top_level->urls.insert_or_assign(label, std::move(*parsed));
}

base::runtime::Task<void> navigate_window_task(shell::Application& app, base::runtime::Runtime& runtime,
                                               std::string label, std::string url) {
  auto navigate = [&app, &label, &url] {
    // The window may have closed before the main thread gets here, so it is looked up by label at
    // this point instead of being held as a pointer.
    if (shell::Window* window = app.window(label)) window->web_view().load_url(url);
  };
  co_await runtime.run_on_main(navigate);
}

policy::NavigationDecision decide_navigation(shell::Application& app, const Url& origin,
                                             const std::string& label, const Url& target) {
  const std::optional<Url> recorded = recorded_window_url(app, label);
  return policy::decide_dashboard_navigation(origin, target, recorded ? &*recorded : nullptr);
}

// Speaks for the top document only, and does nothing itself: the shell lets
// a frame's page load whatever this answers (frames are the page's own
// business, as in a browser), and reports a refused navigation of the top
// document to on_dashboard_refused_navigation.
bool on_dashboard_navigation(shell::Application& app, const Url& origin, const std::string& label,
                             const shell::NavigationRequest& request) {
  auto target = base::url::parse(request.url);
  return target &&
         decide_navigation(app, origin, label, *target).outcome == policy::NavigationOutcome::kAllow;
}

void on_dashboard_refused_navigation(shell::Application& app, base::runtime::Runtime& runtime,
                                     const Url& origin, const std::string& label, HandOverGate& gate,
                                     const shell::NavigationRequest& request) {
  auto target = base::url::parse(request.url);
  if (!target) return;
  const policy::NavigationDecision decision = decide_navigation(app, origin, label, *target);
  switch (decision.outcome) {
    case policy::NavigationOutcome::kRedirectToSignIn:
      // The load is started from a task, outside this hook. The lambda is no coroutine itself: it
      // copies label and address into the parameters of navigate_window_task, which live in that
      // task's frame, so the task needs neither `decision` nor the captures.
      runtime.spawn([&app, &runtime, label, sign_in = std::string(decision.address->href())] {
        return navigate_window_task(app, runtime, label, sign_in);
      });
      return;
    // The gate's slot is used up before open_external checks the address, so an address dropped
    // there still holds back the next one for a second.
    case policy::NavigationOutcome::kOpenExternally:
      // With or without a click: a page may go to the payment portal its
      // server named once the server answered.
      if (gate.admit(HandOverGate::Clock::now())) open_external(*decision.address);
      return;
    case policy::NavigationOutcome::kAllow:
    case policy::NavigationOutcome::kRefuse:
      return;
  }
}

shell::Window* on_dashboard_new_window(shell::Application& app, base::runtime::Runtime& runtime,
                                       const Url& origin, const std::string& label,
                                       const shell::NewWindowRequest& request,
                                       shell::NewWindowBuilder& builder) {
  auto target = base::url::parse(request.url);
  if (!target) return nullptr;
  const std::optional<Url> recorded = recorded_window_url(app, label);
  const policy::NewWindowDecision decision =
      policy::decide_dashboard_new_window(origin, *target, recorded ? &*recorded : nullptr);
  if (decision.outcome == policy::NewWindowOutcome::kOpenExternally) {
    // A script alone never starts another program through a new window:
    // pages open (and try to open) windows as they load.
    if (request.user_gesture) open_external(*decision.address);
    return nullptr;
  }
  if (decision.outcome != policy::NewWindowOutcome::kOpenDocument) return nullptr;
  const std::uint64_t number = next_document_number.fetch_add(1);
  // The opener's origin is passed on, not the target's, so windows opened from this one are judged
  // against the same business.
  shell::WindowOptions options = build_dashboard_window(
      app, runtime, std::string(kDocumentLabelPrefix) + std::to_string(number), *decision.address, origin);
  options.take_requested_geometry = true;
  auto built = builder.build(std::move(options));
  if (!built) {
    std::fprintf(stderr, "Could not create a document window: %s\n", built.error().c_str());
    return nullptr;
  }
  apply_saved_zoom(app, **built);
  return *built;
}

void on_dashboard_page_load(shell::Application& app, shell::Window& window, shell::PageLoadEvent event,
                            const std::string& url) {
  if (event != shell::PageLoadEvent::kFinished) {
    // Started, redirected and committed all name the page the window is now
    // on its way to; until then the entry keeps the page being left.
    record_window_url(app, window.label(), url);
    return;
  }
  // Document windows finish loading through this hook too; only the workspace's finished page
  // takes the launcher off the screen.
  if (window.label() != kWorkspace) return;
  if (shell::Window* launcher = app.window(kLauncher)) launcher->hide();
}

void on_dashboard_title_changed(shell::Application& app, const Url& origin, shell::Window& window,
                                const std::string& title) {
  const std::string_view cut = base::text::first_code_points(title, kTitleScalarLimit);
  const std::optional<Url> recorded = recorded_window_url(app, window.label());
  std::string text;
  // On a page the policy counts as foreign, the host name takes the product name's place. At home
  // the title "Orders" becomes "Orders — Tavrenhold", and an empty title leaves just "Tavrenhold".
  if (recorded && policy::is_foreign_https(origin, &*recorded) && recorded->has_host()) {
    text = std::string(cut) + " \u2014 " + std::string(recorded->hostname());
  } else if (!cut.empty()) {
    text = std::string(cut) + " \u2014 " + std::string(kTitle);
  } else {
    text = std::string(kTitle);
  }
  window.set_title(text);
}

base::json::Value navigation_rules_value() {
  // Parsed on the first call and kept. Rules that fail to parse turn into an empty object, so the
  // window is still described, with {} as the script's argument.
  static const base::json::Value rules = [] {
    auto parsed = base::json::parse_strict(policy::navigation_rules_text());
    return parsed ? *parsed : base::json::Value::object();
  }();
  return rules;
}

}  // namespace

std::string script_call(std::string_view function, const std::vector<base::json::Value>& arguments) {
  std::string joined;
  for (const base::json::Value& argument : arguments) {
    // JSON text is never empty, so an empty `joined` means the first argument. For a function f
    // with "a" and 1 the result is (f)("a",1); and without arguments it is (f)();
    if (!joined.empty()) joined += ',';
    joined += argument.dump();
  }
  return "(" + std::string(function) + ")(" + joined + ");";
}

shell::WindowOptions build_dashboard_window(shell::Application& app, base::runtime::Runtime& runtime,
                                            std::string label, const Url& url, const Url& origin) {
  shell::WindowOptions options;
  options.label = std::move(label);
  options.title = std::string(kTitle);
  options.inner_size = {1440, 960};
  options.min_inner_size = shell::Size{800, 600};
  options.web_view.url = std::string(url.href());

  const std::string origin_string = origin_text(origin);
  const base::json::Value bridge_config = {
      {"origin", origin_string},
      {"platform", std::string(config::kPlatformName)},
      {"version", config::running_version().to_string()},
  };
  options.web_view.init_scripts = {
      std::string(scripts::blank_page_fix()),
      script_call(scripts::print_bridge(), {origin_string}),
      script_call(scripts::desktop_bridge(), {bridge_config}),
      script_call(scripts::marketing_redirect(), {navigation_rules_value(), origin_string}),
  };

  options.web_view.on_download = downloads::download_hooks(app, runtime);
  // `label` was moved from above, so the hooks' copy is taken from the options. The hooks run
  // after this function has returned: they own copies of label and origin, while `app` and
  // `runtime` are captured by reference and have to outlive the window.
  const std::string own_label = options.label;
  options.web_view.on_navigation = [&app, origin, own_label](shell::WebView&,
                                                              const shell::NavigationRequest& request) {
    return on_dashboard_navigation(app, origin, own_label, request);
  };
  // Each window described gets its own gate. The shared pointer makes copies of this hook use the
  // same gate, and lets the lambda change it without being mutable.
  options.web_view.on_refused_top_level = [&app, &runtime, origin, own_label,
                                           gate = std::make_shared<HandOverGate>()](
                                              shell::WebView&, const shell::NavigationRequest& request) {
    on_dashboard_refused_navigation(app, runtime, origin, own_label, *gate, request);
  };
  options.web_view.on_new_window = [&app, &runtime, origin, own_label](
                                       shell::WebView&, const shell::NewWindowRequest& request,
                                       shell::NewWindowBuilder& builder) {
    return on_dashboard_new_window(app, runtime, origin, own_label, request, builder);
  };
  options.web_view.on_page_load = [&app](shell::Window& window, shell::PageLoadEvent event,
                                         const std::string& address) {
    on_dashboard_page_load(app, window, event, address);
  };
  options.web_view.on_title_changed = [&app, origin](shell::Window& window, const std::string& title) {
    on_dashboard_title_changed(app, origin, window, title);
  };
  return options;
}

void show_toast(shell::Window& window, std::string_view text, std::uint32_t duration_ms) {
  // The line break keeps a line comment at the end of the script from swallowing the closing
  // parenthesis. The JSON dump turns the text into a quoted string literal, so quotes or line
  // breaks in it cannot end the argument.
  const std::string script = "(" + std::string(scripts::toast()) + "\n)(" +
                             base::json::Value(std::string(text)).dump() + ", " +
                             std::to_string(duration_ms) + ");";
  window.web_view().evaluate_script(script);
}

void apply_saved_zoom(shell::Application& app, shell::Window& window) {
  const prefs::Store* store = app.state<prefs::Store>();
  if (!store) return;
  const double zoom = store->snapshot().zoom;
  // No call at 1.0 also means that a window already zoomed is not set back.
  if (zoom == 1.0) return;
  window.web_view().set_zoom(zoom);
}

void fit_window_to_monitor(shell::Window& window) {
  const std::optional<shell::Size> outer = window.outer_size();
  const std::optional<shell::Rect> work_area = window.monitor_work_area();
  if (!outer || !work_area) return;
  // One side too large is enough: a frame of 1440 by 1000 in a work area of 1920 by 980 is
  // maximised for its height. Equal sizes fit.
  if (outer->width > work_area->width || outer->height > work_area->height) window.maximize();
}

void remember_workspace_page(shell::Application& app) {
  shell::Window* workspace = app.window(kWorkspace);
  const std::optional<Url> connected = thermal::connected_origin(app);
  if (!workspace || !connected) return;
  auto current = base::url::parse(workspace->web_view().url());
  // While the workspace shows a page of another origin, or a path the policy does not resolve, the
  // page saved before stays.
  if (!current || !policy::same_origin(*connected, *current)) return;
  if (!policy::resolve_dashboard_path(*connected, current->pathname())) return;
  // Built from origin and path only, so "/orders?tab=2#top" is saved as "/orders" behind the
  // origin.
  std::string page = origin_text(*connected) + std::string(current->pathname());
  prefs::Store* store = app.state<prefs::Store>();
  if (!store || store->snapshot().last_page == page) return;
  store->save_last_page(std::move(page));
}

base::runtime::Task<void> workspace_page_watch(shell::Application& app, base::runtime::Runtime& runtime) {
  auto remember = [&app] { remember_workspace_page(app); };
  for (;;) {
    // Waiting comes first, so the first save is tried 30 seconds after the start. Each later wait
    // begins after the main-thread call is done, so runs do not overlap.
    co_await base::runtime::sleep_for(std::chrono::seconds(30));
    co_await runtime.run_on_main(remember);
  }
}

std::optional<Url> recorded_window_url(shell::Application& app, std::string_view label) {
  TopLevel* top_level = app.state<TopLevel>();
  if (!top_level || top_level->broken) return std::nullopt;
  std::lock_guard lock(top_level->lock);
  auto it = top_level->urls.find(label);
  if (it == top_level->urls.end()) return std::nullopt;
  // Copied while the lock is held, so a later change by another thread does not touch the caller's
  // value.
  return it->second;
}

// Refused calls leave `last_` alone, so the spacing runs from the last admitted call: admitted at
// 0 s, refused at 0.6 s, admitted again at 1.0 s. There is no lock, so calls on one gate must not
// overlap.
bool HandOverGate::admit(Clock::time_point now) {
  if (last_ && now - *last_ < kSpacing) return false;
  last_ = now;
  return true;
}

void open_external(const Url& address) {
  // Checked here whatever the caller has already decided. A failed hand-over is not reported.
  if (!policy::is_external_openable(address)) return;
  (void)platform::opener::open_uri(address.href());
}

}  // namespace app
