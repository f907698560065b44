/*
 * Runs the dashboard window code against a fake application, with no real window or web engine.
 * The fixture makes the application, puts a preference store and a TopLevel in it and starts it;
 * the tests then open windows from build_dashboard_window's description, steer them as a page
 * would and read back address, title, visibility, zoom or scripts. Work posted to the main thread
 * is run by the tests themselves, through run_posted or pump_until. HandOverGate and script_call
 * need no application and are tested on their own.
 */
#include "src/lib/windows/dashboard_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/app/app_config.h"
#include "shell/testing/fake_application.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/states/launch.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"
#include "tests/platform/session_support.h"

namespace app {
namespace {

using shell::testing::FakeApplication;
using shell::testing::FakeWindow;

constexpr const char* kBusiness = "https://shop.example/dashboard";

// Dereferences the parse result unchecked, so it takes only texts that are known to parse.
base::url::Url url(std::string_view text) { return *base::url::parse(text); }

// Each test starts with a running application that already has its launcher window. The FakeWindow
// pointers handed out are plain ones: the application made the windows, and a test never deletes
// them.
class DashboardWindowsTest : public ::testing::Test {
 protected:
  DashboardWindowsTest() {
    app_ = std::make_unique<FakeApplication>();
    // The runtime keeps to the application's main thread through a raw pointer, so app_ has to be
    // made first and has to outlive it.
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_->main_thread().get()});
    app_->manage(std::make_unique<prefs::Store>([] { return std::nullopt; }));
    app_->manage(std::make_unique<TopLevel>());
    // EXPECT is used because a fatal ASSERT returns from the enclosing function, which googletest
    // does not support in a constructor.
    EXPECT_TRUE(app_->run(0, nullptr));
    launcher_ = make_plain_window("connection");
  }
  // Ends the runtime while the application, whose main thread it was given, still exists.
  ~DashboardWindowsTest() override { runtime_.reset(); }

  // Gives null when the application refuses the window. The downcast relies on the fake
  // application making FakeWindow objects.
  FakeWindow* make_plain_window(const std::string& label) {
    shell::WindowOptions options;
    options.label = label;
    auto made = app_->create_window(options);
    return made ? static_cast<FakeWindow*>(*made) : nullptr;
  }
  // Creates the window from the built description and then navigates to the same address, so the
  // hooks have seen a page load by the time the test goes on. The business is kBusiness whatever
  // address is opened.
  FakeWindow* open(const std::string& label, const std::string& at) {
    auto made = app_->create_window(build_dashboard_window(*app_, *runtime_, label, url(at), url(kBusiness)));
    EXPECT_TRUE(made);
    auto* window = static_cast<FakeWindow*>(*made);
    window->navigate(at);
    return window;
  }
  // Returns when done() holds or after ten seconds, without saying which, so the caller has to
  // check the result itself. The short sleep gives other threads time to post work, and the steady
  // clock keeps the limit independent of changes to the system time.
  void pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      app_->run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Members are destroyed in reverse order, so runtime_ has to stay declared after app_.
  std::unique_ptr<FakeApplication> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
  FakeWindow* launcher_ = nullptr;
};

TEST(ScriptCall, WritesCompactSortedJsonAndKeepsLeadingComments) {
  EXPECT_EQ(script_call("function (a) {}", {}), "(function (a) {})();");
  // The keys are given as version, origin, platform and must come out as origin, platform,
  // version, which shows that the output is sorted and does not follow the order of writing.
  const base::json::Value config = {{"version", "1.0"}, {"origin", "https://a/b"}, {"platform", "linux"}};
  EXPECT_EQ(script_call("f", {"https://x.example", 1, config, "q\"\\\n\u00e9"}),
            "(f)(\"https://x.example\",1,{\"origin\":\"https://a/b\",\"platform\":\"linux\","
            "\"version\":\"1.0\"},\"q\\\"\\\\\\n\u00e9\");");
  // The line break after the comment has to survive: on a single line, the comment would swallow
  // the function and the call.
  EXPECT_EQ(script_call("// why\nfunction () {}", {}), "(// why\nfunction () {})();");
}

