// The POS window in the real engine: opened from the launcher on the built
// page, its frozen global, its navigation boundary, and the store through
// the real bridge into pos.db. Run twice on the same folders by
// pos_engine_test.sh: the second run reads what the first one saved.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/app/app_config.h"
#include "shell/app_origin.h"
#include "shell/refusals.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/startup/startup.h"
#include "src/lib/texts/ui_text.h"
#include "src/pos/window/pos_window.h"
#include "tests/app/program_harness.h"
#include "tests/shell/support/test_app.h"
#include "tests/support/server/test_server.h"

namespace app {
namespace {

using shell::test::evaluate;
using namespace std::chrono_literals;
using shell::test::settle;
using shell::test::wait_until;

// Set once in run_tests, before any test runs, and owned by `started` there, which stays in scope
// until the tests have returned. Tests use it without a null check.
test_support::TestServer* server = nullptr;

// These three constants tie the two runs together: the round trip test saves the record and
// PosEngineAfterRestart reads it back from the same folders. A first run with one value and a
// second run with another fails.
constexpr const char* kRestartScope = "device:t1:b1:r1";
constexpr const char* kRestartKey = "outbox";
constexpr const char* kRestartValue = R"({"sales":["\u0663 SAR"]})";

// A dumped JSON string is also a valid JavaScript literal, quotes included, so backslashes and
// double quotes in the text survive being pasted into a script.
std::string quoted(const std::string& text) { return base::json::Value(text).dump(); }

// Both arguments are pasted in as script source. `args` must be a JavaScript object literal whose
// texts have gone through quoted(), and `command` must hold no single quote. Callers pass the
// result to settle() and read ok, value or error from its answer.
std::string invoke(const std::string& command, const std::string& args) {
  return "window.__TAVRENHOLD_SHELL__.core.invoke('" + command + "', " + args + ")";
}

// Dereferenced without a check, so this may be called only while the harness is running the tests
// inside the program.
shell::Application& program() { return *program_test::running_program(); }

// Waits for the window instead of expecting it at once, but does not open it: for the POS window,
// a test or an earlier one must have done that.
shell::WebView& view_of(std::string_view label) {
  EXPECT_TRUE(wait_until([label] { return program().window(label) != nullptr; })) << label;
  shell::Window* window = program().window(label);
  // A reference cannot stand for a missing window, so the whole program ends here, not just this
  // test. The failed expectation above has already named the label.
  if (!window) std::abort();
  return window->web_view();
}

shell::WebView& launcher_page() {
  shell::WebView& view = view_of(kLauncherLabel);
  // The outcome of the wait is dropped: after a timeout the view is returned all the same, and the
  // caller's next step is what fails.
  wait_until([&] { return program_test::page_ready(view, shell::app_page_address("/index.html")); });
  return view;
}

// The POS window once its page has loaded and the application has mounted
// its first screen, the sign-in form, with the logo decoded.
shell::WebView& pos_page() {
  shell::WebView& view = view_of(kPosLabel);
  EXPECT_TRUE(wait_until([&] {
    // The address is compared as well as readyState, because a document shown before the POS page
    // can be complete too. The && chain reaches the logo only once the heading exists, so it is
    // not looked up on an unmounted page.
    auto mounted = evaluate(view, "document.readyState === 'complete' && location.origin + location.pathname === " +
                                      quoted(shell::app_page_address("/pos/index.html")) +
                                      " && document.querySelector('#app .login h1') !== null"
                                      " && document.querySelector('#app img.login-logo').complete");
    // No answer from the page counts as "not yet", and the wait asks again.
    return mounted && *mounted == true;
  }));
  return view;
}

void close_pos_window() {
  // This only requests the close, hence the wait below: an open_pos sent too early would meet the
  // old window. With no window open, both steps pass at once. A failed ASSERT here leaves this
  // helper, not the calling test.
  if (shell::Window* window = program().window(kPosLabel)) window->request_close();
  ASSERT_TRUE(wait_until([] { return program().window(kPosLabel) == nullptr; }));
}

// The descriptor is read before the two attempts to change the global, and the catches cover
// writes that throw. One check serves both attempts: if the global could be replaced, the new {}
// accepts 'xx', and if only its object were open, the second write alone sets 'xx'. The answer is
// null when the global does not exist.
constexpr const char* kPosGlobal = R"((() => {
  const d = Object.getOwnPropertyDescriptor(window, '__TAVRENHOLD_DESKTOP_POS__');
  if (!d) return null;
  let replaced = false;
  try { window.__TAVRENHOLD_DESKTOP_POS__ = {}; } catch (e) {}
  try { __TAVRENHOLD_DESKTOP_POS__.language = 'xx'; } catch (e) {}
  replaced = __TAVRENHOLD_DESKTOP_POS__.language === 'xx';
  return {writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
          frozen: Object.isFrozen(d.value), replaced, keys: Object.keys(d.value),
          business: d.value.business, language: d.value.language, version: d.value.version,
          lang: document.documentElement.lang, dir: document.documentElement.dir,
          address: document.querySelector('#login-server').value,
          injected: document.querySelectorAll('#app script, #app b').length};
})())";

