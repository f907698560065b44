// Windows, the menu, dialogs, the clipboard and kept window places, in the
// real toolkit under the GUI runner's window manager.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/app_origin.h"
#include "tests/shell/support/test_app.h"
#include "tests/shell/support/widgets.h"

namespace shell::test {
namespace {

// Real keyboard input through the X server, to the window that has the focus.
void press_keys(const std::string& keys) {
  // The string passes through a shell, which splits `keys` into separate arguments. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  const std::string command = "xdotool key --clearmodifiers " + keys;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Opens a window on a plain page. The label, visibility and address replace whatever `options`
// held; a missing title becomes "Window <label>", the text by which tests later look up the native
// window with toplevel_titled.
Window& open_visible(const std::string& label, WindowOptions options = {}) {
  assets().html("/plain.html", "<!doctype html><title>plain</title><input id=field>");
  options.label = label;
  options.visible = true;
  if (options.title.empty()) options.title = "Window " + label;
  options.web_view.url = app_page_address("/plain.html");
  Window& window = open_window(std::move(options));
  // A finished page load does not mean that the outer size is known yet, so this waits for it
  // separately.
  wait_until([&] { return window.outer_size().has_value(); });
  return window;
}

// Focus is granted by the window manager some time after the request, so keys sent without this
// wait could reach another window.
void focus_and_wait(Window& window) {
  window.focus();
  wait_until([&] { return window.is_focused(); });
}

TEST(Windows, OpenWithTheirOptionsAndAnswerQueries) {
  WindowOptions options;
  options.inner_size = {640, 480};
  options.min_inner_size = Size{400, 300};
  options.position = Position{120, 90};
  options.title = "Placed – é";
  options.web_view.zoom = 1.25;
  Window& window = open_visible("placed", options);
  EXPECT_EQ(window.web_view().zoom(), 1.25);
  window.web_view().set_zoom(1.5);
  EXPECT_EQ(window.web_view().zoom(), 1.5);
  window.web_view().set_zoom(-1);  // refused: not a zoom factor
  EXPECT_EQ(window.web_view().zoom(), 1.5);

  EXPECT_EQ(window.title(), "Placed – é");
  EXPECT_TRUE(window.is_visible());
  EXPECT_EQ(window.inner_size(), (Size{640, 480}));
  ASSERT_TRUE(window.position());
  EXPECT_EQ(*window.position(), (Position{120, 90}));
  const auto outer = window.outer_size();
  ASSERT_TRUE(outer);
  // The window manager's frame may add to the outer size, so 640 by 480 is only its lower bound.
  EXPECT_GE(outer->width, 640);
  EXPECT_GE(outer->height, 480);
  const auto area = window.monitor_work_area();
  ASSERT_TRUE(area);
  // The expected screen is 1920 by 1080; the height may be less because a work area leaves out
  // space reserved by panels.
  EXPECT_EQ(area->width, 1920);
  EXPECT_LE(area->height, 1080);
  EXPECT_EQ(window.scale_factor(), 1.0);
  EXPECT_EQ(app().window("placed"), &window);
  const auto labels = app().window_labels();
  EXPECT_NE(std::find(labels.begin(), labels.end(), "placed"), labels.end());

  // The minimum size holds against a smaller request.
  gtk_window_resize(GTK_WINDOW(toplevel_titled("Placed – é")), 10, 10);
  // The resize takes effect later, so this waits for any change first. The request for 10 by 10
  // must then end at the minimum, 400 by 300.
  wait_until([&] { return window.inner_size() != Size{640, 480}; });
  EXPECT_EQ(window.inner_size(), (Size{400, 300}));
  window.set_title("Renamed");
  EXPECT_EQ(window.title(), "Renamed");
  // A second window with the same label is refused.
  WindowOptions twin;
  twin.label = "placed";
  EXPECT_FALSE(app().create_window(twin));
  WindowOptions unlabelled;
  // Options in which no label was set are refused as well.
  EXPECT_FALSE(app().create_window(unlabelled));

  window.hide();
  wait_until([&] { return !window.is_visible(); });
  window.show();
  wait_until([&] { return window.is_visible(); });
}

TEST(Windows, FocusMaximiseMinimiseAndFullScreen) {
  std::vector<std::string> focus_events;
  // Each event is kept as a sign and a label, so moving the focus from first to second leaves
  // "-first" and "+second".
  on_window_event([&focus_events](Window& window, WindowEvent& event) {
    if (event.kind() == WindowEventKind::kFocused) focus_events.push_back("+" + window.label());
    if (event.kind() == WindowEventKind::kUnfocused) focus_events.push_back("-" + window.label());
  });
  Window& first = open_visible("first");
  Window& second = open_visible("second");
  focus_and_wait(first);
  focus_and_wait(second);
  EXPECT_FALSE(first.is_focused());
  // Looks for both entries anywhere in the list, since the order of the two events is not part of
  // the check and opening the windows may have added others.
  wait_until([&] {
    return std::find(focus_events.begin(), focus_events.end(), "-first") != focus_events.end() &&
           std::find(focus_events.begin(), focus_events.end(), "+second") != focus_events.end();
  });

  // The window manager carries out these changes, so each one is polled for. Each state is also
  // undone before the next, so that no step starts from a mixture of two.
  second.maximize();
  wait_until([&] { return second.is_maximized(); });
  second.unmaximize();
  wait_until([&] { return !second.is_maximized(); });
  second.set_full_screen(true);
  wait_until([&] { return second.is_full_screen(); });
  second.set_full_screen(false);
  wait_until([&] { return !second.is_full_screen(); });
  second.minimize();
  wait_until([&] { return second.is_minimized(); });
  second.unminimize();
  wait_until([&] { return !second.is_minimized(); });

  // Attention is asked of a window without the focus and ends when it gets it.
  GtkWindow* native = GTK_WINDOW(toplevel_titled("Window first"));
  ASSERT_NE(native, nullptr);
  focus_and_wait(second);
  wait_until([&] { return !first.is_focused(); });
  first.request_user_attention();
  // Read without a wait: the hint must be set by the time the request returns.
  EXPECT_TRUE(gtk_window_get_urgency_hint(native));
  focus_and_wait(first);
  EXPECT_FALSE(gtk_window_get_urgency_hint(native));
}

TEST(Windows, ACloseRequestCanBeRefusedAndDestroyingIsReported) {
  int requests = 0;
  bool keep_open = true;
  std::vector<std::string> destroyed;
  // Counts close requests for this window only and refuses them while `keep_open` holds. Destroyed
  // windows are recorded whatever their label, so the size check at the end would also catch a
  // stray one.
  on_window_event([&](Window& window, WindowEvent& event) {
    if (event.kind() == WindowEventKind::kCloseRequested && window.label() == "guarded") {
      ++requests;
      if (keep_open) event.prevent_close();
    }
    if (event.kind() == WindowEventKind::kDestroyed) destroyed.push_back(window.label());
  });
  Window& window = open_visible("guarded");
  focus_and_wait(window);
  // The window manager's close, as the title bar button does it.
  press_keys("alt+F4");
  wait_until([&] { return requests == 1; });
  // Gives a close that wrongly went ahead time to take effect before the window is looked up.
  spin_for(200ms);
  EXPECT_NE(app().window("guarded"), nullptr);
  window.request_close();
  // No wait here: request_close runs the hook before it returns, which makes this the second
  // request after the one from the keyboard.
  EXPECT_EQ(requests, 2);
  EXPECT_NE(app().window("guarded"), nullptr);

  keep_open = false;
  window.request_close();
  EXPECT_EQ(requests, 3);
  // An accepted request removes the window within the same call, so the third request is followed
  // at once by the lookup and the destroyed event.
  EXPECT_EQ(app().window("guarded"), nullptr);
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0], "guarded");
}

// Builds the menu these tests share; `zoom_label` tells one build from the next. The order
// matters: the test of refused menus reaches zoom-in as submenus[1].children[0], and the repaint
// test relies on About being the first item of App.
Menu test_menu(const std::string& zoom_label) {
  Menu menu;
  menu.submenus.push_back(MenuEntry::submenu(
      "App", {MenuEntry::about_item("About", {"Tavrenhold", "0.3.0"}), MenuEntry::separator(),
              MenuEntry::check("open-at-login", "Open at Login", true),
              MenuEntry::predefined_item(PredefinedItem::kQuit, "Quit")}));
  menu.submenus.push_back(MenuEntry::submenu(
      "View", {MenuEntry::item("zoom-in", zoom_label, "CmdOrCtrl+="), MenuEntry::item("back", "Back", "Alt+Left"),
               MenuEntry::item("full-screen", "Full Screen", "F11")}));
  menu.submenus.push_back(MenuEntry::submenu(
      "Window", {MenuEntry::predefined_item(PredefinedItem::kMinimize, "Minimize"),
                 MenuEntry::predefined_item(PredefinedItem::kCloseWindow, "Close Window")}));
  return menu;
}

// Searches depth first for an item with exactly this label, and returns null if there is none. It
// serves for a whole window as well as for a single menu.
GtkWidget* find_menu_item(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (text && label == text) return widget;
    // A submenu is attached to its item and is not among the item's container children, so it has
    // to be followed explicitly.
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) return find_menu_item(submenu, label);
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next) {
      found = find_menu_item(GTK_WIDGET(child->data), label);
    }
    // Frees the list only; the widgets stay with their container.
    g_list_free(children);
    return found;
  }
  return nullptr;
}

