// Navigation, new windows, page loads and titles in the real engine.

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "shell/app_origin.h"
#include "shell/gtk/shell_impl.h"
#include "tests/shell/support/http_server.h"
#include "tests/shell/support/test_app.h"

namespace shell::test {
namespace {

// Tests whether the address ends with `path`. The size check comes first because the subtraction
// is unsigned and would wrap for a shorter address. A query or fragment after the path prevents a
// match.
bool is_path(const std::string& url, const std::string& path) {
  return url.size() >= path.size() && url.compare(url.size() - path.size(), path.size(), path) == 0;
}

TEST(Navigation, ARefusedNavigationDoesNotHappenRedirectsIncluded) {
  HttpServer server;
  server.page("/start.html", "<!doctype html><title>start</title>");
  server.page("/allowed.html", "<!doctype html><title>allowed</title>");
  server.page("/blocked.html", "<!doctype html><title>blocked</title>");
  // The server is captured because the redirect target needs its full address, which is known only
  // at run time.
  server.on("/redirect", [&server](SoupServerMessage* message) {
    HttpServer::add_header(message, "Location", server.url("/blocked.html"));
    HttpServer::respond(message, 302, "text/plain", "");
  });
  std::vector<NavigationRequest> asked;
  WindowOptions options;
  options.label = "nav-w";
  options.visible = false;
  options.web_view.url = server.url("/start.html");
  // Logs the request before deciding, so refused ones are in `asked` as well. A redirect target
  // gets its own call, with `is_redirect` set.
  options.web_view.on_navigation = [&asked](WebView&, const NavigationRequest& request) {
    asked.push_back(request);
    return !is_path(request.url, "/blocked.html");
  };
  Window& window = open_window(std::move(options));

  struct Case {
    std::string script;
    std::string title;  // the page shown afterwards
  };
  // The order matters: both refusals must leave the start page in place, and the allowed
  // navigation comes last because it replaces that page.
  const Case cases[] = {
      {"location.href = '/blocked.html'", "start"},
      {"location.href = '/redirect'", "start"},
      {"location.href = '/allowed.html'", "allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Waiting for a new entry ties the check to this script. The title is "start" beforehand, so
    // without the wait the refused cases would pass before anything had happened.
    const std::size_t before = asked.size();
    ASSERT_TRUE(evaluate(window.web_view(), c.script + "; null"));
    wait_until([&] { return asked.size() > before; });
    // Gives a navigation that wrongly went through time to change the title.
    spin_for(300ms);
    wait_until([&] { return evaluate(window.web_view(), "document.title").value() == c.title; });
  }
  // The refusal comes before the request is sent. The redirect's first hop was allowed, so the
  // server did see that one.
  EXPECT_FALSE(server.was_requested("/blocked.html"));
  EXPECT_TRUE(server.was_requested("/redirect"));
  const bool saw_redirect = std::any_of(asked.begin(), asked.end(), [](const NavigationRequest& request) {
    return request.is_redirect && is_path(request.url, "/blocked.html");
  });
  EXPECT_TRUE(saw_redirect);
}

TEST(Navigation, ARefusalForTheTopDocumentLeavesFramesToThePageAndStopsTheTopBeforeItsRequest) {
  HttpServer server;
  // The top page on 127.0.0.1; its frames on "localhost", which the hook
  // refuses. One frame moves on by itself, one arrives through a redirect.
  server.page("/top.html",
              "<!doctype html><title>top</title>"
              "<iframe src='" + server.url("/frame.html", "localhost") + "'></iframe>"
              "<iframe src='/hop'></iframe>");
  // Loads twice: without a query it replaces itself with "?moved", and that second load posts its
  // address to the top page.
  server.page("/frame.html",
              "<!doctype html><script>"
              "if (!location.search) location.replace('/frame.html?moved');"
              "else parent.postMessage(location.href, '*');"
              "</script>");
  // A frame cannot start another program by itself.
  server.page("/hopped.html",
              "<!doctype html><script>location.href = 'mailto:frame@example.com';"
              " parent.postMessage(location.href, '*');</script>");
  // Starts on the top page's own host, which the hook allows, and ends on the host it refuses.
  server.on("/hop", [&server](SoupServerMessage* message) {
    HttpServer::add_header(message, "Location", server.url("/hopped.html", "localhost"));
    HttpServer::respond(message, 302, "text/plain", "");
  });
  server.on("/away", [&server](SoupServerMessage* message) {
    HttpServer::add_header(message, "Location", server.url("/moved-away.html", "localhost"));
    HttpServer::respond(message, 302, "text/plain", "");
  });
  std::vector<std::string> refused;
  WindowOptions options;
  options.label = "top-only-w";
  options.visible = false;
  options.web_view.url = server.url("/top.html");
  // Messages sent before a listener exists are lost, so it is installed as an init script and not
  // evaluated after the window has opened.
  options.web_view.init_scripts = {
      "window.__frames = []; addEventListener('message', e => window.__frames.push(e.data));"};
  // Accepts only addresses on the server's default host. Both "localhost" pages and mailto links
  // are refused.
  options.web_view.on_navigation = [&server](WebView&, const NavigationRequest& request) {
    return request.url.starts_with(server.url("/"));
  };
  options.web_view.on_refused_top_level = [&refused](WebView&, const NavigationRequest& request) {
    refused.push_back(request.url);
  };
  Window& window = open_window(std::move(options));

  base::json::Value frames;
  // Frames can report in either order, so the list is sorted: "/frame.html?moved" comes before
  // "/hopped.html". `slice` copies it first, which leaves the page's array alone. A failed
  // evaluation just means another round.
  wait_until([&] {
    auto value = evaluate(window.web_view(), "window.__frames.slice().sort()");
    if (value) frames = *value;
    return frames.is_array() && frames.size() == 2;
  });
  EXPECT_EQ(frames, base::json::Value::array({server.url("/frame.html?moved", "localhost"),
                                              server.url("/hopped.html", "localhost")}));
  // A late report about a frame, including its mailto attempt, would arrive in this time.
  spin_for(300ms);
  // The streamed part is evaluated only when the check fails, so `front` is never called on an
  // empty list.
  EXPECT_TRUE(refused.empty()) << refused.front();

  struct Case {
    std::string script;
    std::string reported;
  };
  // Covers a plain link, a fragment that must survive in the report, a posted form, a redirect and
  // a scheme other than http. For the redirect the reported address is the target, not "/away".
  // `dump` turns an address into a quoted script string.
  const Case cases[] = {
      {"location.href = " + base::json::Value(server.url("/outside.html", "localhost")).dump(),
       server.url("/outside.html", "localhost")},
      {"location.href = " + base::json::Value(server.url("/outside.html#part", "localhost")).dump(),
       server.url("/outside.html#part", "localhost")},
      {"document.body.insertAdjacentHTML('beforeend', '<form id=f method=post action=" +
           server.url("/posted.html", "localhost") + "><input name=a value=1></form>');"
           " document.getElementById('f').submit()",
       server.url("/posted.html", "localhost")},
      {"location.href = '/away'", server.url("/moved-away.html", "localhost")},
      {"location.href = 'mailto:someone@example.com'", "mailto:someone@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Both logs start empty for each case, or a report from the case before would end the wait
    // below and the events of the first load would be examined again.
    refused.clear();
    page_loads("top-only-w").events.clear();
    ASSERT_TRUE(evaluate(window.web_view(), c.script + "; null"));
    ASSERT_TRUE(wait_until([&] { return !refused.empty(); }));
    spin_for(300ms);
    // Compares the whole list, so a duplicate report fails too.
    EXPECT_EQ(refused, std::vector<std::string>{c.reported});
    EXPECT_EQ(evaluate(window.web_view(), "document.title").value(), "top");
    // The view's address must fall back to the page still shown, not stay on the refused one.
    EXPECT_EQ(window.web_view().url(), server.url("/top.html"));
    // The page-load hook hears nothing of the refused load but, for a
    // redirect, the start of the allowed first hop.
    for (const auto& [event, url] : page_loads("top-only-w").events) {
      // The refused web addresses here contain "localhost", while the first hop of "/away" does
      // not, so its start event passes.
      EXPECT_EQ(url.find("localhost"), std::string::npos) << url;
    }
  }
  // The fragment case is covered by the same path, since a fragment is not sent to the server.
  EXPECT_FALSE(server.was_requested("/outside.html"));
  EXPECT_FALSE(server.was_requested("/moved-away.html"));
  EXPECT_FALSE(server.was_requested("/posted.html"));
}

TEST(Navigation, PluginHooksAreAskedBeforeTheViewsOwnAndTheFirstRefusalDecides) {
  // The test application carries a plugin that refuses ".../plugin-refused.html".
  assets().html("/a.html", "<!doctype html><title>a</title>");
  assets().html("/b.html", "<!doctype html><title>b</title>");
  assets().html("/plugin-refused.html", "<!doctype html><title>refused</title>");
  std::vector<std::string> asked;
  WindowOptions options;
  options.label = "nav-app-w";
  options.visible = false;
  options.web_view.url = app_page_address("/a.html");
  // Accepts everything, so a load that does not happen cannot have been stopped by this hook.
  options.web_view.on_navigation = [&asked](WebView& view, const NavigationRequest& request) {
    asked.push_back(view.label() + " " + request.url);
    return true;
  };
  Window& window = open_window(std::move(options));
  // Waits for the second page, so its title is the known state that the refused load must leave
  // unchanged.
  load_and_wait(window, app_page_address("/b.html"));
  // Uses `load_url` without waiting because a refused load has no finish to wait for.
  window.web_view().load_url(app_page_address("/plugin-refused.html"));
  spin_for(500ms);
  EXPECT_EQ(evaluate(window.web_view(), "document.title").value(), "b");
  // Two entries for three loads: the plugin's refusal ended the third before the view's own hook
  // was asked.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "nav-app-w " + app_page_address("/a.html"));
  EXPECT_EQ(asked[1], "nav-app-w " + app_page_address("/b.html"));
}

TEST(NewWindows, WindowOpenGetsAWindowBuiltForTheRequest) {
  HttpServer server;
  server.page("/opener.html", "<!doctype html><title>opener</title>");
  server.page("/popup.html", "<!doctype html><title>popup</title>");
  std::vector<NewWindowRequest> requests;
  WindowOptions options;
  options.label = "opener-w";
  options.visible = false;
  options.web_view.url = server.url("/opener.html");
  // Returning null refuses the window. Otherwise the hook returns the window it built through
  // `builder`, and the page's `window.open` gets that one.
  options.web_view.on_new_window = [&requests](WebView&, const NewWindowRequest& request,
                                               NewWindowBuilder& builder) -> Window* {
    requests.push_back(request);
    if (is_path(request.url, "/refused.html")) return nullptr;
    WindowOptions popup;
    // The number is the count of requests so far, refused ones included: "popup-1" for the first
    // page and "popup-2" for the blank one.
    popup.label = "popup-" + std::to_string(requests.size());
    popup.title = "Popup";
    popup.take_requested_geometry = true;
    // This window is built by the hook and not by `open_window`, so its page loads have to be
    // recorded here for the waits below.
    popup.web_view.on_page_load = [](Window& window, PageLoadEvent event, const std::string& url) {
      page_loads(window.label()).events.emplace_back(event, url);
    };
    auto built = builder.build(std::move(popup));
    // A failed build is answered like a refusal.
    return built ? *built : nullptr;
  };
  Window& opener = open_window(std::move(options));

  // The handle is kept on the opener's `window` so that a later script can reach the popup through
  // it.
  const auto opened = evaluate(opener.web_view(),
                               "window.popup = window.open('/popup.html', '', 'width=500,height=400');"
                               " window.popup !== null");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, true);
  // The window must exist and its page must have finished, or the address and title checks would
  // run too early.
  wait_until([] { return app().window("popup-1") && page_loads("popup-1").finished() >= 1; });
  Window* popup = app().window("popup-1");
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, server.url("/popup.html"));
  EXPECT_EQ(popup->web_view().url(), server.url("/popup.html"));
  wait_until([&] { return popup->is_visible(); });
  // The size comes from the features string of the `window.open` call, taken over through
  // `take_requested_geometry`.
  EXPECT_EQ(popup->inner_size(), (Size{500, 400}));
  // It is the window the page holds: related to its opener.
  const auto related = evaluate(popup->web_view(), "window.opener !== null && window.opener.document.title");
  ASSERT_TRUE(related) << related.error();
  EXPECT_EQ(*related, "opener");
  const auto held = evaluate(opener.web_view(), "window.popup.document.title");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, "popup");

