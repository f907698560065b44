// The whole road of a dashboard print job in the assembled program and the
// real engine: the launcher connects to the test business server, the
// business's own dashboard page (signed in by its session cookie) prints
// through the print bridge, the approvals window approves the printer as a
// person would, and a printer peer on a private address inside this test's
// network namespace receives the job's bytes exactly once.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <cstdint>
#include <vector>

#include "base/base64/base64.h"
#include "shell/app_origin.h"
#include "shell/refusals.h"
#include "src/lib/startup/startup.h"
#include "src/thermal/state.h"
#include "tests/app/program_harness.h"
#include "tests/shell/support/test_app.h"
#include "tests/services/support/notification_watch.h"
#include "tests/support/ci/skip.h"
#include "tests/support/peers/peer_process.h"
#include "tests/support/server/test_server.h"
#include "tests/thermal/escpos_jobs.h"

namespace {

using base::json::Value;
using nlohmann::json;
using shell::test::evaluate;
using shell::test::settle;
using shell::test::wait_until;
using test_support::PeerProcess;
using namespace std::chrono_literals;
using namespace thermal_test;

constexpr const char* kPrinterHost = "10.77.0.9";
constexpr std::uint16_t kPrinterPort = 9100;
constexpr const char* kTenant = "t1";
constexpr const char* kReasonNeeded = "Enter a reason before reprinting. Check for an earlier copy first.";

shell::Application* running_app() { return app::program_test::running_program(); }
test_support::TestServer* server = nullptr;
PeerProcess* printer = nullptr;
std::filesystem::path printed;  // what the printer peer received

std::string quoted(const std::string& text) { return Value(text).dump(); }

bool page_ready(shell::WebView& view, const std::string& address, const std::string& also = "true") {
  auto ready = evaluate(view, "document.readyState === 'complete' && location.href === " + quoted(address) +
                                  " && (" + also + ")");
  return ready && *ready == true;
}

shell::WebView& window_view(const std::string& label) {
  wait_until([&] { return running_app()->window(label) != nullptr; });
  shell::Window* window = running_app()->window(label);
  if (!window) {
    ADD_FAILURE() << "no window " << label;
    std::abort();
  }
  return window->web_view();
}

// The workspace of the test business, connected once through the launcher page.
shell::WebView& workspace() {
  static bool connected = false;
  if (!connected) {
    shell::WebView& launcher = window_view(std::string(app::kLauncherLabel));
    wait_until([&] { return page_ready(launcher, shell::app_page_address("/index.html")); });
    const auto answer = settle(launcher, "window.__TAVRENHOLD_SHELL__.core.invoke('connect', {address: " +
                                             quoted(server->origin()) + "})");
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    connected = true;
  }
  return window_view(std::string(app::kWorkspaceLabel));
}

// Loads a business page and waits until its print script has run.
void load(shell::WebView& view, const std::string& path) {
  static int loads = 0;
  const std::string address = server->url(path) + "?load=" + std::to_string(++loads);
  view.load_url(address);
  wait_until([&] { return page_ready(view, address, "typeof window.businessPrint === 'function'"); });
}

// What the business page's own print call answered: {ok, value} or {ok, error}.
Value business_print(shell::WebView& view, const Value& request) {
  const auto settled = settle(view, "window.businessPrint(" + request.dump() + ")");
  EXPECT_EQ(settled["ok"], true) << settled.dump();
  return settled["value"];
}

Value send_request(const Bytes& payload, const std::string& job, const std::string& document) {
  return {{"operation", "SEND"},
          {"tenantId", kTenant},
          {"destination", {{"connectionType", "NETWORK"}, {"host", kPrinterHost}, {"port", kPrinterPort}}},
          {"payload", base::base64_encode(payload)},
          {"jobId", job},
          {"documentId", document},
          {"documentKind", "RECEIPT"}};
}

std::size_t session_requests() {
  auto seen = server->requests();
  EXPECT_TRUE(seen);
  std::size_t count = 0;
  if (seen) {
    for (const auto& request : *seen) count += request.target == "/api/_auth/session" ? 1U : 0U;
  }
  return count;
}

// The ledger's status of a job of the business, read under the store lock.
std::optional<std::pair<std::string, std::string>> ledger(const std::string& job) {
  auto guard = running_app()->state<thermal::State>()->printer_store_guard();
  EXPECT_TRUE(guard);
  if (!guard) return std::nullopt;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(guard->store().connection(),
                     "SELECT status,account FROM jobs WHERE origin=?1 AND tenant=?2 AND job=?3", -1,
                     &statement, nullptr);
  const std::string origin = server->origin();
  sqlite3_bind_text(statement, 1, origin.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, kTenant, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 3, job.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::pair<std::string, std::string>> row;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    row.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
  }
  sqlite3_finalize(statement);
  return row;
}

Bytes read_printed() {
  std::ifstream in(printed, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void collect_menu_items(GtkWidget* widget, const std::string& label, std::vector<GtkWidget*>& found) {
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (text && label == text) found.push_back(widget);
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      collect_menu_items(submenu, label, found);
    }
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child; child = child->next) {
    collect_menu_items(GTK_WIDGET(child->data), label, found);
  }
  g_list_free(children);
}

// A click on the item labelled `label` in the menu bar of the window titled `title`.
void click_menu_item(const std::string& title, const std::string& label) {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* node = toplevels; node; node = node->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(node->data));
    if (text && title == text && !GTK_IS_DIALOG(node->data)) {
      collect_menu_items(GTK_WIDGET(node->data), label, found);
    }
  }
  g_list_free(toplevels);
  ASSERT_EQ(found.size(), 1U) << label << " in the window titled " << title;
  gtk_menu_item_activate(GTK_MENU_ITEM(found[0]));
}