TEST(Menu, AcceleratorsActivateItemsInEveryWindowAndRebuildsReplaceTheMenu) {
  std::vector<MenuEvent> events;
  on_menu_event([&events](const MenuEvent& event) { events.push_back(event); });
  // Opened before the menu is set, so that set_menu has to add the menu to an existing window.
  Window& before = open_visible("menu-before");
  ASSERT_TRUE(app().set_menu(test_menu("Zoom In")));
  Window& after = open_visible("menu-after");  // opened later: gets the current menu

  struct Case {
    Window* window;
    const char* keys;
    const char* id;
  };
  // The same key is tried in both windows, so an accelerator bound to only one of them, or an
  // event naming the wrong window, would show.
  const Case cases[] = {
      {&before, "ctrl+equal", "zoom-in"},
      {&after, "ctrl+equal", "zoom-in"},
      {&after, "alt+Left", "back"},
      {&after, "F11", "full-screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window->label() + " " + c.keys);
    // Drops what earlier cases recorded, so that exactly one event must come from this key press.
    events.clear();
    focus_and_wait(*c.window);
    press_keys(c.keys);
    wait_until([&] { return !events.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, c.id);
    EXPECT_EQ(events[0].window_label, c.window->label());
  }

  // The check item reports its id; the menu shows the state it was built with.
  GtkWidget* check = find_menu_item(toplevel_titled("Window menu-after"), "Open at Login");
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(check)));
  events.clear();
  // Activation calls the handler directly, so the event is there without driving the loop.
  gtk_menu_item_activate(GTK_MENU_ITEM(check));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "open-at-login");

  // The predefined items act by themselves on the window whose menu was used.
  GtkWidget* menu_window = toplevel_titled("Window menu-after");
  gtk_menu_item_activate(GTK_MENU_ITEM(find_menu_item(menu_window, "About")));
  GtkWidget* about = nullptr;
  wait_until([&] { return (about = toplevel_titled("About Tavrenhold")) != nullptr; });
  const char* body = nullptr;
  // g_object_get returns a new copy of a string property, which is why it is freed below.
  g_object_get(about, "text", &body, nullptr);
  EXPECT_STREQ(body, "Name: Tavrenhold\nVersion: 0.3.0\n");
  g_free(const_cast<char*>(body));
  gtk_dialog_response(GTK_DIALOG(about), 0);
  gtk_menu_item_activate(GTK_MENU_ITEM(find_menu_item(menu_window, "Minimize")));
  wait_until([&] { return after.is_minimized(); });
  // Brings the window back after the check that Minimize acted on the window whose menu held the
  // item.
  after.unminimize();
  bool close_asked = false;
  on_window_event([&close_asked](Window& window, WindowEvent& event) {
    if (event.kind() == WindowEventKind::kCloseRequested && window.label() == "menu-before") {
      close_asked = true;
      // Refusing the close keeps the window, which shows that the menu item asks first and does
      // not destroy the window outright.
      event.prevent_close();
    }
  });
  gtk_menu_item_activate(GTK_MENU_ITEM(find_menu_item(toplevel_titled("Window menu-before"), "Close Window")));
  EXPECT_TRUE(close_asked);
  EXPECT_NE(app().window("menu-before"), nullptr);

  // A rebuild replaces the whole menu; a bad one changes nothing.
  ASSERT_TRUE(app().set_menu(test_menu("Bigger")));
  // The old label must be gone: finding only the new one would not rule out a menu added beside
  // the old.
  EXPECT_EQ(find_menu_item(toplevel_titled("Window menu-after"), "Zoom In"), nullptr);
  EXPECT_NE(find_menu_item(toplevel_titled("Window menu-after"), "Bigger"), nullptr);
  Menu broken = test_menu("Broken");
  // Spoils just the zoom-in item of View, with a key name that does not exist; the error must then
  // name that item's id.
  broken.submenus[1].children[0].accelerator = "CmdOrCtrl+Nowhere";
  const auto refused = app().set_menu(broken);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("zoom-in"), std::string::npos) << refused.error();
  EXPECT_NE(find_menu_item(toplevel_titled("Window menu-after"), "Bigger"), nullptr);
  // The application outlives this test and gives its current menu to windows opened later, so the
  // menu is emptied again.
  ASSERT_TRUE(app().set_menu(Menu{}));
}

