// The application menu as the assembled program installs it, in GTK and
// WebKitGTK under the GUI runner: real key presses through the X server,
// real page calls from the launcher.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets/asset_set.h"
#include "shell/app_origin.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/startup/startup.h"
#include "tests/app/program_harness.h"
#include "tests/shell/support/test_app.h"

namespace app {
namespace {

using shell::test::evaluate;
using shell::test::settle;
using shell::test::wait_until;
using program_test::click_menu_item;
using program_test::menu_items_labelled;
using program_test::toplevel_titled;

// The program under test, while the tests run.
shell::Application* program() { return program_test::running_program(); }

void press_keys(const std::string& keys) {
  const std::string command = "xdotool key --clearmodifiers " + keys;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A toast shown before the page has committed would leave with the old document.
bool page_loaded(shell::WebView& view, const std::string& url) {
  auto loaded = evaluate(view, "document.readyState === 'complete' && location.href === " +
                                   base::json::Value(url).dump());
  return loaded && *loaded == true;
}

shell::WebView& launcher_page() {
  shell::Window* window = program()->window(kLauncherLabel);
  if (!window) {
    ADD_FAILURE() << "no launcher window";
    std::abort();
  }
  shell::WebView& view = window->web_view();
  wait_until([&view] {
    auto ready = evaluate(view, "document.readyState === 'complete' && typeof window.__TAVRENHOLD_SHELL__ === 'object'"
                                " && document.documentElement.lang !== ''");
    return ready && *ready == true;
  });
  return view;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path preferences_file() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  return std::filesystem::path(config_home ? config_home : "") / "com.tavrenhold.desktop" / "preferences.json";
}

TEST(MenuEngine, StartUpInstallsTheMenuOnTheLauncher) {
  launcher_page();
  EXPECT_GE(menu_items_labelled("Dashboard Home"), 1u);
  EXPECT_GE(menu_items_labelled("Connection Settings…"), 1u);
  EXPECT_GE(menu_items_labelled("Check for Updates…"), 1u);
}

TEST(MenuEngine, CtrlEqualsZoomsADashboardWindowAndTheZoomIsSaved) {
  shell::WindowOptions options;
  options.label = std::string(kWorkspaceLabel);
  options.title = "Menu zoom";
  options.web_view.url = shell::app_page_address("/index.html");
  auto made = program()->create_window(options);
  ASSERT_TRUE(made) << made.error();
  shell::Window& workspace = **made;
  {
    SCOPED_TRACE("the window maps and its page has loaded");
    wait_until([&] { return workspace.outer_size().has_value(); });
    wait_until([&] { return page_loaded(workspace.web_view(), options.web_view.url); });
  }
  // A window opened after start-up carries the current menu too.
  EXPECT_GE(menu_items_labelled("Zoom In"), 2u);

  struct Step {
    const char* keys;
    double zoom;
  };
  const Step steps[] = {{"ctrl+equal", 1.1}, {"ctrl+equal", 1.25}, {"ctrl+minus", 1.1}, {"ctrl+0", 1.0},
                        {"ctrl+minus", 0.9}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.keys);
    workspace.focus();
    wait_until([&] { return workspace.is_focused(); });
    press_keys(step.keys);
    wait_until([&] { return workspace.web_view().zoom() == step.zoom; });
    EXPECT_EQ(program()->state<prefs::Store>()->snapshot().zoom, step.zoom);
    // The page shows the new zoom as a percentage.
    const std::string percent = std::to_string(static_cast<int>(step.zoom * 100 + 0.5)) + "%";
    wait_until([&] {
      auto shown = evaluate(workspace.web_view(),
                            "(document.getElementById('tavrenhold-desktop-toast') || {}).textContent || ''");
      return shown && *shown == percent;
    });
  }
  EXPECT_NE(read_file(preferences_file()).find("\"zoom\": 0.9,"), std::string::npos) << read_file(preferences_file());
  // The launcher is not zoomed.
  shell::Window* launcher = program()->window(kLauncherLabel);
  EXPECT_EQ(launcher->web_view().zoom(), 1.0);

  // F11 toggles full screen on the focused dashboard window.
  SCOPED_TRACE("F11");
  press_keys("F11");
  wait_until([&] { return workspace.is_full_screen(); });
  press_keys("F11");
  wait_until([&] { return !workspace.is_full_screen(); });

  // Ctrl+Shift+H with nothing connected brings the launcher back.
  SCOPED_TRACE("ctrl+shift+h");
  launcher->hide();
  wait_until([&] { return !launcher->is_visible(); });
  workspace.focus();
  wait_until([&] { return workspace.is_focused(); });
  press_keys("ctrl+shift+h");
  wait_until([&] { return launcher->is_visible(); });

  workspace.destroy();
  wait_until([] { return program()->window(kWorkspaceLabel) == nullptr; });
}

std::string field_state(shell::WebView& view) {
  auto state = evaluate(view,
                        "(() => { const f = document.getElementById('address');"
                        " return f.value + '|' + f.selectionStart + '-' + f.selectionEnd; })()");
  return state && state->is_string() ? state->get<std::string>() : "<no answer>";
}

TEST(MenuEngine, TheEditItemsEditThePageOfTheirWindow) {
  shell::WebView& view = launcher_page();
  shell::Window& launcher = view.window();
  launcher.show();
  launcher.focus();
  wait_until([&] { return launcher.is_focused(); });
  ASSERT_TRUE(evaluate(view, "(() => { const f = document.getElementById('address'); f.focus();"
                             " f.value = 'shop.example.test'; f.setSelectionRange(4, 4); return null; })()"));
  const std::string title = launcher.title();

  struct Step {
    const char* item;
    const char* state;
  };
  const Step steps[] = {
      {"Select All", "shop.example.test|0-17"},
      {"Cut", "|0-0"},
      {"Paste", "shop.example.test|17-17"},
      {"Undo", "|0-0"},
      {"Redo", "shop.example.test|17-17"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.item);
    click_menu_item(title, step.item);
    wait_until([&] { return field_state(view) == step.state; }, std::chrono::seconds(10));
    EXPECT_EQ(field_state(view), step.state);
  }
  click_menu_item(title, "Select All");
  click_menu_item(title, "Copy");
  std::optional<std::string> copied;
  wait_until([&] {
    program()->read_clipboard_text([&copied](std::optional<std::string> text) { copied = std::move(text); });
    shell::test::spin_for(std::chrono::milliseconds(50));
    return copied == "shop.example.test";
  });
  ASSERT_TRUE(evaluate(view, "document.getElementById('address').value = ''; null"));
}

TEST(MenuEngine, CtrlPOpensTheEnginesPrintDialogForTheDashboardWindow) {
  shell::WindowOptions options;
  options.label = std::string(kWorkspaceLabel);
  options.title = "Menu print";
  options.web_view.url = shell::app_page_address("/index.html");
  auto made = program()->create_window(options);
  ASSERT_TRUE(made) << made.error();
  shell::Window& workspace = **made;
  wait_until([&] { return workspace.outer_size().has_value(); });
  wait_until([&] { return page_loaded(workspace.web_view(), options.web_view.url); });
  workspace.focus();
  wait_until([&] { return workspace.is_focused(); });

  // The engine runs its dialog modally: a timer inside that loop finds it and cancels it.
  struct Seen {
    bool dialog = false;
    GtkWindow* parent = nullptr;
  } seen;
  const guint watcher = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* out = static_cast<Seen*>(data);
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* node = toplevels; node; node = node->next) {
          const bool print_dialog = std::string_view(G_OBJECT_TYPE_NAME(node->data)) == "GtkPrintUnixDialog";
          if (!print_dialog || !gtk_widget_get_mapped(GTK_WIDGET(node->data))) continue;
          out->dialog = true;
          out->parent = gtk_window_get_transient_for(GTK_WINDOW(node->data));
          gtk_dialog_response(GTK_DIALOG(node->data), GTK_RESPONSE_CANCEL);
        }
        g_list_free(toplevels);
        return G_SOURCE_CONTINUE;
      },
      &seen);
  press_keys("ctrl+p");
  wait_until([&] { return seen.dialog; });
  g_source_remove(watcher);
  EXPECT_EQ(seen.parent, GTK_WINDOW(toplevel_titled("Menu print")));

  workspace.destroy();
  wait_until([] { return program()->window(kWorkspaceLabel) == nullptr; });
}

