/*
 * Exercises the in-memory application as an application's own tests would: it registers hooks,
 * makes something happen and compares what was recorded. The tests cover simulated calls with
 * answers from the handler and from a worker thread, the order of navigation and window hooks,
 * start-up with menus, dialogs and exit, and state looked up by type while other threads read it.
 * Several checks compare whole lists, so an extra, missing or reordered hook call fails them.
 */
#include "shell/testing/fake_application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/app_origin.h"
#include "shell/refusals.h"

namespace shell::testing {
namespace {

class OnlyPos final : public PermissionAuthority {
 public:
  // Decides by window label alone, so one command can be tried both allowed, from "pos", and
  // refused, from another window.
  bool allows(const PermissionQuery& query) const override { return query.window_label == "pos"; }
};

ApplicationOptions options_with_authority() {
  ApplicationOptions options;
  // Returns as the title of the untitled dialog in the start-up test.
  options.product_name = "Tavrenhold";
  options.authority = std::make_shared<OnlyPos>();
  return options;
}

TEST(FakeApplication, CallsTakeTheRealRoad) {
  FakeApplication app(options_with_authority());
  std::vector<Caller> callers;
  std::vector<std::thread> workers;
  app.set_command_handler([&](CommandCall& call) {
    // Recorded before the command is looked at, so `callers` counts each call that reaches the
    // handler, even one it does not know.
    callers.push_back(call.caller);
    if (call.command == "store_load") {
      call.reply.resolve(call.args["key"]);
      return true;
    }
    if (call.command == "api_request") {
      // The reply moves into the thread and settles there. That is not the main thread, so the
      // answer is posted instead of delivered. The lambda is mutable because resolve() changes the
      // reply.
      workers.emplace_back([reply = std::move(call.reply)]() mutable { reply.resolve({{"status", 200}}); });
      return true;
    }
    // False says that no such command exists, which gives the "nothing" case its not-found text.
    return false;
  });
  const std::string pos_page = app_page_address("/pos/index.html");

  auto loaded = app.call("pos", pos_page, "store_load", R"({"key": "k"})");
  // The handler answered on the thread that made the application, which counts as the main thread,
  // so the outcome is filled before call() returns.
  ASSERT_TRUE(loaded->settled);
  EXPECT_TRUE(loaded->ok);
  EXPECT_EQ(loaded->value, "k");
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_EQ(callers[0].window_label, "pos");
  EXPECT_EQ(callers[0].address, pos_page);

  struct Case {
    const char* label;
    const char* command;
    const char* args;
    Frame frame;
    std::string error;
  };
  const Case cases[] = {
      {"connection", "store_load", "{}", Frame::kTop, refusal::not_allowed("store_load")},
      {"pos", "nothing", "{}", Frame::kTop, refusal::unknown_command("nothing")},
      {"pos", "store_load", "[]", Frame::kTop, refusal::invalid_arguments("store_load", "not a JSON object")},
      {"pos", "store_load", "{}", Frame::kSubFrame, "no bridge in a sub-frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.command + " " + c.args);
    const std::size_t before = callers.size();
    auto outcome = app.call(c.label, pos_page, c.command, c.args, c.frame);
    ASSERT_TRUE(outcome->settled);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->error, c.error);
    // Only "nothing" gets as far as the handler and adds a caller. The other three cases are
    // refused before it: by the authority, for their arguments, or for lack of a bridge.
    EXPECT_EQ(callers.size(), before + (std::string(c.command) == "nothing" ? 1 : 0));
  }

  // An answer from a worker waits for the main thread.
  auto proxied = app.call("pos", pos_page, "api_request", "{}");
  // After the joins the answer has surely been posted, so the next check shows that it waits in
  // the queue, not that the worker was slow.
  for (auto& worker : workers) worker.join();
  EXPECT_FALSE(proxied->settled);
  EXPECT_EQ(app.run_posted(), 1u);
  ASSERT_TRUE(proxied->settled);
  EXPECT_EQ(proxied->value, base::json::Value({{"status", 200}}));
}

TEST(FakeApplication, WindowsRunTheirHooksAsTheShellDoes) {
  FakeApplication app;
  std::vector<std::string> seen;
  // The null start function makes run() skip this plugin; only its navigation hook takes part.
  app.add_plugin(Plugin{"boundary", nullptr, [&seen](WebView& view, const NavigationRequest& request) {
                          seen.push_back("plugin " + view.label() + " " + request.url);
                          return request.url.find("forbidden") == std::string::npos;
                        }});
  app.set_window_event_hook([&seen](Window& window, WindowEvent& event) {
    if (event.kind() == WindowEventKind::kCloseRequested && window.label() == "guarded") event.prevent_close();
    if (event.kind() == WindowEventKind::kDestroyed) seen.push_back("destroyed " + window.label());
  });
  char program[] = "tavrenhold";
  char* argv[] = {program};
  ASSERT_TRUE(app.run(1, argv));

  WindowOptions options;
  options.label = "workspace";
  options.web_view.url = "https://shop.example/dashboard";
  options.web_view.on_navigation = [&seen](WebView&, const NavigationRequest& request) {
    seen.push_back("view " + request.url);
    return request.url.find("blocked") == std::string::npos;
  };
  options.web_view.on_page_load = [&seen](Window&, PageLoadEvent event, const std::string& url) {
    // Only the started report is noted, which keeps the expected list to one line for each page
    // shown.
    if (event == PageLoadEvent::kStarted) seen.push_back("started " + url);
  };
  options.web_view.on_new_window = [](WebView&, const NewWindowRequest& request, NewWindowBuilder& builder) -> Window* {
    if (request.url.find("popup") == std::string::npos) return nullptr;
    WindowOptions popup;
    // The popup gets no hooks of its own, so the plugin alone decides about its navigation.
    popup.label = "document-1";
    auto built = builder.build(popup);
    return built ? *built : nullptr;
  };
  // Creating the window already loads its address, which accounts for the first three expected
  // entries: plugin, view, started.
  ASSERT_TRUE(app.create_window(options));
  FakeWindow* workspace = app.fake_window("workspace");
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(workspace->url(), "https://shop.example/dashboard");

  // The plugin stops this one, so the list has no view line for it. The next address passes the
  // plugin and is stopped by the view's hook, so it has both lines but no started line.
  EXPECT_FALSE(workspace->navigate("https://shop.example/forbidden"));
  EXPECT_FALSE(workspace->navigate("https://shop.example/blocked"));
  // The second argument marks the navigation as a redirect; the hooks run for it as for any other.
  EXPECT_TRUE(workspace->navigate("https://shop.example/dashboard/sales", true));
  EXPECT_EQ(workspace->url(), "https://shop.example/dashboard/sales");
  const std::vector<std::string> expected = {
      "plugin workspace https://shop.example/dashboard",    "view https://shop.example/dashboard",
      "started https://shop.example/dashboard",              "plugin workspace https://shop.example/forbidden",
      "plugin workspace https://shop.example/blocked",       "view https://shop.example/blocked",
      "plugin workspace https://shop.example/dashboard/sales", "view https://shop.example/dashboard/sales",
      "started https://shop.example/dashboard/sales"};
  EXPECT_EQ(seen, expected);

  Window* popup = workspace->open_from_page("https://shop.example/popup");
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(app.fake_window("document-1")->opener(), workspace);
  EXPECT_EQ(popup->web_view().url(), "https://shop.example/popup");
  // The hook returns null without building, so there is no window to clean up.
  EXPECT_EQ(workspace->open_from_page("https://elsewhere.example/"), nullptr);

  WindowOptions guarded;
  guarded.label = "guarded";
  ASSERT_TRUE(app.create_window(guarded));
  // The hook prevents this close, so the window stays. The later destroy() does not ask and
  // removes it.
  app.window("guarded")->request_close();
  EXPECT_NE(app.window("guarded"), nullptr);
  app.window("guarded")->destroy();
  EXPECT_EQ(app.window("guarded"), nullptr);
  EXPECT_EQ(seen.back(), "destroyed guarded");
  // Sorted by label, so the popup comes before the workspace that opened it.
  EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"document-1", "workspace"}));
}