// Whether every fourth dot of `box` on the screen shows the page's red.
bool screen_shows_red(const GdkRectangle& box) {
  // Captures from the root window, so the pixels are what the screen shows, including anything
  // that lies over the page.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), box.x, box.y, box.width, box.height);
  if (shot == nullptr) return false;
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  bool red = true;
  // Every fourth column and row is enough: a box 700 wide is sampled at x = 0, 4, ... 696, which
  // is 175 dots a row. The first dot that is not red ends both loops.
  for (int y = 0; y < box.height && red; y += 4) {
    for (int x = 0; x < box.width && red; x += 4) {
      // Rows may be padded, so the row offset must come from the stride and not from width times
      // channels.
      const guchar* dot = pixels + y * stride + x * channels;
      // The page's #c83232 is 200, 50, 50 and passes; the margins allow for small differences in
      // colour. White fails on green and blue.
      red = dot[0] > 180 && dot[1] < 90 && dot[2] < 90;
    }
  }
  g_object_unref(shot);
  return red;
}

// Under a window manager with no compositor, what a closed menu uncovered
// shows the page again, not the window's background.
TEST(Menu, WhatAClosedMenuUncoveredShowsThePageAgain) {
  // The colour comes from a stylesheet of its own because the test policy allows styles from the
  // page's origin only, which shuts out inline ones.
  assets().put("/red.css", "text/css", "html{background:#c83232}");
  assets().html("/red.html", "<!doctype html><title>red</title><link rel=stylesheet href=red.css>");
  WindowOptions options;
  options.label = "menu-repaint";
  options.title = "Window menu-repaint";
  options.visible = true;
  options.inner_size = {700, 500};
  options.web_view.url = app_page_address("/red.html");
  // Calls open_window directly, since open_visible would replace the address with the plain page.
  Window& window = open_window(std::move(options));
  ASSERT_TRUE(app().set_menu(test_menu("Zoom In")));
  focus_and_wait(window);
  GtkWidget* toplevel = toplevel_titled("Window menu-repaint");
  // The type is looked up by name, which works once a web view exists, as it does after
  // open_window.
  GtkWidget* view = child_of_type(toplevel, g_type_from_name("WebKitWebView"));
  ASSERT_NE(view, nullptr);
  // Loaded is not yet painted, so the pixels themselves are polled before any menu opens.
  ASSERT_TRUE(wait_until([&] { return screen_shows_red(screen_box(view)); })) << "the page never showed";

  for (const char* key : {"Escape", "Return"}) {  // closed, or closed by choosing its item
    SCOPED_TRACE(key);
    // Escape is tried on View and Return on App, where the first item opens the about box. Making
    // a std::string compares the text and not the pointers.
    GtkWidget* item = find_menu_item(toplevel, key == std::string("Escape") ? "View" : "App");
    ASSERT_NE(item, nullptr);
    const GdkRectangle at = screen_box(item);
    // Aims 8 pixels inside the left edge at half the height: an item at 210,100 that is 26 high is
    // clicked at 218,113.
    const std::string click = "xdotool mousemove " + std::to_string(at.x + 8) + " " + std::to_string(at.y + at.height / 2) +
                              " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(menu); }));
    // Measured while the menu is mapped, because the same area is examined again after it has
    // closed.
    const GdkRectangle shown = screen_box(menu);
    const GdkRectangle page = screen_box(view);
    // Only the part of the menu that lies over the page can turn red again; any part over the menu
    // bar or outside the window is left out.
    GdkRectangle uncovered;
    ASSERT_TRUE(gdk_rectangle_intersect(&shown, &page, &uncovered));
    // Proves that the menu was really painted there. Without this, the check after closing could
    // pass on pixels that never changed.
    ASSERT_TRUE(wait_until([&] { return !screen_shows_red(uncovered); })) << "the menu never showed";
    // Return chooses the first item of App, the about box; Escape only closes.
    if (key == std::string("Return")) press_keys("Down");
    press_keys(key);
    ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_mapped(menu); }));
    // An EXPECT, not an ASSERT, so that the about box is still answered below when this fails.
    EXPECT_TRUE(wait_until([&] { return screen_shows_red(uncovered); }, 10s)) << "the menu left its place unpainted";
    if (GtkWidget* about = toplevel_titled("About Tavrenhold")) gtk_dialog_response(GTK_DIALOG(about), 0);
  }
  ASSERT_TRUE(app().set_menu(Menu{}));
  window.destroy();
}