// Opens the window that the following tests use, since pos_page() only waits for one. It therefore
// has to run before them.
TEST(PosEngine, TheLaunchersButtonOpensThePosWindowOnTheBuiltPage) {
  shell::WebView& launcher = launcher_page();
  // The page shows itself when nothing is saved, and the start-up watch looks
  // again 4 seconds after start: both are over before the POS hides it.
  ASSERT_TRUE(wait_until([] { return program().window(kLauncherLabel)->is_visible(); }));
  shell::test::spin_for(4500ms);
  // The comma expression ends the script in a plain true, so the assertion can tell that it ran.
  ASSERT_TRUE(evaluate(launcher, "document.getElementById('open-pos').click(), true"));
  shell::WebView& view = pos_page();
  // Everything is gathered in one evaluation, so the values belong to the same moment. Each face
  // is cut to the first piece of its range, so "U+0-FF, U+131" becomes "U+0-FF", and the list is
  // sorted so that the order of the faces does not matter.
  const auto page = evaluate(view, R"(({title: document.title, lang: document.documentElement.lang,
      scripts: [...document.scripts].map(s => s.type + ' ' + s.crossOrigin),
      styles: [...document.querySelectorAll('link[rel=stylesheet]')].map(l => l.crossOrigin),
      preloads: document.querySelectorAll('link[rel=modulepreload]').length,
      heading: document.querySelector('#app .login h1').textContent,
      product: document.querySelector('#app .login-product').textContent,
      logo: (() => { const l = document.querySelector('#app img.login-logo');
                     return [l.naturalWidth, l.naturalHeight, new URL(l.src).pathname.startsWith('/pos/assets/')]; })(),
      fonts: [...document.fonts].filter(f => f.status === 'error').map(f => f.family + ' ' + f.unicodeRange),
      faces: [...document.fonts].filter(f => f.status !== 'unloaded')
                 .map(f => f.family + ' ' + f.unicodeRange.split(',')[0].trim().toUpperCase()).sort(),
      online: navigator.onLine}))");
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["title"], "Tavrenhold POS") << page->dump();
  EXPECT_EQ((*page)["lang"], "en");
  EXPECT_EQ((*page)["scripts"], base::json::Value::array({"module anonymous"})) << page->dump();
  EXPECT_EQ((*page)["styles"], base::json::Value::array({"anonymous"})) << page->dump();
  EXPECT_EQ((*page)["preloads"], 0);
  EXPECT_EQ((*page)["heading"], "Connect to your business") << page->dump();
  EXPECT_EQ((*page)["product"], "Point of sale") << page->dump();
  // An image that failed to load has a natural width of 0, so these sizes show that the picture
  // itself was decoded. The last item says it came from the built assets.
  EXPECT_EQ((*page)["logo"], base::json::Value::array({1000, 240, true})) << page->dump();
  EXPECT_EQ((*page)["fonts"], base::json::Value::array()) << page->dump();
  // Only the two preloaded faces: a face fetched late holds the first paint back.
  EXPECT_EQ((*page)["faces"],
            base::json::Value::array({"Alexandria Variable U+0-FF", "Alexandria Variable U+600-6FF"}))
      << page->dump();
  // The sandbox's route over loopback: the engine's network monitor reports a network.
  EXPECT_EQ((*page)["online"], true) << page->dump();
  // The native window's title comes from the text table and is separate from the document title
  // checked above.
  EXPECT_EQ(program().window(kPosLabel)->title(), texts::english_text()[texts::Ui::kPosWindowTitle]);
  EXPECT_FALSE(program().window(kLauncherLabel)->is_visible());
}

