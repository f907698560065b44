// The command bridge in the real engine: who the native side is told the
// caller is, which frames have the bridge, and how answers and refusals reach
// the page.

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <thread>

#include "shell/app_origin.h"
#include "shell/refusals.h"
#include "tests/shell/support/http_server.h"
#include "tests/shell/support/test_app.h"

namespace shell::test {
namespace {

constexpr const char* kInvoke = "window.__TAVRENHOLD_SHELL__.core.invoke";

struct SeenCall {
  Caller caller;
  base::json::Value args;
};

// Registers "echo": records the caller and answers with the arguments.
std::vector<SeenCall>& echo_calls() {
  static std::vector<SeenCall> calls;
  calls.clear();
  on_command("echo", [](CommandCall& call) {
    echo_calls().push_back({call.caller, call.args});
    call.reply.resolve(call.args);
  });
  return calls;
}

std::string invoke(const std::string& command, const std::string& args) {
  return std::string(kInvoke) + "('" + command + "', " + args + ")";
}

TEST(Bridge, ACallFromTheTopFrameReachesNativeWithTheWindowAndAddress) {
  auto& calls = echo_calls();
  assets().html("/bridge.html", "<!doctype html><title>bridge</title>");
  Window& window = open_window("bridge-w", app_page_address("/bridge.html"));

  const auto answer = settle(window.web_view(), invoke("echo", R"({"n": 1, "s": "é", "list": [true, null]})"));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"], base::json::Value::parse(R"({"n": 1, "s": "é", "list": [true, null]})"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caller.window_label, "bridge-w");
  EXPECT_EQ(calls[0].caller.webview_label, "bridge-w");
  EXPECT_EQ(calls[0].caller.address, "tavrenhold-app://localhost/bridge.html");

  // The authority saw the call first, with the same caller.
  const auto queries = authority().queries();
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.back().command, "echo");
  EXPECT_EQ(queries.back().window_label, "bridge-w");
  EXPECT_EQ(queries.back().address, "tavrenhold-app://localhost/bridge.html");
}

TEST(Bridge, ARemotePageIsReportedWithItsOwnAddress) {
  auto& calls = echo_calls();
  HttpServer server;
  server.page("/remote.html", "<!doctype html><title>remote</title>");
  Window& window = open_window("remote-w", server.url("/remote.html"));
  // A page cannot name its caller: whatever it puts in the arguments stays an argument.
  const auto answer = settle(window.web_view(), invoke("echo", R"({"label": "pos", "address": "tavrenhold-app://localhost/"})"));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caller.window_label, "remote-w");
  EXPECT_EQ(calls[0].caller.address, server.url("/remote.html"));
}

TEST(Bridge, TheShellsRefusalsReachThePage) {
  echo_calls();
  on_command("forbidden", [](CommandCall& call) { call.reply.resolve("ran"); });
  authority().refuse("forbidden");
  on_command("fails", [](CommandCall& call) { call.reply.reject("the command's own error"); });
  assets().html("/refusals.html", "<!doctype html>");
  Window& window = open_window("refusals-w", app_page_address("/refusals.html"));

  struct Case {
    std::string expression;
    std::string error;
  };
  const Case cases[] = {
      {invoke("forbidden", "{}"), refusal::not_allowed("forbidden")},
      {invoke("nothing_here", "{}"), refusal::unknown_command("nothing_here")},
      {invoke("echo", "5"), refusal::invalid_arguments("echo", "not a JSON object")},
      {invoke("echo", "[1, 2]"), refusal::invalid_arguments("echo", "not a JSON object")},
      {invoke("fails", "{}"), "the command's own error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const auto answer = settle(window.web_view(), c.expression);
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_EQ(answer["error"], c.error);
  }
  // Arguments that JSON cannot carry fail in the page, before anything is sent.
  const auto cyclic = settle(window.web_view(), "(() => { const a = {}; a.a = a; return " + invoke("echo", "a") + "; })()");
  EXPECT_EQ(cyclic["ok"], false);
  const auto omitted = settle(window.web_view(), std::string(kInvoke) + "('echo')");
  EXPECT_EQ(omitted["ok"], true) << omitted.dump();
  EXPECT_EQ(omitted["value"], base::json::Value::object());
}

TEST(Bridge, PagesCannotReplaceOrRemoveTheBridge) {
  echo_calls();
  assets().html("/tamper.html", "<!doctype html>");
  Window& window = open_window("tamper-w", app_page_address("/tamper.html"));
  const auto tampered = evaluate(window.web_view(), R"(
      try { window.__TAVRENHOLD_SHELL__ = null; } catch (e) {}
      try { delete window.__TAVRENHOLD_SHELL__; } catch (e) {}
      try { window.__TAVRENHOLD_SHELL__.core.invoke = () => 'fake'; } catch (e) {}
      try { Object.defineProperty(window, '__TAVRENHOLD_SHELL__', {value: 1}); } catch (e) {}
      JSON.stringify = () => '{"forged": true}';
      window.Promise = function () { throw new Error('no'); };
      typeof window.__TAVRENHOLD_SHELL__.core.invoke)");
  ASSERT_TRUE(tampered) << tampered.error();
  EXPECT_EQ(*tampered, "function");
  const auto answer = settle(window.web_view(), invoke("echo", R"({"real": true})"));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"], base::json::Value::parse(R"({"real": true})"));
}

TEST(Bridge, FramesHaveNoBridgeAndCallsThroughTheParentNameTheTopDocument) {
  auto& calls = echo_calls();
  HttpServer server;
  // The top page on 127.0.0.1; one frame on the same origin, one on "localhost", another origin.
  server.page("/top.html",
              "<!doctype html><iframe id=same src='/frame.html'></iframe>"
              "<iframe id=other src='" + server.url("/frame.html", "localhost") + "'></iframe>");
  server.page("/frame.html",
              "<!doctype html><script>"
              "let reach; try { reach = typeof parent.__TAVRENHOLD_SHELL__; } catch (e) { reach = 'blocked'; }"
              "parent.postMessage({own: typeof window.__TAVRENHOLD_SHELL__, reach,"
              " origin: location.origin}, '*');"
              "</script>");
  WindowOptions options;
  options.label = "frames-w";
  options.visible = false;
  options.web_view.url = server.url("/top.html");
  options.web_view.init_scripts = {
      "window.__frames = []; addEventListener('message', e => window.__frames.push(e.data));"};
  Window& window = open_window(std::move(options));

  base::json::Value frames;
  wait_until([&] {
    auto value = evaluate(window.web_view(), "window.__frames");
    if (value) frames = *value;
    return frames.is_array() && frames.size() == 2;
  });
  ASSERT_EQ(frames.size(), 2u) << frames.dump();
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.dump());
    EXPECT_EQ(frame["own"], "undefined");
    // Only a frame of the top document's origin can reach the top's bridge.
    EXPECT_EQ(frame["reach"], frame["origin"] == server.url("") ? "object" : "blocked");
  }

  // The same-origin frame can reach its parent's bridge; the call is the top document's.
  const auto answer = settle(window.web_view(),
                             "document.getElementById('same').contentWindow.eval(\"parent." +
                                 std::string("__TAVRENHOLD_SHELL__.core.invoke('echo', {from: location.href})") + "\")");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args["from"], server.url("/frame.html"));
  EXPECT_EQ(calls[0].caller.address, server.url("/top.html"));
  EXPECT_EQ(calls[0].caller.window_label, "frames-w");
}

TEST(Bridge, ACallDuringANavigationNamesTheDocumentThatMadeIt) {
  auto& calls = echo_calls();
  HttpServer server;
  server.page("/first.html", "<!doctype html><title>first</title>");
  // The next page answers only when the test lets it, so the navigation stays pending.
  std::vector<SoupServerMessage*> held;
  server.on("/slow.html", [&held](SoupServerMessage* message) {
    soup_server_message_pause(message);
    held.push_back(message);
  });
  Window& window = open_window("pending-w", server.url("/first.html"));

  ASSERT_TRUE(evaluate(window.web_view(), "location.href = '/slow.html'; null"));
  wait_until([&] { return !held.empty(); });
  // The web process already counts the pending page as the page's address;
  // the document that calls is still the first one.
  const auto answer = settle(window.web_view(), invoke("echo", "{}"));
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caller.address, server.url("/first.html"));