  // A blank window that the opener writes into.
  ASSERT_TRUE(evaluate(opener.web_view(),
                       "window.blank = window.open('about:blank'); window.blank.document.write('<title>written</title>');"
                       " null"));
  wait_until([] { return app().window("popup-2") != nullptr; });
  // The window can exist before the written document is in place, so the title is polled
  // separately.
  wait_until([] { return evaluate(app().window("popup-2")->web_view(), "document.title").value() == "written"; });

  // A closed page window lets its view go.
  bool finalized = false;
  // The weak reference must be taken before `destroy`. It does not keep the view alive and sets
  // the flag when the view is disposed of, so a leaked reference would leave the wait unfulfilled.
  g_object_weak_ref(G_OBJECT(static_cast<gtk::ShellWindow*>(popup)->view()),
                    [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
  popup->destroy();
  wait_until([&] { return finalized; });

  const auto refused = evaluate(opener.web_view(), "window.open('/refused.html') === null");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, true);
  // The refused request was the third, so a window built for it would have carried this label.
  EXPECT_EQ(app().window("popup-3"), nullptr);
  EXPECT_FALSE(server.was_requested("/refused.html"));
}

TEST(PageLoads, ReportTheAddressAcrossRedirectsAndTitles) {
  HttpServer server;
  server.page("/first.html", "<!doctype html><title>first</title>");
  server.page("/final.html", "<!doctype html><title>Final page</title>");
  server.on("/hop", [&server](SoupServerMessage* message) {
    HttpServer::add_header(message, "Location", server.url("/final.html"));
    HttpServer::respond(message, 302, "text/plain", "");
  });
  std::vector<std::string> titles;
  WindowOptions options;
  options.label = "loads-w";
  options.visible = false;
  options.web_view.url = server.url("/first.html");
  // Titles are collected from the first page on, so the list may begin with "first".
  options.web_view.on_title_changed = [&titles](Window& window, const std::string& title) {
    EXPECT_EQ(window.label(), "loads-w");
    titles.push_back(title);
  };
  Window& window = open_window(std::move(options));
  // Drops the events of the first page, so the four counted below belong to the redirected load
  // alone.
  page_loads("loads-w").events.clear();
  load_and_wait(window, server.url("/hop"));

  const auto& events = page_loads("loads-w").events;
  // Stops the test here when events are missing, because the lines below index into the list.
  ASSERT_EQ(events.size(), 4u);
  // The start names the address that was asked for; the redirect, the commit and the finish name
  // the final one.
  EXPECT_EQ(events[0], std::make_pair(PageLoadEvent::kStarted, server.url("/hop")));
  EXPECT_EQ(events[1], std::make_pair(PageLoadEvent::kRedirected, server.url("/final.html")));
  EXPECT_EQ(events[2], std::make_pair(PageLoadEvent::kCommitted, server.url("/final.html")));
  EXPECT_EQ(events[3], std::make_pair(PageLoadEvent::kFinished, server.url("/final.html")));
  // Title changes arrive through their own hook and may come after the finish, so the last one is
  // waited for.
  wait_until([&] { return !titles.empty() && titles.back() == "Final page"; });
}

}  // namespace
}  // namespace shell::test