TEST(PosEngine, TheGlobalIsFrozenAndFixed) {
  const auto seen = evaluate(pos_page(), kPosGlobal);
  ASSERT_TRUE(seen);
  const auto& v = *seen;
  EXPECT_EQ(v["writable"], false) << v.dump();
  EXPECT_EQ(v["enumerable"], false);
  EXPECT_EQ(v["configurable"], false);
  EXPECT_EQ(v["frozen"], true);
  // True here would mean that either the global or a field of its object accepted a write.
  EXPECT_EQ(v["replaced"], false);
  EXPECT_EQ(v["keys"], base::json::Value::array({"business", "language", "version"}));
  EXPECT_EQ(v["business"], nullptr);
  EXPECT_EQ(v["language"], "en");
  EXPECT_EQ(v["version"], std::string(config::kVersionText));
  EXPECT_EQ(v["lang"], "en");
  EXPECT_EQ(v["dir"], "ltr");
  // Goes with the null business above: the sign-in form has no server address to fill in.
  EXPECT_EQ(v["address"], "");
  EXPECT_EQ(v["injected"], 0);
}

// The POS shows amounts through Intl.NumberFormat's parts: it swaps the
// currency part for the riyal sign and keeps the rest. The engine's ICU is
// not Node's, so the parts it relies on are checked here, in the POS window.
constexpr const char* kMoneyParts = R"((() => {
  const parts = locale => new Intl.NumberFormat(locale, {style: 'currency', currency: 'SAR',
      minimumFractionDigits: 2, maximumFractionDigits: 2}).formatToParts(1234.5);
  return {ar: parts('ar-SA-u-nu-latn'), en: parts('en-US')};
})())";

TEST(PosEngine, MoneyPartsHaveLatinDigitsAndOneCurrencyPart) {
  shell::WebView& view = pos_page();
  const auto answer = settle(view, kMoneyParts);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  for (const char* locale : {"ar", "en"}) {
    SCOPED_TRACE(locale);
    const auto& parts = answer["value"][locale];
    ASSERT_TRUE(parts.is_array()) << answer.dump();
    int currency_parts = 0;
    std::string integer;
    std::string fraction;
    for (const auto& part : parts) {
      const std::string type = part["type"].get<std::string>();
      const std::string value = part["value"].get<std::string>();
      currency_parts += type == "currency" ? 1 : 0;
      if (type == "integer") {
        // Pieces are appended because grouping splits the number: 1,234.50 arrives as integer "1",
        // group ",", integer "234" and fraction "50". The joined "1234" also fails if the digits
        // are not Latin.
        integer += value;
      } else if (type == "fraction") {
        fraction += value;
      }
    }
    EXPECT_EQ(currency_parts, 1) << parts.dump();
    EXPECT_EQ(integer, "1234") << parts.dump();
    EXPECT_EQ(fraction, "50") << parts.dump();
  }
}

// The riyal sign, on no first screen, comes from its own face once an amount
// shows it, which is when the engine fetches that face. Its ink box in the
// page's face list, in the riyal face alone and in the system's face tells
// which face drew it (their advances can agree).
constexpr const char* kRiyalSign = R"((async () => {
  const amount = document.createElement('span');
  amount.textContent = '\u20C1 12.00';
  document.body.append(amount);
  await new Promise(painted => requestAnimationFrame(() => requestAnimationFrame(painted)));
  const face = [...document.fonts].find(f => f.family === 'Saudi Riyal');
  const shown = face ? face.status : 'missing';
  if (face) await face.loaded;
  const pageFaces = getComputedStyle(amount).fontFamily;
  amount.remove();
  const context = document.createElement('canvas').getContext('2d');
  const ink = faces => {
    context.font = '40px ' + faces;
    const m = context.measureText('\u20C1');
    return [m.actualBoundingBoxLeft, m.actualBoundingBoxRight, m.actualBoundingBoxAscent,
            m.actualBoundingBoxDescent].map(v => Math.round(v * 10) / 10);
  };
  return {shown, status: face ? face.status : 'missing', page: ink(pageFaces), riyal: ink("'Saudi Riyal'"),
          system: ink('system-ui')};
})())";

