// The lists that a page's selects open, in the real engine under the GUI
// runner: opened by a real click, read from the screen, driven by real keys.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/app_origin.h"
#include "tests/shell/support/test_app.h"
#include "tests/shell/support/widgets.h"

namespace shell::test {
namespace {

constexpr const char* kListsPage = R"(<!doctype html><html dir=rtl lang=ar><meta charset=utf-8><title>lists</title>
<link rel=stylesheet href=lists.css>
<select id=rtl>
  <option value=cash>نقدي</option>
  <option value=card selected>بطاقة</option>
  <optgroup label="أخرى"><option value=transfer>تحويل</option><option value=gift disabled>قسيمة</option></optgroup>
  <option value=paper>&#x2066;80 mm&#x2069;</option>
</select>
<select id=ltr dir=ltr>
  <option value=cash>Cash</option>
  <option value=card>Card</option>
  <optgroup label="Other"><option value=transfer>Transfer</option><option value=gift disabled>Gift card</option></optgroup>
  <option value=paper>80 mm</option>
</select>
<select id=wide></select>
<script src=lists.js></script>)";

constexpr const char* kListsStyle =
    "body{margin:0;font:16px sans-serif} select{position:absolute;top:60px;width:200px;height:32px;font-size:16px}"
    " #rtl{right:60px} #ltr{left:60px} #wide{right:360px;width:120px}";

constexpr const char* kListsScript =
    "window.changes = [];"
    "for (const select of document.querySelectorAll('select'))"
    "  select.addEventListener('change', () => changes.push(select.id + '=' + select.value));"
    // A long list whose widest label comes last: rows are measured a few at a time.
    "const wide = document.getElementById('wide');"
    "for (let n = 1; n <= 200; n++) wide.add(new Option('خيار ' + n, 'n' + n));"
    "wide.add(new Option('خيار طويل جدا لا يتسع له عرض هذه القائمة', 'long'));";

// Real keyboard and pointer input through the X server.
void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The open list: a mapped pop-up window of the combo kind, held by the test.
GtkWidget* open_list() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* node = toplevels; node && !found; node = node->next) {
    GtkWindow* window = GTK_WINDOW(node->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
        gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_COMBO && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      found = GTK_WIDGET(g_object_ref(window));
    }
  }
  g_list_free(toplevels);
  return found;
}

GdkRectangle screen_box_of_window(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkRectangle box{0, 0, gdk_window_get_width(window), gdk_window_get_height(window)};
  gdk_window_get_origin(window, &box.x, &box.y);
  return box;
}

// The select's box on the screen, from the page's own measure.
GdkRectangle select_box(Window& window, GtkWidget* view, const std::string& id) {
  const auto measured = evaluate(window.web_view(), "(() => { const r = document.getElementById('" + id +
                                                        "').getBoundingClientRect();"
                                                        " return [r.left, r.top, r.width, r.height]; })()");
  EXPECT_TRUE(measured) << measured.error();
  if (!measured) return {};
  const GdkRectangle page = screen_box(view);
  const auto& box = *measured;
  return {page.x + static_cast<int>(box[0].get<double>()), page.y + static_cast<int>(box[1].get<double>()),
          static_cast<int>(box[2].get<double>()), static_cast<int>(box[3].get<double>())};
}

// Where the text of one row is drawn, from the list's pixels: the first and
// last columns of the row, in the list's own coordinates, that differ from
// the row's background.
struct Ink {
  int left;
  int right;
};

std::optional<Ink> ink_of_row(GtkWidget* list, const char* row) {
  auto* tree = GTK_TREE_VIEW(child_of_type(list, GTK_TYPE_TREE_VIEW));
  GtkTreePath* path = gtk_tree_path_new_from_string(row);
  GdkRectangle cell;
  gtk_tree_view_get_background_area(tree, path, gtk_tree_view_get_column(tree, 0), &cell);
  gtk_tree_path_free(path);
  int x = 0;
  int y = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x, cell.y, &x, &y);
  gtk_widget_translate_coordinates(GTK_WIDGET(tree), list, x, y, &x, &y);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(list), x, y, cell.width, cell.height);
  if (!shot) return std::nullopt;
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* background = pixels + (cell.height / 2) * stride;
  std::optional<Ink> ink;
  for (int column = 0; column < cell.width; ++column) {
    for (int line = 0; line < cell.height; ++line) {
      const guchar* dot = pixels + line * stride + column * channels;
      const int difference = std::abs(dot[0] - background[0]) + std::abs(dot[1] - background[1]) +
                             std::abs(dot[2] - background[2]);
      if (difference < 150) continue;
      if (!ink) ink = Ink{x + column, x + column};
      ink->right = x + column;
      break;
    }
  }
  g_object_unref(shot);
  return ink;
}

