// Embedded pages and initialisation scripts in the real engine.

#include <gtest/gtest.h>

#include "shell/app_origin.h"
#include "tests/shell/support/http_server.h"
#include "tests/shell/support/test_app.h"

namespace shell::test {
namespace {

TEST(EmbeddedPages, ThePolicyHeaderIsEnforced) {
  // The inline script is refused by the header's policy; the page's own
  // script file runs and reports.
  assets().html("/csp.html",
                "<!doctype html><script>window.inlineRan = true;</script>"
                "<script src='/csp.js'></script>");
  assets().script("/csp.js", "window.fileRan = true;");
  Window& window = open_window("csp-w", app_page_address("/csp.html"));
  // Comparing with === true turns a flag that was never set from undefined into false, so the
  // answer is two plain booleans: false for the inline script, true for the file.
  const auto ran = evaluate(window.web_view(), "[window.inlineRan === true, window.fileRan === true]");
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, base::json::Value::parse("[false, true]"));

  // The page fetches itself to read its own response headers. A fetch gives a promise, so settle
  // awaits it; a rejected one comes back with ok false and the error's text, which the assertion
  // prints.
  const auto header =
      settle(window.web_view(), "fetch('/csp.html').then(r => [r.headers.get('content-security-policy'),"
                                " r.headers.get('content-type')])");
  ASSERT_EQ(header["ok"], true) << header.dump();
  EXPECT_EQ(header["value"][0], kTestPolicy);
  EXPECT_EQ(header["value"][1], "text/html");
}

TEST(EmbeddedPages, ModuleScriptsLoad) {
  assets().html("/module.html", "<!doctype html><script type='module' src='/main.mjs'></script>");
  // The import is resolved against the importing script, so './lib/answer.mjs' in /main.mjs asks
  // for /lib/answer.mjs, the path registered next.
  assets().script("/main.mjs", "import { answer } from './lib/answer.mjs'; window.moduleAnswer = answer;");
  assets().script("/lib/answer.mjs", "export const answer = 42;");
  Window& window = open_window("module-w", app_page_address("/module.html"));
  base::json::Value answer;
  wait_until([&] {
    auto value = evaluate(window.web_view(), "window.moduleAnswer ?? null");
    if (value) answer = *value;
    return !answer.is_null();
  });
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(evaluate(window.web_view(), "window.isSecureContext").value(), true);
}

// Whether a document other than the one marked before the load stands
// complete, and `extra` holds in it.
bool new_document_shown(Window& window, const std::string& extra) {
  // The mark is a property of the old document's window and is gone once a new document has its
  // own. `extra` is pasted onto the expression as it stands, so it must be empty or begin with an
  // operator such as &&. A script that fails counts as not shown yet, and the caller's poll asks
  // again.
  const auto shown = evaluate(window.web_view(),
                              "window.__earlierDocument === undefined && document.readyState === 'complete'" + extra);
  return shown && *shown == true;
}

// Loads `url` and waits for the document that takes the shown one's place:
// the page, or the engine's own error page after a refused load. Ending that
// error page's load counts as a finished load too, and an error page that
// comes late would take the place of the next load.
void load_new_document(Window& window, const std::string& url, const std::string& extra = "") {
  // The mark has to be set before the load starts, or the old document could pass for the new one.
  // A failed assertion here leaves only this helper; the calling test runs on.
  ASSERT_TRUE(evaluate(window.web_view(), "window.__earlierDocument = true; null"));
  load_and_wait(window, url);
  wait_until([&] { return new_document_shown(window, extra); });
}

void show_page_titled_ok(Window& window, const std::string& url) {
  // With the title in the condition, an error page still arriving from an earlier refused load is
  // not taken for the page asked for.
  load_new_document(window, url, " && document.title === 'ok'");
}

TEST(EmbeddedPages, OnlyOurHostAndOnlyPagesWithAPolicyAreServed) {
  assets().put("/nopolicy.html", "text/html", "<!doctype html><title>served</title>", std::nullopt);
  assets().html("/ok.html", "<!doctype html><title>ok</title>");
  Window& window = open_window("hosts-w", app_page_address("/ok.html"));

  struct Case {
    std::string url;
    bool served;
  };
  const Case cases[] = {
      {app_page_address("/ok.html"), true},
      {app_page_address("/nopolicy.html"), false},
      {app_page_address("/missing.html"), false},
      {"tavrenhold-app://elsewhere/ok.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case starts from the same served page, whether the case before it was served or
    // refused.
    show_page_titled_ok(window, app_page_address("/ok.html"));
    ASSERT_TRUE(evaluate(window.web_view(), "document.title = 'before'; null"));
    load_new_document(window, c.url);
    const auto title = evaluate(window.web_view(), "document.title");
    ASSERT_TRUE(title) << title.error();
    EXPECT_EQ(*title == "ok", c.served) << title->dump();
  }
}

TEST(InitScripts, RunInTheTopFrameOnlyAndSeeTheBridge) {
  HttpServer server;
  server.page("/top.html", "<!doctype html><iframe src='/frame.html'></iframe>");
  server.page("/frame.html", "<!doctype html><title>frame</title>");
  assets().html("/top.html", "<!doctype html><iframe src='/frame.html'></iframe>");
  assets().html("/frame.html", "<!doctype html><title>frame</title>");
  // A counter rather than a flag shows a second run in the same document. The ?. chain yields
  // "undefined" instead of throwing when the bridge is absent, and a missing root or body shows
  // that the page's content was not parsed yet.
  const std::string script =
      "window.__initRuns = (window.__initRuns || 0) + 1;"
      "window.__initSawBridge = typeof window.__TAVRENHOLD_SHELL__?.core?.invoke;"
      "window.__initBeforePage = document.documentElement === null || document.body === null;";

  // The same pair of pages is loaded from the app's own scheme and from plain HTTP, so the script
  // is checked on both origins.
  for (const std::string& url : {app_page_address("/top.html"), server.url("/top.html")}) {
    SCOPED_TRACE(url);
    WindowOptions options;
    options.label = "init-w";
    options.visible = false;
    options.web_view.url = url;
    options.web_view.init_scripts = {script};
    Window& window = open_window(std::move(options));
    base::json::Value seen;
    wait_until([&] {
      // The frame comes from the same origin as its parent, which lets the top page read the
      // frame's document and globals. The answer stays null until the frame is complete.
      auto value = evaluate(window.web_view(),
                            "frames.length === 1 && frames[0].document.readyState === 'complete'"
                            " ? [window.__initRuns, window.__initSawBridge, window.__initBeforePage,"
                            " frames[0].__initRuns === undefined] : null");
      if (value) seen = *value;
      return !seen.is_null();
    });
    EXPECT_EQ(seen, base::json::Value::parse(R"([1, "function", true, true])"));
    // Both passes use the label "init-w", so the first window must be gone before the next one
    // opens.
    window.destroy();
    wait_until([] { return app().window("init-w") == nullptr; });
  }
}

}  // namespace
}  // namespace shell::test