TEST(FakeApplication, StartUpMenusDialogsAndExit) {
  FakeApplication failing;
  failing.add_plugin(Plugin{"devicekey", [](Application&) -> base::Result<void> {
                              return base::unexpected(std::string("no key store"));
                            },
                            nullptr});
  char program[] = "tavrenhold";
  char* argv[] = {program};
  auto refused = failing.run(1, argv);
  ASSERT_FALSE(refused);
  // run() puts the plugin's name before its error, so a failed start shows which plugin caused it.
  EXPECT_EQ(refused.error(), "plugin devicekey: no key store");

  FakeApplication app(options_with_authority());
  std::vector<MenuEvent> menu_events;
  std::vector<RunEvent> run_events;
  app.set_menu_event_hook([&](Application&, const MenuEvent& event) { menu_events.push_back(event); });
  app.set_run_event_hook([&](Application&, RunEvent event) { run_events.push_back(event); });
  ASSERT_TRUE(app.run(1, argv));

  Menu menu;
  menu.submenus.push_back(MenuEntry::submenu("View", {MenuEntry::item("zoom-in", "Zoom In", "CmdOrCtrl+=")}));
  ASSERT_TRUE(app.set_menu(menu));
  EXPECT_TRUE(app.activate_menu_item("zoom-in", "workspace"));
  // No item has this id, so the hook is not called and the count below stays at one.
  EXPECT_FALSE(app.activate_menu_item("zoom-out", "workspace"));
  ASSERT_EQ(menu_events.size(), 1u);
  EXPECT_EQ(menu_events[0].window_label, "workspace");
  // Alters the test's own menu only; the application stored a copy when it accepted the first one.
  menu.submenus[0].children[0].accelerator = "Nope+=";
  EXPECT_FALSE(app.set_menu(menu));

  std::vector<std::optional<std::size_t>> answers;
  app.show_message(MessageDialog{MessageKind::kQuestion, "", "Close?", {"Close", "Keep Open"}, "pos"},
                   [&answers](std::optional<std::size_t> chosen) { answers.push_back(chosen); });
  ASSERT_EQ(app.dialogs().size(), 1u);
  EXPECT_EQ(app.dialogs()[0].dialog.title, "Tavrenhold");
  // Button 1 is "Keep Open". The second answer, for button 0, does not reach the callback.
  app.answer_dialog(0, 1);
  app.answer_dialog(0, 0);  // answered once only
  EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{1}));

  ASSERT_TRUE(app.write_clipboard_text("https://shop.example/dashboard"));
  EXPECT_EQ(app.clipboard_text(), "https://shop.example/dashboard");

  app.exit(0);
  // Neither changes the status nor raises the events a second time, as the two checks below show.
  app.exit(3);
  EXPECT_EQ(app.exit_status(), 0);
  EXPECT_EQ(run_events, (std::vector<RunEvent>{RunEvent::kExitRequested, RunEvent::kExit}));
}