TEST_F(DashboardWindowsTest, TheDescriptionCarriesTheScriptsForTheBusinessOrigin) {
  // Page and business have different paths and share a port that is not the default, so the checks
  // below can tell that the scripts receive the bare origin, port included, and not either full
  // address.
  const shell::WindowOptions options =
      build_dashboard_window(*app_, *runtime_, "workspace", url("https://shop.example:8443/dashboard/x"),
                             url("https://shop.example:8443/dashboard"));
  EXPECT_EQ(options.label, "workspace");
  EXPECT_EQ(options.title, "Tavrenhold");
  EXPECT_EQ(options.inner_size, (shell::Size{1440, 960}));
  EXPECT_EQ(options.min_inner_size, (shell::Size{800, 600}));
  EXPECT_EQ(options.web_view.url, "https://shop.example:8443/dashboard/x");
  // The order is blank page fix, print bridge, desktop bridge, marketing redirect. It matters for
  // the first and last, which both wrap window.open.
  const auto& scripts = options.web_view.init_scripts;
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_TRUE(scripts[0].starts_with("(function () {"));
  EXPECT_TRUE(scripts[1].ends_with(")(\"https://shop.example:8443\");")) << scripts[1];
  EXPECT_NE(scripts[1].find("__TAVRENHOLD_DESKTOP_PRINT__"), std::string::npos);
  EXPECT_TRUE(scripts[2].ends_with(")({\"origin\":\"https://shop.example:8443\",\"platform\":\"linux\","
                                   "\"version\":\"" + std::string(config::kVersionText) + "\"});"))
      << scripts[2];
  EXPECT_NE(scripts[3].find(")({\"pages\":["), std::string::npos);
  EXPECT_TRUE(scripts[3].ends_with("\"https://shop.example:8443\");")) << scripts[3];
}

TEST_F(DashboardWindowsTest, NavigationsFollowThePolicyAndTheRecordedPage) {
  // Makes a recorder the handler for https, so an address handed to the system's browser can be
  // read back as a record.
  platform_test::install_recorder_handler("test-browser", {"x-scheme-handler/https"});
  platform_test::clear_records();
  FakeWindow* workspace = open("workspace", kBusiness);
  EXPECT_TRUE(workspace->navigate("https://shop.example/dashboard/orders"));
  // A marketing page is blocked in the hook and replaced by the sign-in page afterwards.
  EXPECT_FALSE(workspace->navigate("https://shop.example/en/pricing"));
  pump_until([&] { return workspace->url().find("/auth/login") != std::string::npos; });
  // The language of /en/pricing is kept twice: in front of /auth/login and, encoded, in the path
  // to return to.
  EXPECT_EQ(workspace->url(), "https://shop.example/en/auth/login?redirect=%2Fen%2Fdashboard");
  // A provider page stays in the window; from there any credential-free https page does.
  EXPECT_TRUE(workspace->navigate("https://checkout.stripe.com/pay"));
  EXPECT_TRUE(workspace->navigate("https://bank.example/3ds"));
  // Plain http is refused even from a provider page. The single record at the end holds the later
  // https address, so this one was not handed to the browser either.
  EXPECT_FALSE(workspace->navigate("http://bank.example/plain"));
  // Back on the business, an outside page is no page of the window: the
  // system's browser gets it, with no click needed.
  EXPECT_TRUE(workspace->navigate(kBusiness));
  // The same address was accepted a few steps earlier: the answer depends on the page the window
  // is on, not on the address alone.
  EXPECT_FALSE(workspace->navigate("https://bank.example/3ds"));
  EXPECT_FALSE(workspace->navigate("not a url"));
  const auto opened = platform_test::wait_for_record();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->back(), "https://bank.example/3ds");
  EXPECT_EQ(platform_test::records().size(), 1u);
}

TEST(HandOverGate, LetsOneHandOverThroughASecond) {
  using namespace std::chrono_literals;
  // The clock's epoch, so the first step also shows that a fresh gate admits at time zero and does
  // not take it for a hand-over just made.
  const HandOverGate::Clock::time_point start{};
  struct Step {
    std::chrono::milliseconds at;
    bool admitted;
  };
  // Exactly 1000 ms after an admission is enough. The refusal at 999 ms must not restart the wait,
  // or the step at 1000 ms would fail; 1500 ms is refused because it is counted from the admission
  // at 1000 ms.
  const Step steps[] = {{0ms, true},    {1ms, false},    {999ms, false},
                        {1000ms, true}, {1500ms, false}, {5000ms, true}};
  // One gate serves all the steps, since each answer depends on the admissions before it.
  HandOverGate gate;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(gate.admit(start + step.at), step.admitted);
  }
  // Each window has its own.
  EXPECT_TRUE(HandOverGate().admit(start + 1ms));
}