// The approvals window's page, once it shows the verified business.
shell::WebView& approvals_page() {
  shell::WebView& view = window_view("printer-settings");
  wait_until([&] {
    return page_ready(view, shell::app_page_address("/printers.html"),
                      "document.getElementById('context').textContent === " +
                          quoted(server->origin() + " \u00b7 Corner Shop"));
  });
  return view;
}

TEST(PrintRoadEngine, TheDashboardPrintsOnceOnAPrinterApprovedInTheApprovalsWindow) {
  shell::WebView& dashboard = workspace();
  load(dashboard, "/dashboard/orders");
  EXPECT_EQ(business_print(dashboard, {{"operation", "STATUS"}, {"tenantId", kTenant}}),
            (Value{{"ok", true}, {"value", {{"available", true}}}}));

  // Not approved yet.
  const Bytes job = receipt(72, {40, 8});
  EXPECT_EQ(business_print(dashboard, send_request(job, "job-1", "sale-1"))["error"],
            "Approve this printer in Desktop printer approvals first.");

  // The menu opens the approvals window, which works for the business just verified.
  ASSERT_EQ(running_app()->window("printer-settings"), nullptr);
  click_menu_item(dashboard.window().title(), "Thermal Printer Approvals\u2026");
  shell::WebView& approvals = approvals_page();
  // The dashboard's own printer settings raise the same window.
  EXPECT_EQ(business_print(dashboard, {{"operation", "SETTINGS"}, {"tenantId", kTenant}}),
            (Value{{"ok", true}, {"value", {{"opened", true}}}}));
  EXPECT_EQ(running_app()->window_labels().size(), 3U);  // launcher, workspace, approvals
  // A person approves the printer.
  const std::string approve =
      "(() => { const type = document.getElementById('type'); type.value = 'NETWORK';"
      " type.dispatchEvent(new Event('change'));"
      " document.getElementById('host').value = " + quoted(kPrinterHost) + ";"
      " document.getElementById('port').value = '" + std::to_string(kPrinterPort) + "';"
      " document.getElementById('approve').click(); return true; })()";
  ASSERT_TRUE(evaluate(approvals, approve));
  EXPECT_TRUE(wait_until([&] {
    auto rows = evaluate(approvals, "[...document.querySelectorAll('#approved .name')].map(e => e.textContent)");
    return rows && *rows == Value::array({std::string(kPrinterHost) + ":9100 \u00b7 80 mm"});
  }));

  // The job reaches the printer byte for byte, once.
  EXPECT_EQ(business_print(dashboard, send_request(job, "job-1", "sale-1")),
            (Value{{"ok", true}, {"value", {{"status", "SENT"}}}}));
  ASSERT_TRUE(printer->wait_for_line("done 1", 10s));
  EXPECT_EQ(read_printed(), job);
  EXPECT_EQ(ledger("job-1"), std::make_pair(std::string("SENT"), std::string("u-7")));
  EXPECT_EQ(business_print(dashboard, send_request(job, "job-1", "sale-1")),
            (Value{{"ok", true}, {"value", {{"status", "ALREADY_SENT"}}}}));
  Value reprint = send_request(job, "job-2", "sale-1");
  reprint["attemptKind"] = "REPRINT";
  EXPECT_EQ(business_print(dashboard, reprint)["error"], kReasonNeeded);
  reprint["reason"] = " \t ";
  EXPECT_EQ(business_print(dashboard, reprint)["error"], kReasonNeeded);
  EXPECT_FALSE(printer->wait_for_line("done 2", 1s)) << "a refused or repeated job was printed";
  EXPECT_EQ(read_printed(), job);

  // A raster made for other paper is refused before the server is asked anything.
  ASSERT_TRUE(server->clear_requests());
  EXPECT_EQ(business_print(dashboard, send_request(receipt(48, {8}), "job-3", "sale-3"))["error"],
            "Only bounded 58/80 mm raster receipts and drawer jobs are supported.");
  EXPECT_EQ(session_requests(), 0U);
  EXPECT_FALSE(ledger("job-3"));
}