TEST(Dialogs, AnswerThroughTheirCallbackWithoutBlocking) {
  Window& window = open_visible("dialog-parent");
  std::vector<std::optional<std::size_t>> answers;
  app().show_message(MessageDialog{MessageKind::kQuestion, "", "Close anyway?", {"Close", "Keep Open"}, "dialog-parent"},
                     [&answers](std::optional<std::size_t> chosen) { answers.push_back(chosen); });
  // The default title is the product name; the main loop keeps running.
  GtkWidget* dialog = nullptr;
  wait_until([&] { return (dialog = toplevel_titled("Tavrenhold")) != nullptr && gtk_widget_get_mapped(dialog); });
  // show_message has returned and the dialog is on the screen, yet no answer has come: the call
  // did not block.
  EXPECT_TRUE(answers.empty());
  // Escape goes to the active window, so the dialog must be active before the key is sent.
  wait_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); });
  press_keys("Escape");
  wait_until([&] { return answers.size() == 1; });
  // Dismissing gives no index, which sets it apart from choosing the first button, index 0.
  EXPECT_EQ(answers[0], std::nullopt);

  app().show_message(MessageDialog{MessageKind::kWarning, "Pick", "Which?", {"A", "B", "C"}, ""},
                     [&answers](std::optional<std::size_t> chosen) { answers.push_back(chosen); });
  wait_until([&] { return (dialog = toplevel_titled("Pick")) != nullptr; });
  // The response number is the button's index, so 2 chooses "C". The callback runs within this
  // call, hence no wait.
  gtk_dialog_response(GTK_DIALOG(dialog), 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], 2u);

  // A dialog whose window closes is answered as dismissed, once.
  app().show_message(MessageDialog{MessageKind::kInfo, "Orphan", "…", {}, "dialog-parent"},
                     [&answers](std::optional<std::size_t> chosen) { answers.push_back(chosen); });
  wait_until([&] { return toplevel_titled("Orphan") != nullptr; });
  window.destroy();
  wait_until([&] { return answers.size() == 3; });
  EXPECT_EQ(answers[2], std::nullopt);
  // Leaves time for a second answer to the same dialog, which would make the count 4.
  spin_for(200ms);
  EXPECT_EQ(answers.size(), 3u);
}