TEST(PosEngine, TheRiyalSignComesFromItsOwnFace) {
  shell::WebView& view = pos_page();
  // The script is asynchronous, so settle() is used to wait for its final object.
  const auto answer = settle(view, kRiyalSign);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const auto& seen = answer["value"];
  EXPECT_NE(seen["shown"], "unloaded") << seen.dump();  // the sign on screen asked for the face
  EXPECT_EQ(seen["status"], "loaded") << seen.dump();
  // Equal ink boxes mean the page's own font list drew the sign from the riyal face. That proves
  // something only together with the next check: if the system's face gave the same box, both
  // could be a fallback.
  EXPECT_EQ(seen["page"], seen["riyal"]) << seen.dump();
  EXPECT_NE(seen["page"], seen["system"]) << seen.dump();
}

TEST(PosEngine, TheArabicPreferenceGivesAnArabicTitleAndLanguage) {
  // The test closes the window, saves the language and opens a new one, so that the title, the
  // global and the page all start from the saved preference.
  close_pos_window();
  program().state<prefs::Store>()->save_language("ar");
  const auto opened = settle(launcher_page(), invoke("open_pos", "{}"));
  EXPECT_EQ(opened["ok"], true) << opened.dump();
  const auto seen = evaluate(pos_page(), kPosGlobal);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["language"], "ar") << seen->dump();
  EXPECT_EQ((*seen)["lang"], "ar") << seen->dump();
  EXPECT_EQ((*seen)["dir"], "rtl") << seen->dump();
  EXPECT_EQ(program().window(kPosLabel)->title(), texts::arabic_text()[texts::Ui::kPosWindowTitle]);
  // Puts English back and opens the window again, because the tests after this one expect a POS
  // window to be there.
  close_pos_window();
  program().state<prefs::Store>()->save_language("en");
  EXPECT_EQ(settle(launcher_page(), invoke("open_pos", "{}"))["ok"], true);
}

TEST(PosEngine, ThePosWindowStaysOnTheApplicationsPages) {
  shell::WebView& view = pos_page();
  const std::string outside = server->url("/dashboard");
  ASSERT_TRUE(evaluate(view, "location.href = " + quoted(outside) + ", true"));
  // A second, later navigation of our own tells that the first was dropped.
  ASSERT_TRUE(evaluate(view, "setTimeout(() => { location.hash = 'after'; }, 500), true"));
  EXPECT_TRUE(wait_until([&] {
    auto at = evaluate(view, "location.hash");
    return at && *at == "#after";
  }));
  // Covers the other order too: if the outside page had loaded before the timer was set, the hash
  // would still appear, but at another address.
  const auto address = evaluate(view, "location.origin + location.pathname");
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "tavrenhold-app://localhost/pos/index.html");
}

TEST(PosEngine, TheInitScriptGivesOtherPagesNothing) {
  shell::WebView& workspace = program_test::connected_workspace(server->origin());
  program_test::load_fresh(workspace, server->url("/dashboard"));
  // The script is built with the workspace's own server as its business, so even the origin it
  // names gets no global when the script runs there.
  const std::string script =
      pos::pos_init_script({server->origin(), "ar", std::string(config::kVersionText)});
  ASSERT_TRUE(evaluate(workspace, script + " true"));
  // typeof turns a missing global into the string "undefined", which differs from an evaluation
  // that gave no answer.
  const auto seen = evaluate(workspace, "typeof window.__TAVRENHOLD_DESKTOP_POS__");
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "undefined");
}