std::size_t ledger_rows(const std::string& job_prefix) {
  auto guard = running_app()->state<thermal::State>()->printer_store_guard();
  EXPECT_TRUE(guard);
  if (!guard) return 0;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(guard->store().connection(), "SELECT COUNT(*) FROM jobs WHERE substr(job, 1, ?2) = ?1", -1,
                     &statement, nullptr);
  sqlite3_bind_text(statement, 1, job_prefix.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(statement, 2, static_cast<int>(job_prefix.size()));
  std::size_t rows = 0;
  if (sqlite3_step(statement) == SQLITE_ROW) rows = static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
  sqlite3_finalize(statement);
  return rows;
}

std::string thermal_call(const Value& request) {
  return "{request: " + request.dump() + "}";
}

// Relies on the printer approved by the first test of this file.
TEST(PrintRoadEngine, ABridgeKeptFromAnotherDocumentCannotPrintForARestoredDashboard) {
  shell::WebView& dashboard = workspace();
  // A dashboard page that the engine may keep in its back/forward cache.
  const std::string cached = server->url("/en/dashboard/cached?restore=1");
  dashboard.load_url(cached);
  ASSERT_TRUE(wait_until([&] { return page_ready(dashboard, cached, "typeof window.businessPrint === 'function'"); }));
  ASSERT_TRUE(evaluate(dashboard, "addEventListener('pageshow', e => { window.restored = e.persisted; }); null"));
  // Another page in the window opens a window of its own origin, which keeps its bridge function.
  load(dashboard, "/settings");
  const auto before = running_app()->window_labels();
  ASSERT_TRUE(evaluate(dashboard, "window.keeper = window.open('/settings?keeper=1'); null"));
  std::string keeper_label;
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& label : running_app()->window_labels()) {
      if (std::find(before.begin(), before.end(), label) == before.end()) keeper_label = label;
    }
    return !keeper_label.empty();
  }));
  shell::WebView& keeper = window_view(keeper_label);
  ASSERT_TRUE(wait_until([&] {
    auto kept = evaluate(keeper, "document.readyState === 'complete' && !!opener &&"
                                 " (window.kept = opener.__TAVRENHOLD_SHELL__.core.invoke, true)");
    return kept && *kept == true;
  }));
  // The workspace goes back to the dashboard page, restored from the cache.
  ASSERT_TRUE(evaluate(dashboard, "history.back(); null"));
  ASSERT_TRUE(wait_until([&] { return page_ready(dashboard, cached, "window.restored === true"); }))
      << "the dashboard page did not come back from the back/forward cache";

  ASSERT_TRUE(server->clear_requests());
  // The kept function's promise belongs to the cached page, whose tasks wait
  // until it is shown again: what counts is that nothing is sent.
  ASSERT_TRUE(evaluate(keeper, "window.kept('thermal_request', " +
                                   thermal_call(send_request(receipt(72, {8}), "kept-1", "kept-1")) + "); null"));
  shell::test::spin_for(2s);
  EXPECT_EQ(session_requests(), 0U);
  EXPECT_FALSE(ledger("kept-1"));
  // The restored page's own bridge works.
  EXPECT_EQ(business_print(dashboard, {{"operation", "STATUS"}, {"tenantId", kTenant}}),
            (Value{{"ok", true}, {"value", {{"available", true}}}}));
  running_app()->window(keeper_label)->destroy();
  wait_until([&] { return running_app()->window(keeper_label) == nullptr; });
}

