// The dashboard windows in the real engine: the assembled program connects
// through its launcher page to the test business server, and the workspace's
// pages get their bridges and scripts as the business's pages would.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "config/app/app_config.h"
#include "config/assets/asset_set.h"
#include "shell/app_origin.h"
#include "src/lib/startup/startup.h"
#include "tests/app/program_harness.h"
#include "src/lib/windows/dashboard_windows.h"
#include "tests/shell/support/test_app.h"
#include "tests/support/server/test_server.h"

namespace app {
namespace {

using shell::test::evaluate;
using shell::test::settle;
using shell::test::wait_until;
using namespace std::chrono_literals;

test_support::TestServer* server = nullptr;

constexpr const char* kDashboardPage = R"(<!doctype html><title>Orders</title>
<a id="features" href="/en/features/reports">Features</a><p>dashboard</p>)";


shell::WebView& workspace() { return program_test::connected_workspace(server->origin()); }

void load(shell::WebView& view, const std::string& path) { program_test::load_fresh(view, server->url(path)); }

TEST(DashboardEngine, TheBusinessPagesGetFrozenBridgesThatPagesCannotReplace) {
  shell::WebView& view = workspace();
  load(view, "/dashboard");
  const auto seen = settle(view, R"((() => {
    const print = Object.getOwnPropertyDescriptor(window, '__TAVRENHOLD_DESKTOP_PRINT__');
    const desk = Object.getOwnPropertyDescriptor(window, '__TAVRENHOLD_DESKTOP__');
    let replaced = false;
    try { window.__TAVRENHOLD_DESKTOP__ = {}; delete window.__TAVRENHOLD_DESKTOP__; } catch (e) {}
    try { __TAVRENHOLD_DESKTOP_PRINT__.request = () => 'mine'; } catch (e) {}
    replaced = __TAVRENHOLD_DESKTOP_PRINT__.request.toString().includes('mine');
    return {
      printConfigurable: print.configurable, printWritable: print.writable, printEnumerable: print.enumerable,
      printFrozen: Object.isFrozen(print.value), printVersion: print.value.version,
      deskConfigurable: desk.configurable, deskFrozen: Object.isFrozen(desk.value),
      platform: desk.value.platform, version: desk.value.version,
      stillThere: typeof window.__TAVRENHOLD_DESKTOP__.notify === 'function', replaced,
    };
  })())");
  ASSERT_EQ(seen["ok"], true) << seen.dump();
  const auto& v = seen["value"];
  EXPECT_EQ(v["printConfigurable"], false) << v.dump();
  EXPECT_EQ(v["printWritable"], false);
  EXPECT_EQ(v["printEnumerable"], false);
  EXPECT_EQ(v["printFrozen"], true);
  EXPECT_EQ(v["printVersion"], 1);
  EXPECT_EQ(v["deskConfigurable"], false);
  EXPECT_EQ(v["deskFrozen"], true);
  EXPECT_EQ(v["platform"], "linux");
  EXPECT_EQ(v["version"], config::kVersionText);
  EXPECT_EQ(v["stillThere"], true);
  EXPECT_EQ(v["replaced"], false);
}

TEST(DashboardEngine, MarketingPagesBecomeTheSignInPageHoweverTheyAreReached) {
  shell::WebView& view = workspace();
  const std::string sign_in = server->url("/en/auth/login?redirect=%2Fen%2Fdashboard");
  struct Case {
    const char* how;
    const char* script;
  };
  const Case cases[] = {
      {"a link click", "document.getElementById('features').click()"},
      {"history.pushState", "history.pushState(null, '', '/en/pricing')"},
      {"a top-level navigation", "location.href = '/en/features/reports'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    load(view, "/dashboard");
    (void)evaluate(view, c.script);
    EXPECT_TRUE(wait_until([&] { return view.url() == sign_in; })) << view.url();
  }
}

TEST(DashboardEngine, WindowOpenOfABlankPageGivesAWritableDocumentWindow) {
  shell::WebView& view = workspace();
  load(view, "/dashboard");
  const auto before = program_test::running_program()->window_labels().size();
  const auto opened = settle(view, R"((() => {
    const w = window.open('');
    if (!w) return 'no window';
    w.document.write('<p id="r">receipt</p>');
    return w.document.getElementById('r').textContent;
  })())");
  EXPECT_EQ(opened["value"], "receipt") << opened.dump();
  EXPECT_EQ(program_test::running_program()->window_labels().size(), before + 1);
  for (const std::string& label : program_test::running_program()->window_labels()) {
    if (label.starts_with("document-")) program_test::running_program()->window(label)->destroy();
  }
  wait_until([before] { return program_test::running_program()->window_labels().size() == before; });
}