std::string cursor_row(GtkWidget* list) {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(child_of_type(list, GTK_TYPE_TREE_VIEW)), &path, nullptr);
  if (!path) return "";
  char* text = gtk_tree_path_to_string(path);
  std::string row = text;
  g_free(text);
  gtk_tree_path_free(path);
  return row;
}

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    assets().html("/lists.html", kListsPage);
    assets().put("/lists.css", "text/css", kListsStyle);
    assets().script("/lists.js", kListsScript);
    WindowOptions options;
    options.label = "lists";
    options.title = "Window lists";
    options.visible = true;
    options.inner_size = {900, 420};
    options.web_view.url = app_page_address("/lists.html");
    window_ = &open_window(std::move(options));
    window_->focus();
    ASSERT_TRUE(wait_until([&] { return window_->is_focused(); }));
    view_ = child_of_type(toplevel_titled("Window lists"), WEBKIT_TYPE_WEB_VIEW);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    if (list_) g_object_unref(list_);
    close_test_windows();
  }

  // Clicks the select and waits for its list; answers the select's box.
  GdkRectangle open(const std::string& id) {
    if (list_) g_object_unref(list_);
    list_ = nullptr;
    const GdkRectangle box = select_box(*window_, view_, id);
    xdotool("mousemove " + std::to_string(box.x + box.width / 2) + " " + std::to_string(box.y + box.height / 2) +
            " click 1");
    EXPECT_TRUE(wait_until([&] { return (list_ = open_list()) != nullptr; })) << "no list opened for " << id;
    return box;
  }

  [[nodiscard]] bool closes() {
    return wait_until([&] { return !gtk_widget_get_mapped(list_); });
  }

  base::json::Value page_state(const std::string& id) {
    const auto state = evaluate(window_->web_view(), "[changes.join(' '), document.getElementById('" + id + "').value]");
    return state ? *state : base::json::Value();
  }

  Window* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* list_ = nullptr;
};

// Each list hangs from the control's edge where its text starts, lays its
// rows out in the select's direction, and indents a group's options from
// that edge.
TEST_F(ListsTest, AListTakesTheDirectionOfItsSelect) {
  struct Case {
    const char* id;
    GtkTextDirection direction;
  };
  for (const Case& one : {Case{"rtl", GTK_TEXT_DIR_RTL}, Case{"ltr", GTK_TEXT_DIR_LTR}}) {
    SCOPED_TRACE(one.id);
    const GdkRectangle control = open(one.id);
    ASSERT_NE(list_, nullptr);
    const bool right_to_left = one.direction == GTK_TEXT_DIR_RTL;
    EXPECT_EQ(gtk_widget_get_direction(child_of_type(list_, GTK_TYPE_TREE_VIEW)), one.direction);

    const GdkRectangle shown = screen_box_of_window(list_);
    EXPECT_NEAR(shown.y, control.y + control.height, 1) << "the list hangs below the control";
    if (right_to_left) {
      EXPECT_NEAR(shown.x + shown.width, control.x + control.width, 1) << "right edges";
    } else {
      EXPECT_NEAR(shown.x, control.x, 1) << "left edges";
    }

    // Rows "0" (an option) and "2:0" (an option of the group) are drawn
    // from the start edge, the group's indented. What the screen shows
    // before the list's first drawing is not the list's: the rows are read
    // until they show it.
    const auto from_start = [&](const Ink& ink) { return right_to_left ? shown.width - 1 - ink.right : ink.left; };
    const auto from_end = [&](const Ink& ink) { return right_to_left ? ink.left : shown.width - 1 - ink.right; };
    std::optional<Ink> option;
    std::optional<Ink> grouped;
    const bool drawn = wait_until(
        [&] {
          option = ink_of_row(list_, "0");
          grouped = ink_of_row(list_, "2:0");
          return option && grouped && from_start(*option) < from_end(*option) &&
                 from_start(*grouped) >= from_start(*option) + 8;
        },
        10s);
    EXPECT_TRUE(drawn) << "an option's ink " << (option ? option->left : -1) << ".." << (option ? option->right : -1)
                       << ", the group's option's " << (grouped ? grouped->left : -1) << ".."
                       << (grouped ? grouped->right : -1) << ", in a list " << shown.width << " wide";

    xdotool("key --clearmodifiers Escape");
    ASSERT_TRUE(closes());
  }
  EXPECT_EQ(page_state("rtl"), base::json::Value::parse(R"(["", "card"])"));
}

