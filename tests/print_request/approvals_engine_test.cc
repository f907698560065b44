// The printer approvals window in the assembled program and the real engine:
// opened on its page with the page's own policy, its command behind the
// permission tables, and a printer approved through the page as a person
// would, written to thermal.sqlite.
//
// TAV_APPROVALS_SCREENSHOT=<file.png> also saves a picture of the window
// with two approvals (the README's screenshot).

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/app_origin.h"
#include "shell/refusals.h"
#include "src/lib/startup/startup.h"
#include "src/printer_approvals/approvals_window.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"
#include "tests/app/program_harness.h"
#include "tests/shell/support/test_app.h"

namespace {

using base::json::Value;
using shell::test::evaluate;
using shell::test::settle;
using shell::test::spin_for;
using shell::test::wait_until;
using namespace std::chrono_literals;

shell::Application* running_app() { return app::program_test::running_program(); }

constexpr const char* kBusiness = "https://shop.example.com";

std::string js(const std::string& text) { return Value(text).dump(); }

// The approvals window once its page has loaded and drawn its first list.
shell::WebView& approvals_page() {
  if (!running_app()->window("printer-settings")) {
    auto opened = printer_approvals::open_printer_settings(*running_app());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  }
  shell::Window* window = running_app()->window("printer-settings");
  if (!window) {
    ADD_FAILURE() << "no approvals window";
    std::abort();
  }
  shell::WebView& view = window->web_view();
  wait_until([&view] {
    auto ready = evaluate(view, "document.readyState === 'complete' && location.href === " +
                                    js(shell::app_page_address("/printers.html")) +
                                    " && document.getElementById('approved').children.length > 0");
    return ready && *ready == true;
  });
  return view;
}

Value page_value(shell::WebView& view, const std::string& expression) {
  auto value = evaluate(view, expression);
  EXPECT_TRUE(value) << expression << ": " << (value ? "" : value.error());
  return value ? *value : Value();
}

// Waits until the page shows `expression` equal to `expected`.
void wait_for_page(shell::WebView& view, const std::string& expression, const Value& expected) {
  Value seen;
  const bool shown = wait_until([&] {
    seen = page_value(view, expression);
    return seen == expected;
  }, 20s);
  EXPECT_TRUE(shown) << expression << " is " << seen.dump() << ", not " << expected.dump();
}

std::string invoke(const std::string& request) {
  return "window.__TAVRENHOLD_SHELL__.core.invoke('printer_preferences', {request: " + request + "})";
}

constexpr const char* kRows =
    "[...document.querySelectorAll('#approved .name')].map(e => e.textContent)";

void verify_business() {
  auto* state = running_app()->state<thermal::State>();
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(state->set_connected_origin(*base::url::parse(std::string(kBusiness) + "/dashboard")));
  ASSERT_TRUE(state->set_business_context({kBusiness, "tenant-1", "Corner Shop"}));
}

// Fills the form and presses the button, as a person would.
void approve_network_printer(shell::WebView& view, const std::string& host, int port,
                             const std::string& width, bool drawer) {
  const std::string script =
      "(() => { const type = document.getElementById('type'); type.value = 'NETWORK';"
      " type.dispatchEvent(new Event('change'));"
      " document.getElementById('host').value = " + js(host) + ";"
      " document.getElementById('port').value = " + js(std::to_string(port)) + ";"
      " document.getElementById('width').value = " + js(width) + ";"
      " document.getElementById('drawer').checked = " + (drawer ? "true" : "false") + ";"
      " document.getElementById('approve').click(); return true; })()";
  EXPECT_EQ(page_value(view, script), true);
}

void save_screenshot(shell::Window& window, const char* path) {
  const auto position = window.position();
  const auto size = window.outer_size();
  GdkWindow* root = gdk_get_default_root_window();
  const int x = position ? position->x : 0;
  const int y = position ? position->y : 0;
  const int width = size ? size->width : gdk_window_get_width(root);
  const int height = size ? size->height : gdk_window_get_height(root);
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, x, y, width, height);
  ASSERT_NE(picture, nullptr);
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(picture, path, "png", &error, nullptr);
  g_object_unref(picture);
  EXPECT_TRUE(saved) << (error ? error->message : "");
  if (error) g_error_free(error);
}

TEST(ApprovalsWindow, OpensOnItsPageUnderItsOwnPolicy) {
  shell::WebView& view = approvals_page();
  shell::Window& window = view.window();
  EXPECT_EQ(window.title(), "Tavrenhold \u00b7 Thermal printers");
  EXPECT_TRUE(window.is_visible());
  EXPECT_EQ(window.inner_size(), (shell::Size{760, 800}));
  // Its own policy is in force on top of the served one: no connection but the bridge.
  const auto fetched = settle(view, "fetch(location.href).then(() => 'fetched')");
  EXPECT_EQ(fetched["ok"], false) << fetched.dump();
  const auto inline_ran = page_value(view,
      "(() => { const s = document.createElement('script'); s.textContent = 'window.__ran = 1';"
      " document.head.appendChild(s); return window.__ran === 1; })()");
  EXPECT_EQ(inline_ran, false);
  // No business has been verified: the command says so, and the page words it.
  const auto listed = settle(view, invoke("{operation: 'LIST'}"));
  EXPECT_EQ(listed["error"], "printer-context") << listed.dump();
  EXPECT_EQ(page_value(view, "document.getElementById('status').getAttribute('data-error')"), "true");
}