TEST_F(DashboardWindowsTest, PageStartsAreRecordedAndFinishedWorkspaceLoadsHideTheLauncher) {
  launcher_->show();
  FakeWindow* document = open("document-7", "about:blank");
  // A document window that finishes loading leaves the launcher alone; only the workspace load
  // below hides it.
  EXPECT_TRUE(launcher_->is_visible());
  EXPECT_EQ(recorded_window_url(*app_, "document-7")->href(), "about:blank");
  open("workspace", kBusiness);
  EXPECT_FALSE(launcher_->is_visible());
  EXPECT_EQ(recorded_window_url(*app_, "workspace")->href(), kBusiness);
  // A label that was never opened has no recorded address, which is different from a recorded
  // about:blank.
  EXPECT_FALSE(recorded_window_url(*app_, "workspace2"));
  (void)document;
}

TEST_F(DashboardWindowsTest, NewWindowsAreNumberedDocumentsOrGoElsewhere) {
  FakeWindow* workspace = open("workspace", kBusiness);
  shell::Window* blank = workspace->open_from_page("about:blank");
  ASSERT_NE(blank, nullptr);
  const std::string first = blank->label();
  ASSERT_TRUE(first.starts_with("document-")) << first;
  // "document-" is nine characters long, so the rest is the number. The test counts on from
  // whatever the first number is and does not expect a fixed start.
  const std::uint64_t number = std::stoull(first.substr(9));
  shell::Window* marketing = workspace->open_from_page("https://shop.example/pricing");
  ASSERT_NE(marketing, nullptr);
  EXPECT_EQ(marketing->label(), "document-" + std::to_string(number + 1));
  // A new window for a marketing page is described with the sign-in address from the start,
  // whereas a navigation within a window is first blocked and then replaced.
  EXPECT_EQ(static_cast<FakeWindow*>(marketing)->options().web_view.url,
            "https://shop.example/auth/login?redirect=%2Fdashboard");
  EXPECT_TRUE(static_cast<FakeWindow*>(marketing)->options().take_requested_geometry);
  // Outside pages and unusable addresses get no window of ours.
  EXPECT_EQ(workspace->open_from_page("http://elsewhere.example/"), nullptr);
  EXPECT_EQ(workspace->open_from_page(""), nullptr);
  shell::Window* next = workspace->open_from_page("https://shop.example/dashboard/print");
  ASSERT_NE(next, nullptr);
  // Plus two, not plus four: the two refused addresses above used up no number.
  EXPECT_EQ(next->label(), "document-" + std::to_string(number + 2));
}

