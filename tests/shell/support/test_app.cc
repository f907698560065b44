/*
 * Runs the GoogleTest suite inside a live GTK application and supplies the helpers the tests drive
 * it with. run_all_tests starts the application and posts the suite to its main thread, so a test
 * that needs the engine to progress must run the main loop itself, which wait_until and spin_for
 * do. The application's hooks look up their targets in one shared Harness, which the tests fill
 * and Cleanup empties after each test. The helpers for scripts and page loads are built on
 * wait_until, so a time-out in them also fails the test.
 */
#include "tests/shell/support/test_app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/gtk/gtk_application.h"
#include "shell/gtk/main_loop.h"

namespace shell::test {
namespace {

// A hidden window that keeps the application alive while tests open and
// close their own.
constexpr const char* kAnchor = "anchor";

// State shared by the helpers, the hooks and the running application. The assets and the authority
// are shared pointers because the application is given the same objects, so what a test changes
// here is what the application consults. `app` is set only while run_all_tests has an application.
struct Harness {
  std::shared_ptr<MemoryAssets> assets = std::make_shared<MemoryAssets>();
  std::shared_ptr<TestAuthority> authority = std::make_shared<TestAuthority>();
  std::map<std::string, std::function<void(CommandCall&)>> commands;
  std::map<std::string, PageLoads> loads;
  std::function<void(Window&, WindowEvent&)> window_events;
  std::function<void(const MenuEvent&)> menu_events;
  Application* app = nullptr;
};

Harness& harness() {
  static Harness instance;
  return instance;
}

// Between tests: windows closed, commands and refusals forgotten.
class Cleanup final : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    // The hooks may hold the finished test's locals: drop them before anything runs.
    harness().window_events = nullptr;
    harness().menu_events = nullptr;
    harness().commands.clear();
    close_test_windows();
    // Cleared only after the windows are closed: their page-load hooks write here by label, and
    // closing runs the main loop, so a late event could otherwise put an entry back.
    harness().loads.clear();
    harness().authority->reset();
  }
};

std::filesystem::path xdg(const char* variable) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as unset and gives the temporary directory.
  return value && *value ? std::filesystem::path(value) : std::filesystem::temp_directory_path();
}

}  // namespace

void MemoryAssets::put(const std::string& path, std::string content_type, std::string body,
                       std::optional<std::string> policy) {
  std::lock_guard lock(mutex_);
  assets_[path] = Asset{std::move(content_type), std::move(body), std::move(policy)};
}

base::Result<Asset> MemoryAssets::fetch(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = assets_.find(path);
  if (it == assets_.end()) return base::unexpected("no asset " + std::string(path));
  // Hands out a copy made under the lock, so a later put for the same path does not alter an asset
  // already fetched.
  return it->second;
}

bool TestAuthority::allows(const PermissionQuery& query) const {
  std::lock_guard lock(mutex_);
  // Recorded before the decision, so refused queries appear in queries() as well. The fields are
  // copied into strings that outlive the query.
  queries_.push_back({std::string(query.command), std::string(query.window_label), std::string(query.address)});
  return refused_.count(std::string(query.command)) == 0;
}

void TestAuthority::refuse(const std::string& command) {
  std::lock_guard lock(mutex_);
  refused_.insert(command);
}

void TestAuthority::reset() {
  std::lock_guard lock(mutex_);
  refused_.clear();
  queries_.clear();
}

std::vector<RecordedQuery> TestAuthority::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

// Valid only while the application runs; the assets and the authority can be reached before that
// too.
Application& app() { return *harness().app; }
MemoryAssets& assets() { return *harness().assets; }
TestAuthority& authority() { return *harness().authority; }

void on_command(const std::string& name, std::function<void(CommandCall& call)> command) {
  harness().commands[name] = std::move(command);
}

void on_window_event(std::function<void(Window& window, WindowEvent& event)> hook) {
  harness().window_events = std::move(hook);
}

void on_menu_event(std::function<void(const MenuEvent& event)> hook) { harness().menu_events = std::move(hook); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const bool finished = gtk::run_main_loop_until(done, limit);
  // A time-out is a non-fatal failure: the test goes on, and a caller that cannot continue has to
  // check the returned value.
  EXPECT_TRUE(finished) << "gave up waiting after " << limit.count() << " ms";
  return finished;
}

void spin_for(std::chrono::milliseconds duration) {
  // The condition never holds, so running out of time is the normal end here. wait_until would
  // report that as a failure.
  gtk::run_main_loop_until([] { return false; }, duration);
}

base::Result<base::json::Value> evaluate(WebView& view, const std::string& script) {
  // Shared with the callback, which may still run after a time-out returned.
  auto result = std::make_shared<std::optional<base::Result<base::json::Value>>>();
  view.evaluate_script(script, [result](base::Result<base::json::Value> value) { *result = std::move(value); });
  if (!wait_until([&] { return result->has_value(); })) return base::unexpected(std::string("no answer"));
  return std::move(**result);
}