// What the stand-in mail program was started with, one address a line.
std::filesystem::path opened_record() { return std::filesystem::path(std::getenv("HOME")) / "opened.txt"; }

std::string read_opened() {
  std::ifstream in(opened_record());
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DashboardEngine, AScriptAloneCannotStartAnotherProgramThroughWindowOpen) {
  shell::WebView& view = workspace();
  // The page asks five times as it loads, with no click or key press.
  load(view, "/dashboard/popups");
  shell::test::spin_for(2s);
  EXPECT_EQ(read_opened(), "");
  // A person's request goes through: the script run from outside the page counts as one.
  ASSERT_TRUE(evaluate(view, "window.open('mailto:asked@example.com'); null"));
  EXPECT_TRUE(wait_until([] { return read_opened() == "mailto:asked@example.com\n"; }, 20s)) << read_opened();
}

// The business's pages on another site: the same test server under its
// address instead of its name (the certificate holds both).
std::string other_site(const std::string& path) {
  std::string url = server->url(path);
  url.replace(url.find("localhost"), 9, "127.0.0.1");
  return url;
}

TEST(DashboardEngine, FramesFromOtherSitesLoadOnBusinessPagesWithoutBridges) {
  shell::WebView& view = workspace();
  std::filesystem::remove(opened_record());
  load(view, "/dashboard/frames");
  const std::string page = view.url();
  const auto seen = settle(view, R"((async () => {
    for (let i = 0; i < 600 && window.__frames.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
    return {frames: window.__frames.slice().sort((a, b) => a.href < b.href ? -1 : 1),
            top: [typeof window.__TAVRENHOLD_DESKTOP__, typeof window.__TAVRENHOLD_DESKTOP_PRINT__]};
  })())");
  ASSERT_EQ(seen["ok"], true) << seen.dump();
  const auto& v = seen["value"];
  ASSERT_EQ(v["frames"].size(), 2u) << v.dump();
  // One frame as it was put on the page, one after it went on by itself.
  EXPECT_EQ(v["frames"][0]["href"], other_site("/widget")) << v.dump();
  EXPECT_EQ(v["frames"][1]["href"], other_site("/widget/moved")) << v.dump();
  for (const auto& frame : v["frames"]) {
    EXPECT_EQ(frame["bridges"], base::json::Value::array({"undefined", "undefined", "undefined"}))
        << frame.dump();
  }
  EXPECT_EQ(v["top"], base::json::Value::array({"object", "object"}));
  EXPECT_EQ(view.url(), page);
  EXPECT_EQ(read_opened(), "");
}