TEST(ApprovalsWindow, OnlyThisWindowMayCallTheCommand) {
  shell::Window* launcher = running_app()->window(app::kLauncherLabel);
  ASSERT_NE(launcher, nullptr);
  shell::WebView& view = launcher->web_view();
  wait_until([&view] {
    auto ready = evaluate(view, "document.readyState === 'complete' && typeof window.__TAVRENHOLD_SHELL__ === 'object'");
    return ready && *ready == true;
  });
  const auto answer = settle(view, invoke("{operation: 'SYSTEM_PRINTERS'}"));
  EXPECT_EQ(answer["error"], shell::refusal::not_allowed("printer_preferences")) << answer.dump();
}

TEST(ApprovalsWindow, APersonApprovesAndRevokesPrintersOfTheVerifiedBusiness) {
  shell::WebView& view = approvals_page();
  verify_business();
  // Raised again, the page lists again and now has a business to show.
  ASSERT_TRUE(printer_approvals::open_printer_settings(*running_app()));
  wait_for_page(view, "document.getElementById('context').textContent",
                "https://shop.example.com \u00b7 Corner Shop");
  wait_for_page(view, kRows, Value::array());

  approve_network_printer(view, " 192.168.1.50 ", 9100, "80mm", true);
  wait_for_page(view, kRows,
                Value::array({"192.168.1.50:9100 \u00b7 80 mm \u00b7 Allow this printer to open a connected cash drawer"}));
  approve_network_printer(view, "192.168.1.51", 9101, "58mm", false);
  wait_for_page(view, kRows,
                Value::array({"192.168.1.50:9100 \u00b7 80 mm \u00b7 Allow this printer to open a connected cash drawer",
                              "192.168.1.51:9101 \u00b7 58 mm"}));
  if (const char* path = std::getenv("TAV_APPROVALS_SCREENSHOT")) {
    page_value(view, "document.activeElement && document.activeElement.blur(), true");
    spin_for(500ms);
    save_screenshot(view.window(), path);
  }

  // What the page approved is in thermal.sqlite, for this business.
  auto* state = running_app()->state<thermal::State>();
  {
    auto guard = state->printer_store_guard();
    ASSERT_TRUE(guard);
    auto rows = thermal::list_approvals(guard->store(), kBusiness, "tenant-1");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2U);
    EXPECT_EQ((*rows)[0].destination, R"({"connectionType":"NETWORK","host":"192.168.1.50","port":9100})");
    EXPECT_TRUE((*rows)[0].drawer);
    EXPECT_EQ((*rows)[1].width, "58mm");
  }

  // A public address is refused and nothing is written.
  approve_network_printer(view, "8.8.8.8", 9100, "80mm", false);
  wait_for_page(view, "document.getElementById('status').textContent",
                "Choose an installed printer, or enter a private numeric IP address with port 9100\u20139199 or 515.");

  // In Arabic, right to left; then revoke the first printer.
  EXPECT_EQ(page_value(view, "document.getElementById('language').click(), document.documentElement.dir"), "rtl");
  wait_for_page(view, "document.querySelector('#approved button').textContent", "\u0625\u0644\u063a\u0627\u0621 \u0627\u0644\u0627\u0639\u062a\u0645\u0627\u062f");
  page_value(view, "document.querySelector('#approved button').click(), true");
  wait_for_page(view, "document.querySelectorAll('#approved .name').length", 1);
  page_value(view, "document.getElementById('language').click(), true");
  {
    auto guard = state->printer_store_guard();
    ASSERT_TRUE(guard);
    auto rows = thermal::list_approvals(guard->store(), kBusiness, "tenant-1");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1U);
  }
}

TEST(ApprovalsWindow, StaysOnTheApplicationsPages) {
  shell::WebView& view = approvals_page();
  page_value(view, "location.href = 'http://127.0.0.1:9/elsewhere', true");
  spin_for(1s);
  EXPECT_EQ(view.url(), shell::app_page_address("/printers.html"));
}

int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The picture is read back from the X server, which holds no composited
  // web content: the engine then paints without compositing.
  if (std::getenv("TAV_APPROVALS_SCREENSHOT")) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  // No print server: the installed printers' list fails fast and alike everywhere.
  ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
  return app::program_test::run_tests_in_program(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return run_tests(argc, argv); }
