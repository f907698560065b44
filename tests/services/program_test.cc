// The assembled program in the real engine against the test business server
// (HTTPS, the test CA trusted inside with-test-ca.sh), with a real
// notification server: what a connection, the dashboard's desktop bridge and
// its downloads bring about.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "config/app/app_config.h"
#include "config/assets/asset_set.h"
#include "shell/app_origin.h"
#include "src/lib/menu/menu.h"
#include "src/lib/startup/startup.h"
#include "tests/app/program_harness.h"
#include "src/lib/states/service_states.h"
#include "tests/services/support/notification_watch.h"
#include "tests/shell/support/test_app.h"
#include "tests/support/server/test_server.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using services_test::NotifyWatch;
using shell::test::evaluate;
using shell::test::settle;
using shell::test::spin_for;
using shell::test::wait_until;
using namespace std::chrono_literals;

// The program under test, while the tests run.
shell::Application* program() { return program_test::running_program(); }
// Both pointers are borrowed. run_tests sets them before any test runs, and its local variables
// own the objects until the last test has ended.
test_support::TestServer* server = nullptr;
NotifyWatch* watch = nullptr;

constexpr const char* kPage = "<!doctype html><title>Dashboard</title><p>dashboard</p>";

// A JSON string is also a valid JavaScript string literal, so a path can be pasted into a script
// with its quotes and backslashes escaped.
std::string quoted(const std::string& text) { return json(text).dump(); }
fs::path downloads_folder() { return fs::path(std::getenv("HOME")) / "Downloads"; }

// Reads bytes unchanged. A file that cannot be opened gives an empty string, so comparing with
// non-empty content also proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Connected once for the whole run; the first connection also starts the
// release checks.
shell::WebView& workspace() { return program_test::connected_workspace(server->origin()); }

void load(shell::WebView& view, const std::string& path) { program_test::load_fresh(view, server->url(path)); }

// Waits for `count` notifications in all; answers the ones after `from`.
std::vector<services_test::SeenNotification> notifications_after(std::size_t from, std::size_t count) {
  // The result of the wait is not checked here: after a timeout the function returns whatever has
  // arrived, which may be nothing, and the caller's size assertion reports it. Clamping `from` to
  // the list's size keeps the range valid in that case.
  wait_until([&] { return watch->count() >= from + count; });
  auto seen = watch->seen();
  return {seen.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen.size())), seen.end()};
}

// Copies the path while holding its lock, so the caller can compare it without racing a download
// that finishes meanwhile.
std::optional<fs::path> last_download() {
  auto* state = program()->state<downloads::State>();
  std::lock_guard hold(state->last_finished_lock);
  return state->last_finished;
}

// A click on a link to `path` in the page, as a person would download.
void click_link(shell::WebView& view, const std::string& path) {
  // The braces keep the constant local to this script, so a second click in the same page does not
  // declare it twice. The link is in the document only for the click, and the closing null gives
  // the evaluation a plain result.
  ASSERT_TRUE(evaluate(view, "{ const a = document.createElement('a'); a.href = " + quoted(path) +
                                 "; document.body.append(a); a.click(); a.remove(); } null"));
}

// Depends on being the first test to call workspace(), because the connection is made once per run
// and the announcement follows it. The count is taken before connecting so that the announcement
// falls after it.
TEST(Program, TheFirstConnectionAnnouncesANewerReleaseForThisPlatform) {
  const std::size_t before = watch->count();
  workspace();
  const auto seen = notifications_after(before, 1);
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].summary, "A new version of Tavrenhold is available");
  EXPECT_EQ(seen[0].body,
            "Version 0.4.0 is ready to download. You have " + std::string(config::kVersionText) +
                ". Download it, then open the installer to replace this version.");
  auto* updates = program()->state<updates::State>();
  {
    // Held only for this block, so the lock is free again when the menu is built below.
    std::lock_guard hold(updates->lock);
    ASSERT_TRUE(updates->offer);
    // The offer holds a full address on the business's own origin, ready to be opened.
    EXPECT_EQ(updates->offer->installer_address, server->url("/download/tavrenhold-desktop_0.4.0_amd64.deb"));
  }
  // The menu's update item names the offer.
  auto menu = build_app_menu(*program());
  ASSERT_TRUE(menu) << menu.error();
  std::string label;
  // A std::function, because the lambda calls itself to walk nested submenus. If no entry has the
  // id "updates", the label stays empty and the comparison below fails.
  std::function<void(const std::vector<shell::MenuEntry>&)> find = [&](const std::vector<shell::MenuEntry>& entries) {
    for (const auto& entry : entries) {
      if (entry.id == "updates") label = entry.label;
      find(entry.children);
    }
  };
  find(menu->submenus);
  EXPECT_EQ(label, "Update Available\xE2\x80\xA6 (0.4.0)");
}