TEST_F(DashboardWindowsTest, TitlesFollowThePageAndNameForeignHosts) {
  FakeWindow* workspace = open("workspace", kBusiness);
  struct Case {
    const char* page;
    std::string title;
    std::string expected;
  };
  const std::string long_title(130, 'x');
  // Each of these letters takes two bytes in UTF-8. The expected cut is 240 bytes, which is 120
  // letters; a limit counted in bytes would keep only 60.
  const std::string arabic_130 = [] {
    std::string text;
    for (int i = 0; i < 130; ++i) text += "\u0628";
    return text;
  }();
  // With no page title, the business's page shows just the application name, while a foreign page
  // keeps the separator and its host. The host is shown without its port, as the 444 case tells.
  const Case cases[] = {
      {kBusiness, "Orders", "Orders \u2014 Tavrenhold"},
      {kBusiness, long_title, std::string(120, 'x') + " \u2014 Tavrenhold"},
      {kBusiness, arabic_130, arabic_130.substr(0, 240) + " \u2014 Tavrenhold"},
      {kBusiness, "", "Tavrenhold"},
      {"https://checkout.stripe.com:444/pay", "", " \u2014 checkout.stripe.com"},
      {"https://checkout.stripe.com/pay", "Pay", "Pay \u2014 checkout.stripe.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // The navigation comes first because the suffix depends on the page the window is on when the
    // title changes.
    ASSERT_TRUE(workspace->navigate(c.page));
    workspace->change_title_from_page(c.title);
    EXPECT_EQ(workspace->title(), c.expected);
  }
}

TEST_F(DashboardWindowsTest, TheWorkspacePageIsRememberedWithoutQueryOrFragmentOnlyOnDashboardPages) {
  FakeWindow* workspace = open("workspace", "https://shop.example/ar/dashboard/sales?day=1#top");
  remember_workspace_page(*app_);  // no business connected yet: nothing
  EXPECT_FALSE(app_->state<prefs::Store>()->snapshot().last_page);

  // mkdtemp replaces the six X characters in place, so it needs a writable string, and folder
  // holds the real name afterwards.
  std::string folder = (std::filesystem::temp_directory_path() / "windows-test.XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  auto store = thermal::open_printer_store(folder);
  ASSERT_TRUE(store);
  auto& printing = app_->manage(std::make_unique<thermal::State>(std::move(*store)));
  ASSERT_TRUE(printing.set_connected_origin(url(kBusiness)));

  remember_workspace_page(*app_);
  // The ?day=1 and #top of the opened address are gone, while the /ar language prefix stays.
  EXPECT_EQ(app_->state<prefs::Store>()->snapshot().last_page, "https://shop.example/ar/dashboard/sales");
  // Neither the sign-in page nor a provider page is a page to come back to.
  for (const char* page : {"https://shop.example/auth/login", "https://checkout.stripe.com/dashboard"}) {
    ASSERT_TRUE(workspace->navigate(page));
    remember_workspace_page(*app_);
    EXPECT_EQ(app_->state<prefs::Store>()->snapshot().last_page, "https://shop.example/ar/dashboard/sales");
  }
  std::filesystem::remove_all(folder);
}

TEST_F(DashboardWindowsTest, FittingMaximisesOnlyAWindowLargerThanTheWorkArea) {
  struct Case {
    shell::Size outer;
    std::optional<shell::Rect> area;
    bool maximized;
  };
  // A size equal to the work area still fits. In the third case only the height is too large, 1100
  // against 1040, and that is enough. Without a known area, even 4000 by 4000 is left as it is.
  const Case cases[] = {
      {{2160, 1440}, shell::Rect{0, 0, 1920, 1040}, true},
      {{1920, 1040}, shell::Rect{0, 0, 1920, 1040}, false},
      {{1000, 1100}, shell::Rect{0, 0, 1920, 1040}, true},
      {{4000, 4000}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    FakeWindow* window = make_plain_window("fit");
    window->set_geometry({1440, 960}, c.outer, std::nullopt, c.area);
    fit_window_to_monitor(*window);
    EXPECT_EQ(window->is_maximized(), c.maximized) << c.outer.width << "x" << c.outer.height;
    // The next round uses the label "fit" again, so this window is destroyed and the posted work
    // run before another is made.
    window->destroy();
    app_->run_posted();
  }
}

TEST_F(DashboardWindowsTest, SavedZoomAndToasts) {
  FakeWindow* window = make_plain_window("z");
  // A value unlike both 1.0 and the 1.25 saved below, so it shows whether apply_saved_zoom touched
  // the window.
  window->set_zoom(0.42);
  apply_saved_zoom(*app_, *window);
  EXPECT_EQ(window->zoom(), 0.42);  // 1.0 makes no call
  app_->state<prefs::Store>()->update([](prefs::Prefs& p) { p.zoom = 1.25; });
  apply_saved_zoom(*app_, *window);
  EXPECT_EQ(window->zoom(), 1.25);

  show_toast(*window, "<b>110%</b>", 1200);
  ASSERT_FALSE(window->scripts().empty());
  const std::string& script = window->scripts().back();
  EXPECT_TRUE(script.starts_with("(// ")) << script;
  // This layout differs from script_call's: a line break before the closing bracket and a space
  // after the comma. The markup arrives unchanged as a string, and the script then sets it as
  // text.
  EXPECT_TRUE(script.ends_with("\n)(\"<b>110%</b>\", 1200);")) << script;
  EXPECT_NE(script.find("textContent = text"), std::string::npos);
}

}  // namespace
}  // namespace app