// Two types, because state is looked up by type: Prefs is there before the readers start, while
// Launch is added as they run.
struct Prefs {
  std::string language;
};
struct Launch {
  int generation = 0;
};

TEST(ManagedState, CreatedOnceAndLookedUpByTypeFromAnyThread) {
  FakeApplication app;
  EXPECT_EQ(app.state<Prefs>(), nullptr);
  Prefs& kept = app.manage(std::make_unique<Prefs>(Prefs{"ar"}));
  // The second object is dropped and the call returns the one already kept, so the language stays
  // "ar".
  Prefs& again = app.manage(std::make_unique<Prefs>(Prefs{"en"}));  // the first one stays
  EXPECT_EQ(&kept, &again);
  EXPECT_EQ(again.language, "ar");
  EXPECT_EQ(app.state<Launch>(), nullptr);

  std::vector<std::thread> readers;
  std::atomic<int> found{0};
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      for (int n = 0; n < 1000; ++n) {
        // Atomic, as all eight threads count into it. The Launch lookup below may give null or the
        // object, depending on timing, so its result is ignored.
        if (app.state<Prefs>() == &kept) ++found;
        (void)app.state<Launch>();
      }
    });
  }
  // Added while the readers may still be looking up, so manage() and state() have to work side by
  // side.
  app.manage(std::make_unique<Launch>());
  for (auto& reader : readers) reader.join();
  // 8 threads times 1000 rounds: not one lookup of Prefs may miss or give another object while
  // Launch is being added.
  EXPECT_EQ(found.load(), 8000);
  ASSERT_NE(app.state<Launch>(), nullptr);
}

}  // namespace
}  // namespace shell::testing