TEST(Program, TheDesktopBridgeReachesTheCommandOnlyFromDashboardPages) {
  shell::WebView& view = workspace();
  load(view, "/dashboard/orders");
  // The command itself refuses a fractional count, so the bridge has to drop the fraction first:
  // 12.7 is sent as 12.
  const auto badge = settle(view, "window.__TAVRENHOLD_DESKTOP__.setBadge(12.7)");
  ASSERT_EQ(badge["ok"], true) << badge.dump();
  EXPECT_EQ(badge["value"], (json{{"badge", 12}}));
  wait_until([] { return !watch->badges().empty(); });
  EXPECT_EQ(watch->badges().back(), 12);

  // While a window of the program has the focus, nothing is shown.
  view.window().show();
  view.window().focus();
  // The FOCUSED answer below depends on real focus, which the window system grants in its own
  // time, so the test stops here if focus never comes.
  ASSERT_TRUE(wait_until([&] { return view.window().is_focused(); }, 10s));
  const std::size_t quiet_before = watch->count();
  const auto quiet = settle(view, "window.__TAVRENHOLD_DESKTOP__.notify('Order 12', 'Table 4')");
  EXPECT_EQ(quiet["value"], (json{{"shown", false}, {"reason", "FOCUSED"}})) << quiet.dump();
  // The refusal must also leave the bus untouched, not merely report shown as false.
  EXPECT_EQ(watch->count(), quiet_before);
  // Minimised, the window lets the notification through.
  view.window().minimize();
  // Focus in any window of the program silences notifications, so the wait covers every label and
  // not just the workspace. A label whose window is no longer there counts as unfocused.
  wait_until([&] {
    for (const std::string& label : program()->window_labels()) {
      if (program()->window(label) && program()->window(label)->is_focused()) return false;
    }
    return true;
  });
  const std::size_t before = watch->count();
  // Markup goes through the whole path from page to server: the title keeps <12> as typed, and
  // only the body is escaped.
  const auto shown = settle(view, "window.__TAVRENHOLD_DESKTOP__.notify('Order <12>', 'Table <b>4</b> & bar')");
  EXPECT_EQ(shown["value"], (json{{"shown", true}})) << shown.dump();
  const auto seen = notifications_after(before, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].summary, "Order <12>");
  EXPECT_EQ(seen[0].body, "Table &lt;b&gt;4&lt;/b&gt; &amp; bar");

  // A missing title is rejected with a sentence for the person, not with an argument error.
  const auto empty = settle(view, "window.__TAVRENHOLD_DESKTOP__.notify(null)");
  EXPECT_EQ(empty["ok"], false);
  EXPECT_EQ(empty["error"], "A notification needs a title.") << empty.dump();

  // The same origin but outside /dashboard. The command is invoked directly through the shell
  // object, so the refusal does not rest on the dashboard's bridge object.
  load(view, "/settings");
  const auto outside = settle(view, "window.__TAVRENHOLD_SHELL__.core.invoke('desktop_attention', "
                                    "{request: {operation: 'BADGE', count: 1}})");
  EXPECT_EQ(outside["ok"], false);
  EXPECT_EQ(outside["error"], "Only the signed-in dashboard can do this.") << outside.dump();
  // The workspace window is shared by the whole run, so it is restored for the tests that follow.
  view.window().unminimize();
}