// Widgets inside `widget` (the submenus of its items included) whose direction
// is not `direction`.
std::size_t widgets_not_in(GtkWidget* widget, GtkTextDirection direction) {
  std::size_t wrong = gtk_widget_get_direction(widget) == direction ? 0 : 1;
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      wrong += widgets_not_in(submenu, direction);
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    struct Count {
      GtkTextDirection direction;
      std::size_t wrong;
    } count{direction, 0};
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) {
          auto* c = static_cast<Count*>(data);
          c->wrong += widgets_not_in(child, c->direction);
        },
        &count);
    wrong += count.wrong;
  }
  return wrong;
}

void collect_menu_bars(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  if (GTK_IS_MENU_BAR(widget)) {
    found.push_back(widget);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child; child = child->next) collect_menu_bars(GTK_WIDGET(child->data), found);
  g_list_free(children);
}

// Every menu bar of the open windows, and every widget in it, laid out in `direction`.
void expect_menu_bars_in(GtkTextDirection direction) {
  std::vector<GtkWidget*> bars;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* node = toplevels; node; node = node->next) collect_menu_bars(GTK_WIDGET(node->data), bars);
  g_list_free(toplevels);
  ASSERT_FALSE(bars.empty());
  for (GtkWidget* bar : bars) EXPECT_EQ(widgets_not_in(bar, direction), 0u);
}