  for (SoupServerMessage* message : held) {
    HttpServer::respond(message, 200, "text/html", "<!doctype html><title>slow</title>");
    soup_server_message_unpause(message);
  }
  wait_until([&] { return page_loads("pending-w").finished() >= 2; });
}

TEST(Bridge, ANameThatIsNotWellFormedTextReachesNoCommand) {
  auto& calls = echo_calls();
  assets().html("/names.html", "<!doctype html>");
  Window& window = open_window("names-w", app_page_address("/names.html"));
  // A lone surrogate would cut the name short on its way to UTF-8.
  for (const char* name : {R"('echo\uD800zzz')", R"('echo\uDC00')", R"('echo\uD800')"}) {
    SCOPED_TRACE(name);
    const auto answer = settle(window.web_view(), std::string(kInvoke) + "(" + name + ", {})");
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_EQ(answer["error"], "The call could not be read.");
  }
  EXPECT_TRUE(calls.empty());
  // A name with a proper pair arrives whole, and is no command here.
  const auto paired = settle(window.web_view(), std::string(kInvoke) + R"(('echo\uD83D\uDE00', {}))");
  EXPECT_EQ(paired["error"], refusal::unknown_command("echo\xF0\x9F\x98\x80")) << paired.dump();
  const auto plain = settle(window.web_view(), invoke("echo", "{}"));
  EXPECT_EQ(plain["ok"], true) << plain.dump();
}