TEST(Program, DownloadsGetFreeNamesAndAreAnnouncedOnce) {
  shell::WebView& view = workspace();
  load(view, "/dashboard/reports");
  // One download: the address to click, the name the file must get, and the bytes it must hold.
  struct Step {
    std::string path;
    std::string saved_as;  // in the download folder
    std::string body;
  };
  // The order matters. The first step creates report.pdf, which forces the second to take "report
  // (1).pdf". In the third, %2F decodes to a slash and only the last part of ../../escape.txt is
  // kept. In the fourth, both the given name and the end of the address are empty, so the fallback
  // name "download" is used.
  const Step steps[] = {
      {"/files/report?name=report.pdf&body=first", "report.pdf", "first"},
      {"/files/report?name=report.pdf&body=second", "report (1).pdf", "second"},
      {"/files/other?name=..%2F..%2Fescape.txt&body=third", "escape.txt", "third"},
      {"/files/?name=&body=fourth", "download", "fourth"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path);
    // Read before the click, so a download that finishes at once is still counted.
    const std::size_t before = watch->count();
    click_link(view, step.path);
    const auto seen = notifications_after(before, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, "Download complete");
    // The message names the file as saved, including any added number, not as the server suggested
    // it.
    EXPECT_EQ(seen[0].body, step.saved_as + " is in your Downloads folder.");
    EXPECT_EQ(read_file(downloads_folder() / step.saved_as), step.body);
    // Each finished download replaces the remembered one, so after every step it is that step's
    // file.
    EXPECT_EQ(last_download(), downloads_folder() / step.saved_as);
  }
  EXPECT_FALSE(fs::exists(fs::path(std::getenv("HOME")) / "escape.txt"));
}

TEST(Program, TheSameAddressTwiceGivesTwoFiles) {
  shell::WebView& view = workspace();
  load(view, "/dashboard/reports");
  const std::size_t before = watch->count();
  // The answer stalls half-way, so the second click starts while the first runs.
  // The second click comes once the first is a download under way: a click
  // while the first is still a navigation would just replace it.
  click_link(view, "/slow/export.csv");
  // This state belongs to the running program. Placeholders and destinations share one lock, so
  // each look at them takes it briefly and lets the downloads go on in between.
  auto* state = program()->state<downloads::State>();
  const auto under_way = [state](std::size_t placeholders) {
    std::lock_guard hold(state->destinations_lock);
    return state->placeholders.size() == placeholders;
  };
  // One placeholder means the first download has reserved its name; only then can the second click
  // find export.csv taken and get "export (1).csv".
  wait_until([&] { return under_way(1); });
  click_link(view, "/slow/export.csv");
  wait_until([&] { return under_way(2); });
  {
    std::lock_guard hold(state->destinations_lock);
    // Two downloads are running but there is one record, since destinations are kept by address.
    // Finding both files right at the end shows that completion does not depend on that single
    // record for the first one.
    ASSERT_EQ(state->destinations.size(), 1u) << "one record per address: the second replaced the first";
    EXPECT_EQ(state->destinations.begin()->second, downloads_folder() / "export (1).csv");
  }
  const auto seen = notifications_after(before, 2);
  ASSERT_EQ(seen.size(), 2u);
  // Either download may finish first, so the messages are compared as a set.
  std::set<std::string> bodies;
  for (const auto& notification : seen) {
    EXPECT_EQ(notification.summary, "Download complete");
    bodies.insert(notification.body);
  }
  EXPECT_EQ(bodies, (std::set<std::string>{"export.csv is in your Downloads folder.",
                                          "export (1).csv is in your Downloads folder."}));
  // The same 4000 bytes that the route serves, so a file cut off at the stall would not match.
  const std::string content(4000, 'e');
  EXPECT_EQ(read_file(downloads_folder() / "export.csv"), content);
  EXPECT_EQ(read_file(downloads_folder() / "export (1).csv"), content);
  // Once both downloads are announced, no reserved name or record may remain, or later downloads
  // would meet stale entries.
  std::lock_guard hold(state->destinations_lock);
  EXPECT_TRUE(state->destinations.empty());
  EXPECT_TRUE(state->placeholders.empty());
}