TEST(PosEngine, TheStoreRoundTripsThroughTheRealBridgeIntoPosDb) {
  shell::WebView& view = pos_page();
  const auto saved = settle(view, invoke("store_save", std::string("{scope: ") + quoted(kRestartScope) +
                                                           ", key: " + quoted(kRestartKey) +
                                                           ", value: " + quoted(kRestartValue) + "}"));
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["value"], nullptr);
  const auto loaded = settle(view, invoke("store_load", std::string("{scope: ") + quoted(kRestartScope) +
                                                            ", key: " + quoted(kRestartKey) + "}"));
  EXPECT_EQ(loaded["value"], kRestartValue) << loaded.dump();
  // A record that does not exist is no error: ok stays true and the value is null, unlike the
  // refusal of the empty scope below.
  const auto missing = settle(view, invoke("store_load", "{scope: 's', key: 'none'}"));
  EXPECT_EQ(missing["ok"], true) << missing.dump();
  EXPECT_EQ(missing["value"], nullptr);
  const auto refused = settle(view, invoke("store_save", "{scope: '', key: 'k', value: 'v'}"));
  EXPECT_EQ(refused["error"], "Invalid storage key") << refused.dump();
  // What an update needs to find records of a layout it no longer writes.
  const auto scopes = settle(view, invoke("store_scopes", "{}"));
  ASSERT_EQ(scopes["ok"], true) << scopes.dump();
  // Only membership is checked, so other scopes in the same database do no harm. The keys below
  // are compared exactly, so this scope must hold the one record.
  EXPECT_NE(std::find(scopes["value"].begin(), scopes["value"].end(), kRestartScope), scopes["value"].end())
      << scopes.dump();
  const auto keys = settle(view, invoke("store_keys", std::string("{scope: ") + quoted(kRestartScope) + "}"));
  EXPECT_EQ(keys["value"], base::json::Value::array({std::string(kRestartKey)})) << keys.dump();

  // XDG_DATA_HOME must be set, since a path cannot be built from the null that getenv would give.
  const std::filesystem::path file =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / config::kIdentifier / "pos.db";
  sqlite3* db = nullptr;
  // A separate connection sees only committed data, so finding the row shows that the save really
  // reached the file. Without the create flag, a missing file is an error and not a new empty
  // database.
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM pos_records WHERE scope=?1 AND key=?2", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  // SQLITE_STATIC makes SQLite keep the pointer without copying, which suits constants that
  // outlive the statement.
  sqlite3_bind_text(stmt, 1, kRestartScope, -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 2, kRestartKey, -1, SQLITE_STATIC);
  // Must stop here without a row, as there would be no column text to build a string from.
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))), kRestartValue);
  // The column's text lives only until the statement is finalized, so it is copied into a string
  // first. The statement goes before the connection, because sqlite3_close refuses to close while
  // one is open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(PosEngine, TheLauncherAndTheDashboardAreRefusedTheStoreCommands) {
  shell::WebView& workspace = program_test::connected_workspace(server->origin());
  program_test::load_fresh(workspace, server->url("/dashboard"));
  for (shell::WebView* view : {&launcher_page(), &workspace}) {
    // All four commands get the same arguments. Comparing the exact refusal text tells a command
    // that is not allowed from one that failed over its arguments.
    for (const char* command : {"store_load", "store_save", "store_scopes", "store_keys"}) {
      SCOPED_TRACE(std::string(command) + " from " + view->label());
      const auto answer = settle(*view, invoke(command, "{scope: 's', key: 'k', value: 'v'}"));
      EXPECT_EQ(answer["ok"], false) << answer.dump();
      EXPECT_EQ(answer["error"], shell::refusal::not_allowed(command)) << answer.dump();
    }
  }
}

// Only in the second run, on the folders of the first.
TEST(PosEngineAfterRestart, TheSavedRecordIsStillThere) {
  // In the new process no earlier test has opened the POS window, so this one opens it itself.
  const auto opened = settle(launcher_page(), invoke("open_pos", "{}"));
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  const auto loaded = settle(pos_page(), invoke("store_load", std::string("{scope: ") + quoted(kRestartScope) +
                                                                  ", key: " + quoted(kRestartKey) + "}"));
  EXPECT_EQ(loaded["value"], kRestartValue) << loaded.dump();
}

int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // `started` owns the server and must outlive the run below, because the tests reach it through
  // the plain pointer.
  auto started = test_support::TestServer::start();
  if (!started) {
    std::fprintf(stderr, "no test server: %s\n", started.error().c_str());
    return 1;
  }
  server = started->get();
  // Added before the program starts. The tests of the navigation boundary, the init script and the
  // refused commands all use this page.
  if (!server->add_route({{"path", "/dashboard"},
                          {"body", "<!doctype html><title>Orders</title><p>dashboard</p>"},
                          {"headers", {{"Content-Type", "text/html"}}}})) {
    return 1;
  }
  // The harness's result becomes the exit code, which tells the calling script whether the run
  // passed.
  return program_test::run_tests_in_program(argc, argv);
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) { return app::run_tests(argc, argv); }
