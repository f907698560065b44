/*
 * Starts the assembled program on GTK, runs the GoogleTest tests from a task on its main thread,
 * and gives those tests helpers for driving web views and menus. The setup step publishes the
 * running application before it posts the tests, and the pointer is cleared once the application's
 * run ends. Page helpers evaluate JavaScript in a view and poll the answer, while menu helpers
 * walk the widget trees of GTK's top-level windows.
 */
#include "tests/app/program_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/runtime/runtime.h"
#include "config/assets/asset_set.h"
#include "shell/app_origin.h"
#include "shell/gtk/gtk_application.h"
#include "src/lib/startup/context.h"
#include "src/lib/startup/startup.h"
#include "tests/shell/support/test_app.h"

namespace app::program_test {
namespace {

// Borrowed: run_tests_in_program owns the application and clears this before destroying it.
shell::Application* running = nullptr;

// Dumping as JSON adds the quotes and escapes, so a quote inside the text cannot end the string
// literal it becomes in a script.
std::string quoted(const std::string& text) { return base::json::Value(text).dump(); }

// Depth-first, appending to `found` so one vector can gather from several windows. Menu items are
// tested before containers because a GtkMenuItem is a container too, and its submenu is not among
// its children.
void collect_items(GtkWidget* widget, const std::string& label, std::vector<GtkWidget*>& found) {
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (text && label == text) found.push_back(widget);
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) collect_items(submenu, label, found);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  // The list belongs to the caller and is freed below; the widgets in it do not.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child; child = child->next) collect_items(GTK_WIDGET(child->data), label, found);
  g_list_free(children);
}

}  // namespace

shell::Application* running_program() { return running; }

int run_tests_in_program(int argc, char** argv, const config::assets::AssetSet& assets) {
  auto context = build_context_on_thread(assets);
  if (!context) {
    std::fprintf(stderr, "no context: %s\n", context.error().c_str());
    return 1;
  }
  auto options = application_options(*context);
  if (!options) {
    std::fprintf(stderr, "no options: %s\n", options.error().c_str());
    return 1;
  }
  std::unique_ptr<shell::Application> application = shell::gtk::create_application(std::move(*options));
  // The runtime gets only a raw pointer, so this handle is held outside the lambda to outlive it.
  const auto main_thread = application->main_thread();
  // Stays 1 if the program ends before the posted task has run the tests.
  int status = 1;
  // The lambda bounds the runtime's life: it is gone on return, while the application still
  // exists.
  base::Result<int> ran = [&] {
    base::runtime::Runtime runtime({.main_thread = main_thread.get()});
    assemble(*application, runtime);
    application->set_setup([&runtime, &status](shell::Application& started) {
      auto done = setup_app(started, runtime);
      // A failed setup returns before the post, so no test runs.
      if (!done) return done;
      running = &started;
      // Posted, not called, so the setup step can return first. The task blocks until the last
      // test is done, then ends the main loop.
      started.main_thread()->post([&status, &started] {
        status = RUN_ALL_TESTS();
        started.exit(status);
      });
      return done;
    });
    return application->run(argc, argv);
  }();
  running = nullptr;
  if (!ran) {
    std::fprintf(stderr, "the program did not start: %s\n", ran.error().c_str());
    return 1;
  }
  return status;
}

// Compares the whole href, so `address` must be spelled as the engine reports it. A failed
// evaluation counts as not ready.
bool page_ready(shell::WebView& view, const std::string& address) {
  auto ready = shell::test::evaluate(
      view, "document.readyState === 'complete' && location.href === " + quoted(address));
  return ready && *ready == true;
}

bool page_of_origin_ready(shell::WebView& view, const std::string& origin) {
  auto ready = shell::test::evaluate(
      view, "document.readyState === 'complete' && location.origin === " + quoted(origin));
  return ready && *ready == true;
}

std::string shown_page(shell::WebView& view) {
  auto shown = shell::test::evaluate(view, "location.href + ' (' + document.readyState + ')'");
  return shown && shown->is_string() ? shown->get<std::string>() : "no answer";
}

shell::WebView& connected_workspace(const std::string& origin) {
  // Lasts for the whole process, so `origin` has no effect on the connection once this is set.
  static bool connected = false;
  if (!connected) {
    shell::Window* launcher = running->window(kLauncherLabel);
    EXPECT_NE(launcher, nullptr);
    shell::test::wait_until(
        [&] { return page_ready(launcher->web_view(), shell::app_page_address("/index.html")); });
    const auto answer = shell::test::settle(
        launcher->web_view(),
        "window.__TAVRENHOLD_SHELL__.core.invoke('connect', {address: " + quoted(origin) + "})");
    EXPECT_EQ(answer["ok"], true) << answer.dump();
  }
  shell::test::wait_until([] { return running->window(kWorkspaceLabel) != nullptr; });
  shell::Window* window = running->window(kWorkspaceLabel);
  if (!window) {
    ADD_FAILURE() << "no workspace window";
    // The function returns a reference, and without a window there is nothing to refer to.
    std::abort();
  }
  if (!connected) {
    // The workspace's own first page, before a test loads another: a load
    // started while the engine still brings up the business's web process
    // can be lost along with the first one, leaving the blank page shown.
    shell::test::wait_until([&] { return page_of_origin_ready(window->web_view(), origin); });
    connected = true;
  }
  return window->web_view();
}

void load_fresh(shell::WebView& view, const std::string& address) {
  static int loads = 0;
  // For example, /dashboard becomes /dashboard?load=1, and /dashboard?a=1 on the next call becomes
  // /dashboard?a=1&load=2.
  const std::string fresh =
      address + (address.find('?') == std::string::npos ? "?" : "&") + "load=" + std::to_string(++loads);
  view.load_url(fresh);
  if (!shell::test::wait_until([&] { return page_ready(view, fresh); })) {
    ADD_FAILURE() << "loading " << fresh << ", the view shows " << shown_page(view);
  }
}

std::size_t menu_items_labelled(const std::string& label) {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* node = toplevels; node; node = node->next) collect_items(GTK_WIDGET(node->data), label, found);
  g_list_free(toplevels);
  return found.size();
}

GtkWidget* toplevel_titled(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* node = toplevels; node && !found; node = node->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(node->data));
    // An untitled window gives a null title, which must not reach the string comparison.
    if (text && title == text && !GTK_IS_DIALOG(node->data)) found = GTK_WIDGET(node->data);
  }
  g_list_free(toplevels);
  return found;
}

// The assertions end only this function; the calling test goes on after a failure.
void click_menu_item(const std::string& title, const std::string& label) {
  GtkWidget* window = toplevel_titled(title);
  ASSERT_NE(window, nullptr) << title;
  std::vector<GtkWidget*> found;
  collect_items(window, label, found);
  ASSERT_EQ(found.size(), 1u) << label;
  // Activates the item directly, so its menu need not be open.
  gtk_menu_item_activate(GTK_MENU_ITEM(found[0]));
}

}  // namespace app::program_test