TEST(Program, AFailedDownloadIsAnnouncedAndLeavesTheLastSuccess) {
  shell::WebView& view = workspace();
  load(view, "/dashboard/reports");
  std::size_t before = watch->count();
  // Sets up a known last success. It also occupies ledger.csv, which is why the failing download
  // below is given the name "ledger (1).csv".
  click_link(view, "/files/good?name=ledger.csv&body=ok");
  notifications_after(before, 1);
  ASSERT_EQ(last_download(), downloads_folder() / "ledger.csv");

  before = watch->count();
  click_link(view, "/broken/ledger.csv");
  const auto seen = notifications_after(before, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].summary, "Download failed");
  EXPECT_EQ(seen[0].body,
            "ledger (1).csv could not be saved. Check that Tavrenhold may use your Downloads folder, then try again.");
  // A failure must not replace the remembered file, and the earlier file's content must be
  // untouched as well.
  EXPECT_EQ(last_download(), downloads_folder() / "ledger.csv");
  EXPECT_EQ(read_file(downloads_folder() / "ledger.csv"), "ok");
  // Keeps the program running for half a second, so that a late second announcement would show up
  // in the count below.
  spin_for(500ms);
  EXPECT_FALSE(fs::exists(downloads_folder() / "ledger (1).csv")) << "the failed download's placeholder is gone";
  EXPECT_EQ(watch->count(), before + 1) << "announced once";
}

// Sets up what the tests need outside the program, in order: the business server with its routes,
// the bus monitor, then the notification server. Any failure returns 1 before a test runs. The
// program is started last, so its first connection already finds all of them in place.
int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto started = test_support::TestServer::start();
  if (!started) {
    std::fprintf(stderr, "no test server: %s\n", started.error().c_str());
    return 1;
  }
  server = started->get();
  // The prefix route answers every page under /dashboard, while /settings matches only itself. The
  // 1500 ms stall leaves time for a second click during the first download, and "mid_body" drops
  // the connection after part of the ledger has been sent, which makes that download fail.
  const json routes = json::array({
      {{"path", "/dashboard"}, {"prefix", true}, {"body", kPage}, {"headers", {{"Content-Type", "text/html"}}}},
      {{"path", "/settings"}, {"body", kPage}, {"headers", {{"Content-Type", "text/html"}}}},
      {{"path", "/api/public/desktop-release"}, {"handler", "desktop-release"}},
      {{"path", "/files/"}, {"prefix", true}, {"handler", "download"}},
      {{"path", "/slow/export.csv"}, {"stallMs", 1500}, {"body", std::string(4000, 'e')},
       {"headers", {{"Content-Type", "text/csv"}, {"Content-Disposition", "attachment; filename=export.csv"}}}},
      {{"path", "/broken/ledger.csv"}, {"drop", "mid_body"}, {"body", std::string(100000, 'l')},
       {"headers", {{"Content-Type", "text/csv"}, {"Content-Disposition", "attachment; filename=ledger.csv"}}}},
  });
  if (auto added = server->add_routes(routes); !added) {
    std::fprintf(stderr, "routes: %s\n", added.error().c_str());
    return 1;
  }
  auto monitor = NotifyWatch::start();
  if (!monitor) {
    std::fprintf(stderr, "no bus monitor: %s\n", monitor.error().c_str());
    return 1;
  }
  watch = monitor->get();
  auto daemon = services_test::NotificationDaemon::start();
  if (!daemon) {
    std::fprintf(stderr, "no notification server: %s\n", daemon.error().c_str());
    return 1;
  }
  return program_test::run_tests_in_program(argc, argv);
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) { return app::run_tests(argc, argv); }