// A page that is no dashboard page navigates its window to the dashboard and
// keeps calling until it is replaced.
TEST(PrintRoadEngine, APageLeavingForTheDashboardDoesNotSpeakForIt) {
  shell::WebView& dashboard = workspace();
  load(dashboard, "/settings");
  // The dashboard page answers after a while, so the leaving page calls meanwhile.
  const std::string target = server->url("/dashboard/slow?burst=1");
  Value requests = Value::array();
  for (int i = 0; i < 80; ++i) {
    const std::string id = "burst-" + std::to_string(i);
    requests.push_back(send_request(receipt(72, {8}), id, id));
  }
  // Calls every 3 ms while the dashboard loads, and the rest as the page goes.
  const std::string burst = "(() => { const invoke = window.__TAVRENHOLD_SHELL__.core.invoke;"
                            " const requests = " + requests.dump() + "; let i = 0;"
                            " const next = () => {"
                            "   if (i >= requests.length) return false;"
                            "   invoke('thermal_request', {request: requests[i++]}).catch(() => {});"
                            "   invoke('desktop_attention', {request: {operation: 'BADGE', count: i}}).catch(() => {});"
                            "   return true; };"
                            " addEventListener('pagehide', () => { while (next()) {} });"
                            " setInterval(next, 3);"
                            " location.href = " + quoted(target) + "; return null; })()";
  // Every badge update on the session bus, whoever sends it.
  auto watch = services_test::NotifyWatch::start();
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE(server->clear_requests());
  ASSERT_TRUE(evaluate(dashboard, burst));
  ASSERT_TRUE(wait_until([&] { return page_ready(dashboard, target, "typeof window.businessPrint === 'function'"); }));
  // Long enough for any job let through to be sent and recorded.
  shell::test::spin_for(8s);
  EXPECT_EQ(ledger_rows("burst-"), 0U);
  EXPECT_EQ(session_requests(), 0U) << "the leaving page's calls were checked with the server";
  EXPECT_EQ((*watch)->badges(), std::vector<std::int64_t>{}) << "the leaving page set the badge";
  // The dashboard page itself may, and the watch sees it: it would have seen the leaving page's.
  const auto own = settle(dashboard,
                          "window.__TAVRENHOLD_SHELL__.core.invoke('desktop_attention', "
                          "{request: {operation: 'BADGE', count: 5}})");
  EXPECT_EQ(own["value"]["badge"], 5) << own.dump();
  EXPECT_TRUE(wait_until([&] { return (*watch)->badges() == std::vector<std::int64_t>{5}; }));
}