TEST(DashboardEngine, AnOutsideAddressGoesToTheBrowserWithOrWithoutAClick) {
  shell::WebView& view = workspace();
  struct Case {
    const char* how;
    const char* script;
    const char* portal;
  };
  // The second case asks the server first, and the page goes to the portal
  // it names well after the click stopped counting as one (and after the
  // one hand-over a second of the window).
  const Case cases[] = {
      {"a click on a link", "document.getElementById('portal').click()", "/portal/session-0"},
      {"a page waiting for its server", "document.getElementById('pay').click()", "/portal/session-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove(opened_record());
    load(view, "/dashboard/pay");
    const std::string page = view.url();
    const std::string portal = other_site(c.portal);
    ASSERT_TRUE(evaluate(view, std::string(c.script) + "; null"));
    EXPECT_TRUE(wait_until([&] { return read_opened() == portal + "\n"; }, 30s)) << read_opened();
    shell::test::spin_for(500ms);
    EXPECT_EQ(read_opened(), portal + "\n");
    EXPECT_EQ(view.url(), page);
    EXPECT_EQ(evaluate(view, "document.title").value(), "Pay");
    // The workspace never asked for the portal itself.
    const auto requests = server->requests();
    ASSERT_TRUE(requests) << requests.error();
    for (const auto& request : *requests) EXPECT_NE(request.target, c.portal);
  }
}

// Makes a stand-in program the desktop's handler of mailto: links and https addresses.
bool install_mail_handler() {
  const std::filesystem::path home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (home.empty() || !data || !config) return false;
  const std::filesystem::path script = home / "record-open.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << opened_record().string() << "\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::filesystem::path applications = std::filesystem::path(data) / "applications";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(config);
  std::ofstream(applications / "tav-test-mail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test mail\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(std::filesystem::path(config) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=tav-test-mail.desktop\n"
      << "x-scheme-handler/https=tav-test-mail.desktop\n";
  return true;
}

TEST(DashboardEngine, ASecondToastReplacesTheFirst) {
  shell::WebView& view = workspace();
  load(view, "/dashboard");
  show_toast(view.window(), "<b>first</b>", 60000);
  show_toast(view.window(), "<b>second</b>", 60000);
  const auto seen = settle(view, R"((async () => {
    await new Promise((resolve) => setTimeout(resolve, 50));
    const toasts = document.querySelectorAll('#tavrenhold-desktop-toast');
    return {count: toasts.length, text: toasts[0] && toasts[0].textContent,
            bold: document.querySelectorAll('#tavrenhold-desktop-toast b').length,
            role: toasts[0] && toasts[0].getAttribute('role')};
  })())");
  EXPECT_EQ(seen["value"]["count"], 1) << seen.dump();
  EXPECT_EQ(seen["value"]["text"], "<b>second</b>");
  EXPECT_EQ(seen["value"]["bold"], 0);
  EXPECT_EQ(seen["value"]["role"], "status");
}

// The launcher's page as the user would see it: which view shows, the field,
// the status line.
std::string launcher_view(shell::WebView& launcher) {
  const auto seen = evaluate(launcher, R"((() => {
    const byId = (id) => document.getElementById(id);
    return JSON.stringify({form: !byId('connection').hidden, panel: !byId('connecting').hidden,
                           address: byId('address').value, disabled: byId('address').disabled,
                           status: byId('status').textContent});
  })())");
  return seen && seen->is_string() ? seen->get<std::string>() : "<no answer>";
}

TEST(DashboardEngine, ConnectionSettingsAfterAConnectionShowsTheFormWithTheSavedAddress) {
  shell::WebView& view = workspace();
  load(view, "/dashboard");
  shell::Window* launcher = program_test::running_program()->window(kLauncherLabel);
  ASSERT_NE(launcher, nullptr);
  shell::WebView& page = launcher->web_view();
  // Connected through the launcher's form, as a person does: the page keeps
  // its connecting view after the success, until the launcher is hidden.
  ASSERT_TRUE(evaluate(page, "document.getElementById('address').value = " +
                                 base::json::Value(server->origin()).dump() +
                                 "; document.getElementById('connection').requestSubmit(); null"));
  ASSERT_TRUE(wait_until([&] {
    return launcher_view(page).find("\"status\":\"Opening your workspace…\"") != std::string::npos;
  })) << launcher_view(page);
  // The typed attempt showed the launcher; the workspace's load hides it.
  launcher->hide();
  ASSERT_TRUE(wait_until([&] { return !launcher->is_visible(); }));

  program_test::click_menu_item("Orders \u2014 Tavrenhold", "Connection Settings…");
  const std::string shown = base::json::Value::object({{"form", true}, {"panel", false},
                                                        {"address", server->url("/dashboard")},
                                                        {"disabled", false}, {"status", ""}})
                                .dump();
  EXPECT_TRUE(wait_until([&] { return base::json::Value::parse(launcher_view(page), nullptr, false).dump() == shown; }))
      << launcher_view(page);
  EXPECT_TRUE(wait_until([&] { return launcher->is_visible(); }));
}