TEST(Clipboard, TextGoesInAndComesBack) {
  open_visible("clipboard-w");
  ASSERT_TRUE(app().write_clipboard_text("https://example.test/ar/dashboard?x=1#é"));
  // The outer optional tells whether the callback has run, the inner one whether there was text,
  // so an empty clipboard would still end the wait.
  std::optional<std::optional<std::string>> read;
  app().read_clipboard_text([&read](std::optional<std::string> text) { read = std::move(text); });
  wait_until([&] { return read.has_value(); });
  EXPECT_EQ(*read, "https://example.test/ar/dashboard?x=1#é");
  // The byte 0xff cannot occur in UTF-8, so this text must be refused.
  EXPECT_FALSE(app().write_clipboard_text("bad \xff bytes"));
}

// A file that cannot be opened reads as an empty string, so callers see a failed search and not an
// error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowState, ChosenWindowsKeepTheirPlaceAndSize) {
  const std::filesystem::path file = app().options().config_directory / ".window-state.json";
  // Removes what an earlier run may have left, so that the text read below was written by this
  // test.
  std::filesystem::remove(file);
  WindowOptions first;
  first.inner_size = {700, 500};
  first.position = Position{210, 160};
  Window& kept = open_visible("kept", first);
  // Waits for the window manager to place the window, because the place it has when destroyed is
  // the one to be kept.
  wait_until([&] { return kept.position() == Position{210, 160}; });
  kept.destroy();
  wait_until([] { return app().window("kept") == nullptr; });
  const std::string saved = read_text(file);
  // The quotes belong to the search: they match the whole label, which "not-kept" would not.
  EXPECT_NE(saved.find("\"kept\""), std::string::npos) << saved;

  WindowOptions second;  // the saved place wins over the defaults
  second.inner_size = {300, 300};
  Window& again = open_visible("kept", second);
  // The same label brings back 700 by 500 in place of the 300 by 300 asked for, and the position
  // although none was given.
  EXPECT_EQ(again.inner_size(), (Size{700, 500}));
  wait_until([&] { return again.position() == Position{210, 160}; });

  // A window that is not chosen keeps nothing.
  Window& other = open_visible("not-kept", first);
  other.destroy();
  wait_until([] { return app().window("not-kept") == nullptr; });
  EXPECT_EQ(read_text(file).find("not-kept"), std::string::npos);
}

}  // namespace
}  // namespace shell::test