TEST(PrintRoadEngine, OnlyADashboardPageOfTheBusinessCanPrint) {
  shell::WebView& dashboard = workspace();
  // The business's own page outside the dashboard has the bridge but may not print.
  load(dashboard, "/settings");
  EXPECT_EQ(business_print(dashboard, {{"operation", "STATUS"}, {"tenantId", kTenant}})["error"],
            "Sign in to the dashboard before printing.");
  // A frame inside the dashboard gets no bridge of its own.
  load(dashboard, "/dashboard/frame");
  EXPECT_TRUE(wait_until([&] {
    auto seen = evaluate(dashboard, "(document.getElementById('frame').contentWindow || {}).frameSeen || null");
    return seen && seen->is_object();
  }));
  auto seen = evaluate(dashboard, "document.getElementById('frame').contentWindow.frameSeen");
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["print"], "undefined") << seen->dump();
  EXPECT_EQ((*seen)["shell"], "undefined") << seen->dump();
  // The application's own pages are no business pages: the tables refuse them the command.
  for (const std::string& label : {std::string(app::kLauncherLabel), std::string("printer-settings")}) {
    SCOPED_TRACE(label);
    ASSERT_NE(running_app()->window(label), nullptr);
    const auto refused = settle(running_app()->window(label)->web_view(),
                                "window.__TAVRENHOLD_SHELL__.core.invoke('thermal_request', {request: "
                                "{operation: 'STATUS', tenantId: 't1'}})");
    EXPECT_EQ(refused["error"], shell::refusal::not_allowed("thermal_request")) << refused.dump();
  }
}

json session_state() {
  return {{"cookie", "tav_session"},
          {"sessions",
           {{"tok-clerk",
             {{"user", {{"id", "u-7"}}},
              {"tenants", json::array({{{"id", "t1"}, {"name", "Corner Shop"}, {"role", "STAFF"},
                                        {"permissions", {"sales:create"}}}})}}}}}};
}

bool set_up_business() {
  const json page_options = {{"cookies", {"tav_session=tok-clerk; Path=/; Secure; HttpOnly; SameSite=Lax"}}};
  const json routes = json::array({
      {{"path", "/dashboard"}, {"prefix", true}, {"handler", "dashboard"}, {"options", page_options}},
      {{"path", "/settings"}, {"handler", "dashboard"}, {"options", page_options}},
      {{"path", "/en/dashboard"},
       {"prefix", true},
       {"handler", "dashboard"},
       {"options", {{"cookies", page_options["cookies"]}, {"cacheable", true}}}},
      {{"path", "/dashboard/frame"}, {"handler", "dashboard"}, {"options", {{"page", "frame"}}}},
      {{"path", "/dashboard/slow"},
       {"handler", "dashboard"},
       {"options", {{"cookies", page_options["cookies"]}, {"delayMs", 150}}}},
      {{"path", "/dashboard/inner"}, {"handler", "dashboard"}, {"options", {{"page", "inner"}}}},
      {{"path", "/api/_auth/session"}, {"handler", "auth-session"}},
  });
  if (auto added = server->add_routes(routes); !added) {
    std::fprintf(stderr, "routes: %s\n", added.error().c_str());
    return false;
  }
  return static_cast<bool>(server->set_handler_state("auth-session", session_state()));
}

int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!test_support::inside_test_namespace()) {
    return test_support::skip_program("needs root and the test's own network namespace (run through ctest)");
  }
  auto started = test_support::TestServer::start();
  if (!started) {
    std::fprintf(stderr, "no test server: %s\n", started.error().c_str());
    return 1;
  }
  server = started->get();
  if (!set_up_business()) return 1;
  printed = std::filesystem::temp_directory_path() / ("print-road-peer-" + std::to_string(::getpid()));
  auto peer = PeerProcess::start(test_support::printer_peer_path(),
                                 {"--listen", std::string(kPrinterHost) + ":" + std::to_string(kPrinterPort),
                                  "--out", printed.string()});
  if (!peer.wait_for_line("listening", 5s)) return 1;
  printer = &peer;

  const int status = app::program_test::run_tests_in_program(argc, argv);
  printer = nullptr;
  std::filesystem::remove(printed);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return run_tests(argc, argv); }