GtkWidget* dialog_titled(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* node = toplevels; node && !found; node = node->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(node->data));
    if (text && title == text && GTK_IS_DIALOG(node->data)) found = GTK_WIDGET(node->data);
  }
  g_list_free(toplevels);
  return found;
}

// A message dialog shown now is laid out in `direction`, its text and buttons too.
void expect_dialogs_in(GtkTextDirection direction) {
  const std::string title = "Direction " + std::to_string(static_cast<int>(direction));
  program()->show_message(shell::MessageDialog{shell::MessageKind::kInfo, title, "نص", {"حسنًا", "Later"}, ""},
                          nullptr);
  GtkWidget* dialog = nullptr;
  wait_until([&] { return (dialog = dialog_titled(title)) != nullptr; });
  EXPECT_EQ(widgets_not_in(dialog, direction), 0u) << title;
  gtk_dialog_response(GTK_DIALOG(dialog), 0);
  wait_until([&] { return dialog_titled(title) == nullptr; });
}

TEST(MenuEngine, TheLaunchersLanguageButtonRebuildsTheMenuInArabic) {
  shell::WebView& view = launcher_page();
  const auto before = evaluate(view, "document.documentElement.lang");
  ASSERT_TRUE(before);
  ASSERT_EQ(*before, "en");
  // The page's own button, as a person would press it.
  ASSERT_TRUE(evaluate(view, "document.getElementById('language').click(); null"));
  wait_until([] { return menu_items_labelled("الرئيسية") >= 1; });
  EXPECT_EQ(menu_items_labelled("Dashboard Home"), 0u);
  expect_menu_bars_in(GTK_TEXT_DIR_RTL);
  expect_dialogs_in(GTK_TEXT_DIR_RTL);
  EXPECT_GE(menu_items_labelled("تحرير"), 1u);
  EXPECT_GE(menu_items_labelled("البحث عن تحديثات…"), 1u);
  EXPECT_EQ(program()->state<prefs::Store>()->snapshot().language, "ar");
  EXPECT_NE(read_file(preferences_file()).find("\"language\": \"ar\""), std::string::npos);

  // Pressed again: back to English.
  ASSERT_TRUE(evaluate(view, "document.getElementById('language').click(); null"));
  wait_until([] { return menu_items_labelled("Dashboard Home") >= 1; });
  EXPECT_EQ(menu_items_labelled("الرئيسية"), 0u);
  expect_menu_bars_in(GTK_TEXT_DIR_LTR);
  expect_dialogs_in(GTK_TEXT_DIR_LTR);
}

int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return program_test::run_tests_in_program(argc, argv);
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) { return app::run_tests(argc, argv); }