int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto started = test_support::TestServer::start();
  if (!started) {
    std::fprintf(stderr, "no test server: %s\n", started.error().c_str());
    return 1;
  }
  server = started->get();
  for (const char* path : {"/dashboard", "/en/auth/login"}) {
    if (!server->add_route({{"path", path}, {"body", kDashboardPage},
                            {"headers", {{"Content-Type", "text/html"}}}})) {
      return 1;
    }
  }
  const std::string popups = std::string(kDashboardPage) +
                             "<script>for (let i = 0; i < 5; i++) window.open('mailto:scripted@example.com');</script>";
  if (!server->add_route({{"path", "/dashboard/popups"}, {"body", popups},
                          {"headers", {{"Content-Type", "text/html"}}}})) {
    return 1;
  }
  const std::string frames = std::string(kDashboardPage) +
                             "<script>window.__frames = [];"
                             " addEventListener('message', (e) => window.__frames.push(e.data));</script>"
                             "<iframe src=\"" + other_site("/widget") + "\"></iframe>"
                             "<iframe src=\"" + other_site("/widget/move") + "\"></iframe>";
  // A frame reports where it is and which bridges it sees; the second one
  // first moves on to another of its pages.
  const std::string widget = R"(<!doctype html><script>
if (location.pathname === '/widget/move') location.replace('/widget/moved');
else parent.postMessage({href: location.href, bridges: [typeof window.__TAVRENHOLD_DESKTOP__,
  typeof window.__TAVRENHOLD_DESKTOP_PRINT__, typeof window.__TAVRENHOLD_SHELL__]}, '*');
</script>)";
  const std::string pay = "<!doctype html><title>Pay</title><a id=\"portal\" href=\"" +
                          other_site("/portal/session-0") + "\">Portal</a>" +
                          R"(<button id="pay">Pay</button><script>
document.getElementById('pay').addEventListener('click', async () => {
  const answer = await (await fetch('/dashboard/portal')).json();
  setTimeout(() => { location.href = answer.url; }, 2500);
});
</script>)";
  const nlohmann::json html = {{"Content-Type", "text/html"}};
  const nlohmann::json routes = nlohmann::json::array({
      {{"path", "/dashboard/frames"}, {"body", frames}, {"headers", html}},
      {{"path", "/widget"}, {"body", widget}, {"headers", html}},
      {{"path", "/widget/move"}, {"body", widget}, {"headers", html}},
      {{"path", "/widget/moved"}, {"body", widget}, {"headers", html}},
      {{"path", "/dashboard/pay"}, {"body", pay}, {"headers", html}},
      {{"path", "/dashboard/portal"},
       {"body", nlohmann::json({{"url", other_site("/portal/session-1")}}).dump()},
       {"headers", {{"Content-Type", "application/json"}}}},
      {{"path", "/portal/session-0"}, {"body", "<!doctype html><title>Portal</title>"}, {"headers", html}},
      {{"path", "/portal/session-1"}, {"body", "<!doctype html><title>Portal</title>"}, {"headers", html}},
  });
  if (!server->add_routes(routes)) return 1;
  if (!install_mail_handler()) {
    std::fprintf(stderr, "needs HOME and the XDG folders of the GUI runner\n");
    return 1;
  }
  return program_test::run_tests_in_program(argc, argv);
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) { return app::run_tests(argc, argv); }