// A list wider than its control grows away from the edge it hangs from,
// also when it grows as its later rows are measured.
TEST_F(ListsTest, AWideRightToLeftListGrowsToTheLeft) {
  const GdkRectangle control = open("wide");
  ASSERT_NE(list_, nullptr);
  GdkRectangle shown{};
  const bool placed = wait_until([&] {
    shown = screen_box_of_window(list_);
    return shown.width > control.width && shown.x + shown.width == control.x + control.width;
  }, 10s);
  EXPECT_TRUE(placed) << "the list spans " << shown.x << ".." << shown.x + shown.width << ", the control "
                      << control.x << ".." << control.x + control.width;
  xdotool("key --clearmodifiers Escape");
  ASSERT_TRUE(closes());
}

// The chosen option opens under the cursor; arrows move without choosing,
// Return chooses, a group's label and a disabled option are no choice, and
// Escape leaves the value as it was. A list opened by Space is the same.
TEST_F(ListsTest, TheKeyboardChoosesInARightToLeftList) {
  open("rtl");
  ASSERT_NE(list_, nullptr);
  EXPECT_EQ(cursor_row(list_), "1");
  xdotool("key --clearmodifiers Down Down");
  ASSERT_TRUE(wait_until([&] { return cursor_row(list_) == "2:0"; }));
  xdotool("key --clearmodifiers Return");
  ASSERT_TRUE(closes());
  ASSERT_TRUE(wait_until([&] { return page_state("rtl")[0] == "rtl=transfer"; }));
  EXPECT_EQ(page_state("rtl")[1], "transfer");

  // The select kept the focus: Space opens its list from the keyboard, in
  // its direction too.
  g_object_unref(list_);
  list_ = nullptr;
  xdotool("key --clearmodifiers space");
  ASSERT_TRUE(wait_until([&] { return (list_ = open_list()) != nullptr; })) << "Space opened no list";
  const GdkRectangle control = select_box(*window_, view_, "rtl");
  const GdkRectangle shown = screen_box_of_window(list_);
  EXPECT_NEAR(shown.x + shown.width, control.x + control.width, 1);
  EXPECT_EQ(cursor_row(list_), "2:0");
  xdotool("key --clearmodifiers Down Return Up");  // Return on the disabled option keeps the list open
  ASSERT_TRUE(wait_until([&] { return cursor_row(list_) == "2:0"; }));
  EXPECT_TRUE(gtk_widget_get_mapped(list_));
  xdotool("key --clearmodifiers Up Up");  // the group's label, then the first option
  ASSERT_TRUE(wait_until([&] { return cursor_row(list_) == "1"; }));
  xdotool("key --clearmodifiers Escape");
  ASSERT_TRUE(closes());
  spin_for(300ms);  // a change would be on its way by now
  EXPECT_EQ(page_state("rtl"), base::json::Value::parse(R"(["rtl=transfer", "transfer"])"));
}

// In a left-to-right list typing jumps to a label; a click outside closes.
TEST_F(ListsTest, TypingChoosesAndAClickOutsideClosesALeftToRightList) {
  open("ltr");
  ASSERT_NE(list_, nullptr);
  EXPECT_EQ(cursor_row(list_), "0");
  xdotool("key --clearmodifiers t");
  ASSERT_TRUE(wait_until([&] { return cursor_row(list_) == "2:0"; }));
  xdotool("key --clearmodifiers Return");
  ASSERT_TRUE(closes());
  ASSERT_TRUE(wait_until([&] { return page_state("ltr")[0] == "ltr=transfer"; }));

  const GdkRectangle control = open("ltr");
  ASSERT_NE(list_, nullptr);
  xdotool("mousemove " + std::to_string(control.x + control.width + 200) + " " + std::to_string(control.y + 250) +
          " click 1");
  ASSERT_TRUE(closes());
  spin_for(300ms);
  EXPECT_EQ(page_state("ltr"), base::json::Value::parse(R"(["ltr=transfer", "transfer"])"));
}

}  // namespace
}  // namespace shell::test