// A page back from the back/forward cache, and a bridge function kept by
// another window after its own document went.
TEST(Bridge, ACallSpeaksOnlyForTheDocumentWhoseBridgeMadeIt) {
  auto& calls = echo_calls();
  HttpServer server;
  server.page("/first.html",
              "<!doctype html><title>first</title><script>"
              "addEventListener('pageshow', e => { window.restored = e.persisted; });</script>");
  server.page("/other.html", "<!doctype html><title>other</title>");
  server.page("/keeper.html", "<!doctype html><title>keeper</title>");
  const std::string first = server.url("/first.html");
  const std::string other = server.url("/other.html", "localhost");
  WindowOptions options;
  options.label = "cached-w";
  options.visible = false;
  options.web_view.url = first;
  options.web_view.on_new_window = [](WebView&, const NewWindowRequest&, NewWindowBuilder& builder) -> Window* {
    WindowOptions popup;
    popup.label = "keeper-w";
    popup.visible = false;
    popup.web_view.on_page_load = [](Window& window, PageLoadEvent event, const std::string& url) {
      page_loads(window.label()).events.emplace_back(event, url);
    };
    auto built = builder.build(std::move(popup));
    return built ? *built : nullptr;
  };
  Window& window = open_window(std::move(options));
  load_and_wait(window, other);

  // The other origin's page opens a window of its own origin, which keeps the bridge function.
  ASSERT_TRUE(evaluate(window.web_view(), "window.keeper = window.open('/keeper.html'); null"));
  ASSERT_TRUE(wait_until([] { return app().window("keeper-w") && page_loads("keeper-w").finished() >= 1; }));
  Window& keeper = *app().window("keeper-w");
  const auto kept = evaluate(keeper.web_view(), "window.kept = opener.__TAVRENHOLD_SHELL__.core.invoke; typeof kept");
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(*kept, "function");
  const auto before = settle(keeper.web_view(), "window.kept('echo', {from: 'kept'})");
  ASSERT_EQ(before["ok"], true) << before.dump();

  // Back to the first page, restored from the back/forward cache.
  ASSERT_TRUE(evaluate(window.web_view(), "history.back(); null"));
  ASSERT_TRUE(wait_until([&] {
    auto restored = evaluate(window.web_view(), "location.href === " + base::json::Value(first).dump() +
                                                    " && window.restored === true");
    return restored && *restored == true;
  })) << "the first page did not come back from the back/forward cache";

  calls.clear();
  // The kept function's promise belongs to the cached document, whose tasks
  // wait until it is shown again: what counts is that nothing is sent.
  ASSERT_TRUE(evaluate(keeper.web_view(), "window.kept('echo', {from: 'kept'}); null"));
  spin_for(1s);
  EXPECT_TRUE(calls.empty()) << "sent for " << calls.front().caller.address;
  // The restored page's own bridge works again, and names it.
  const auto own = settle(window.web_view(), invoke("echo", "{}"));
  ASSERT_EQ(own["ok"], true) << own.dump();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caller.address, first);
}

TEST(Bridge, AnswersFromOtherThreadsArriveAndLateAnswersAreHarmless) {
  std::vector<std::thread> workers;
  on_command("slow_echo", [&workers](CommandCall& call) {
    workers.emplace_back([reply = std::move(call.reply), args = call.args]() mutable {
      std::this_thread::sleep_for(50ms);
      reply.resolve(args);
    });
  });
  Reply kept;
  on_command("never", [&kept](CommandCall& call) { kept = std::move(call.reply); });
  assets().html("/threads.html", "<!doctype html>");
  Window& window = open_window("threads-w", app_page_address("/threads.html"));

  const auto answer = settle(window.web_view(),
                             "Promise.all([1, 2, 3].map(n => " + invoke("slow_echo", "{n}") + ".then(r => r.n)))");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"], base::json::Value::parse("[1, 2, 3]"));
  for (auto& worker : workers) worker.join();

  // A call still open when its window goes: answering it later does no harm.
  ASSERT_TRUE(evaluate(window.web_view(), invoke("never", "{}") + "; null"));
  wait_until([&] { return !kept.settled(); });
  window.destroy();
  wait_until([] { return app().window("threads-w") == nullptr; });
  kept.resolve("too late");
  spin_for(200ms);
}

}  // namespace
}  // namespace shell::test