base::json::Value settle(WebView& view, const std::string& expression) {
  // An async function awaits with the engine's own Promise, whatever the page
  // did to window.Promise.
  const std::string start =
      "window.__settled = undefined; (async () => { try { const v = await (" + expression +
      "); window.__settled = {ok: true, value: v === undefined ? null : v, error: null}; }"
      " catch (e) { window.__settled = {ok: false, value: null, error: String(e)}; } })(); null";
  // Has the same three fields as the script's own answer, so callers can read "ok" and "error"
  // whether the expression failed, could not start or never settled.
  base::json::Value failed = {{"ok", false}, {"value", nullptr}, {"error", "no answer"}};
  if (auto started = evaluate(view, start); !started) {
    failed["error"] = started.error();
    return failed;
  }
  base::json::Value settled;
  // The starting script returns null at once and leaves the outcome in window.__settled, which is
  // polled here. There is one such slot per page, so a second settle must not start in it before
  // the first has ended.
  wait_until([&] {
    auto value = evaluate(view, "window.__settled === undefined ? null : window.__settled");
    if (value && !value->is_null()) settled = *value;
    return !settled.is_null();
  });
  return settled.is_object() ? settled : failed;
}

std::size_t PageLoads::finished() const {
  std::size_t count = 0;
  for (const auto& [event, url] : events) count += event == PageLoadEvent::kFinished ? 1 : 0;
  return count;
}

// Creates an empty record for a label not seen before, so a wait may ask for it before the first
// event arrives.
PageLoads& page_loads(const std::string& label) { return harness().loads[label]; }

Window& open_window(WindowOptions options) {
  const std::string label = options.label;
  // Events left by an earlier window with this label would satisfy the wait below at once.
  harness().loads.erase(label);
  PageLoadHook original = std::move(options.web_view.on_page_load);
  // Wraps the caller's hook instead of replacing it: the event is recorded first, then passed on.
  options.web_view.on_page_load = [original](Window& window, PageLoadEvent event, const std::string& url) {
    page_loads(window.label()).events.emplace_back(event, url);
    if (original) original(window, event, url);
  };
  // Read before the options are moved away. A window without a URL has no load to wait for.
  const bool loads = !options.web_view.url.empty();
  auto made = app().create_window(std::move(options));
  if (!made) {
    ADD_FAILURE() << "cannot open " << label << ": " << made.error();
    // The function returns a reference, so without a window there is nothing it could give back.
    std::abort();
  }
  if (loads) wait_until([&] { return page_loads(label).finished() >= 1; });
  return **made;
}

Window& open_window(const std::string& label, const std::string& url) {
  WindowOptions options;
  options.label = label;
  options.visible = false;
  options.web_view.url = url;
  return open_window(std::move(options));
}

void load_and_wait(Window& window, const std::string& url) {
  const std::string label = window.label();
  // Counted before the load starts, so its end cannot be missed. With 1 finished load on record,
  // the wait ends when the count reaches 2.
  const std::size_t before = page_loads(label).finished();
  window.web_view().load_url(url);
  wait_until([&] { return page_loads(label).finished() > before; });
}

void close_test_windows() {
  for (const std::string& label : app().window_labels()) {
    if (label == kAnchor) continue;
    if (Window* window = app().window(label)) window->destroy();
  }
  // The wait runs the main loop until a single label, the anchor's, is left.
  wait_until([] { return app().window_labels().size() == 1; });
}

int run_all_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new Cleanup);

  ApplicationOptions options;
  options.application_id = "org.tavrenhold.ShellEngineTest";
  options.product_name = "Tavrenhold";
  options.config_directory = xdg("XDG_CONFIG_HOME") / "shell-test";
  options.data_directory = xdg("XDG_DATA_HOME") / "shell-test";
  options.cache_directory = xdg("XDG_CACHE_HOME") / "shell-test";
  options.assets = harness().assets;
  options.authority = harness().authority;
  options.window_state_labels = {"kept"};
  WindowOptions anchor;
  anchor.label = kAnchor;
  anchor.visible = false;
  options.windows.push_back(anchor);

  auto application = gtk::create_application(std::move(options));
  harness().app = application.get();
  application->add_plugin(Plugin{"test-boundary", nullptr, [](WebView&, const NavigationRequest& request) {
                                   return request.url.find("/plugin-refused") == std::string::npos;
                                 }});
  // The handlers look in the harness on each call, so a test can add or swap commands and hooks
  // while the application is running. False reports a command that no test has registered.
  application->set_command_handler([](CommandCall& call) {
    auto it = harness().commands.find(call.command);
    if (it == harness().commands.end()) return false;
    it->second(call);
    return true;
  });
  application->set_window_event_hook([](Window& window, WindowEvent& event) {
    if (harness().window_events) harness().window_events(window, event);
  });
  application->set_menu_event_hook([](Application&, const MenuEvent& event) {
    if (harness().menu_events) harness().menu_events(event);
  });
  // Stays 1 unless the suite runs to its end, so an application that quits early is not reported
  // as a success.
  int status = 1;
  application->set_setup([&status](Application& started) {
    // Posting lets the setup return before the first test starts. `status` is captured by
    // reference and lives in this frame, which lasts until run returns; exit is what ends that
    // run.
    started.main_thread()->post([&status, &started] {
      status = RUN_ALL_TESTS();
      started.exit(status);
    });
    return base::Result<void>();
  });
  auto ran = application->run(argc, argv);
  // The harness is static and outlives `application`, so its bare pointer is cleared before the
  // object goes.
  harness().app = nullptr;
  if (!ran) {
    std::fprintf(stderr, "the test application did not start: %s\n", ran.error().c_str());
    return 1;
  }
  return status;
}

}  // namespace shell::test
