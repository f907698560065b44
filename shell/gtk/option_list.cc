// The list a <select> opens, behaving as the engine's own: a pop-up window as
// wide as the control at least, the option now chosen under the cursor, group
// labels bold with their options indented, disabled options greyed and never
// chosen; the pointer and the arrow keys move, a click, Return or Space
// chooses, typing jumps to a label, Escape or a click elsewhere closes. Unlike
// the engine's it is laid out in the select's direction: a right-to-left list
// is aligned right and hangs from the control's right edge.

#include "shell/gtk/option_list.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/glib_util.h"

namespace shell::gtk {
namespace {

enum Column : int { kLabel, kTooltip, kWeight, kEnabled, kChoosable, kIndex, kColumns };

// Asked in a script world of the shell's own, out of reach of the page's
// scripts: the computed direction of the focused element. A select takes
// the focus before it opens its list; one in a frame of the page's origin is
// found through the frame.
constexpr const char* kScriptWorld = "tavrenhold-option-list";
constexpr const char* kDirectionScript =
    "(() => { let element = document.activeElement;"
    " while (element && element.contentDocument && element.contentDocument.activeElement)"
    " element = element.contentDocument.activeElement;"
    " return element ? element.ownerDocument.defaultView.getComputedStyle(element).direction : ''; })()";

constexpr guint32 kTypingPause = 1000;  // ms; a longer pause starts what is typed afresh
constexpr int kGroupIndent = 12;
constexpr const char* kRightToLeftMark = "\xE2\x80\x8F";

struct PathFree {
  void operator()(GtkTreePath* path) const { gtk_tree_path_free(path); }
};
using TreePath = std::unique_ptr<GtkTreePath, PathFree>;

// Typed text and labels are compared folded, so "é" finds "É".
std::string folded(const char* text) {
  g_autofree char* normal = g_utf8_normalize(text ? text : "", -1, G_NORMALIZE_ALL);
  g_autofree char* fold = normal ? g_utf8_casefold(normal, -1) : nullptr;
  return fold ? fold : "";
}

// The height of a row: one line of the tallest label. The text cell would
// measure a label wrapped at its own width, and Pango breaks a label with
// direction isolates (as the page's measures carry) at exactly its width:
// its row would be two lines high, for one line of text.
int row_height(GtkCellRenderer* cell, GtkWidget* tree) {
  struct Walk {
    GtkWidget* tree;
    int most;
  } walk{tree, 1};
  gtk_tree_model_foreach(
      gtk_tree_view_get_model(GTK_TREE_VIEW(tree)),
      [](GtkTreeModel* rows, GtkTreePath*, GtkTreeIter* row, gpointer data) -> gboolean {
        auto* walking = static_cast<Walk*>(data);
        g_autofree char* label = nullptr;
        int weight = PANGO_WEIGHT_NORMAL;
        gtk_tree_model_get(rows, row, kLabel, &label, kWeight, &weight, -1);
        GObjectPtr<PangoLayout> line(gtk_widget_create_pango_layout(walking->tree, label));
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_weight_new(static_cast<PangoWeight>(weight)));
        pango_layout_set_attributes(line.get(), attributes);
        pango_attr_list_unref(attributes);
        int height = 0;
        pango_layout_get_pixel_size(line.get(), nullptr, &height);
        walking->most = std::max(walking->most, height);
        return FALSE;
      },
      &walk);
  int padding = 0;
  gtk_cell_renderer_get_padding(cell, nullptr, &padding);
  return walk.most + 2 * padding;
}

// One open list. It owns itself: it goes on an idle once the page has
// answered and the list is closed, whichever comes last.
class OptionList {
 public:
  OptionList(WebKitWebView* view, WebKitOptionMenu* menu, const GdkRectangle& control)
      : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
        menu_(WEBKIT_OPTION_MENU(g_object_ref(menu))),
        control_(control) {
    g_signal_connect(menu, "close", as_callback(&OptionList::on_closed), this);
  }
  ~OptionList() {
    g_signal_handlers_disconnect_by_data(menu_.get(), this);
    if (popup_) gtk_widget_destroy(popup_);
  }
  OptionList(const OptionList&) = delete;
  OptionList& operator=(const OptionList&) = delete;

  void ask_direction() {
    asking_ = true;
    webkit_web_view_evaluate_javascript(view_.get(), kDirectionScript, -1, kScriptWorld, nullptr, nullptr,
                                        &OptionList::on_direction, this);
  }

 private:
  void show(GtkTextDirection direction);
  void build(GtkTextDirection direction);
  void place(GtkTextDirection direction);
  void move_to_anchor();
  void move_cursor(guint index);
  [[nodiscard]] std::optional<guint> cursor_index() const;
  [[nodiscard]] bool type_ahead(guint keyval, guint32 time);
  bool choose(GtkTreePath* path);
  void finish(std::optional<guint> chosen);
  void take_down();
  void release();

  static void on_direction(GObject* source, GAsyncResult* result, gpointer self);
  static void on_closed(WebKitOptionMenu*, gpointer self);
  static void on_row_activated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer self);
  static gboolean on_tree_released(GtkWidget* tree, GdkEventButton* event, gpointer self);
  static gboolean on_pressed(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_idle_delete(gpointer self);
  static void on_resized(GtkWidget*, GdkRectangle* size, gpointer self);

  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitOptionMenu> menu_;
  GdkRectangle control_;  // the select's box in the view
  GdkRectangle anchor_{};  // the same in the window
  bool right_to_left_ = false;
  int placed_width_ = 0;
  GtkWidget* popup_ = nullptr;
  GtkWidget* tree_ = nullptr;
  std::vector<TreePath> paths_;  // by item index; none for group labels
  GdkSeat* grabbed_ = nullptr;
  std::string typed_;
  guint32 typed_at_ = 0;
  gunichar repeated_ = 0;  // a letter typed again and again steps through its labels
  bool asking_ = false;
  bool finished_ = false;
  guint idle_delete_ = 0;
};

void OptionList::on_direction(GObject* source, GAsyncResult* result, gpointer self) {
  auto* list = static_cast<OptionList*>(self);
  list->asking_ = false;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  g_clear_error(&error);
  bool right_to_left = false;
  if (value && jsc_value_is_string(value)) {
    g_autofree char* direction = jsc_value_to_string(value);
    right_to_left = g_strcmp0(direction, "rtl") == 0;
  }
  if (value) g_object_unref(value);
  if (list->finished_) {
    list->release();
    return;
  }
  // Without an answer the list is laid out left to right, as the engine's.
  list->show(right_to_left ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
}

void OptionList::show(GtkTextDirection direction) {
  build(direction);
  place(direction);
  const guint count = webkit_option_menu_get_n_items(menu_.get());
  for (guint index = 0; index < count; ++index) {
    if (paths_[index] && webkit_option_menu_item_is_selected(webkit_option_menu_get_item(menu_.get(), index))) {
      move_cursor(index);
      break;
    }
  }
  // The grab brings every key and click to the list, those outside it too.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(popup_));
  gtk_grab_add(popup_);
  const GdkGrabStatus grabbed = gdk_seat_grab(
      seat, gtk_widget_get_window(popup_), GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr,
      [](GdkSeat*, GdkWindow*, gpointer self) {
        auto* list = static_cast<OptionList*>(self);
        gtk_widget_show(list->popup_);
        gtk_widget_grab_focus(list->tree_);
      },
      this);
  if (grabbed != GDK_GRAB_SUCCESS) {
    finish(std::nullopt);  // a list that keys and clicks cannot reach would never close
    return;
  }
  grabbed_ = seat;
}

void OptionList::build(GtkTextDirection direction) {
  const bool right_to_left = direction == GTK_TEXT_DIR_RTL;
  GObjectPtr<GtkTreeStore> store(gtk_tree_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT,
                                                    G_TYPE_BOOLEAN, G_TYPE_BOOLEAN, G_TYPE_UINT));
  GtkTreeIter group{};
  bool in_group = false;
  const guint count = webkit_option_menu_get_n_items(menu_.get());
  for (guint index = 0; index < count; ++index) {
    WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu_.get(), index);
    const bool is_group = webkit_option_menu_item_is_group_label(item) != FALSE;
    const bool enabled = webkit_option_menu_item_is_enabled(item) != FALSE;
    if (!is_group && !webkit_option_menu_item_is_group_child(item)) in_group = false;
    // A right-to-left list lays every label out right to left, whatever
    // its first letter (a label of digits and Latin letters included).
    std::string label = right_to_left ? kRightToLeftMark : "";
    if (const char* text = webkit_option_menu_item_get_label(item)) label += text;
    const char* tip = webkit_option_menu_item_get_tooltip(item);
    g_autofree char* tooltip = tip ? g_markup_escape_text(tip, -1) : nullptr;  // the column is read as markup
    GtkTreeIter row;
    gtk_tree_store_insert_with_values(store.get(), &row, in_group && !is_group ? &group : nullptr, -1, kLabel,
                                      label.c_str(), kTooltip, tooltip, kWeight,
                                      is_group ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, kEnabled,
                                      is_group || enabled, kChoosable, !is_group && enabled, kIndex, index, -1);
    if (is_group) {
      group = row;
      in_group = true;
    }
    paths_.emplace_back(is_group ? nullptr : gtk_tree_model_get_path(GTK_TREE_MODEL(store.get()), &row));
  }

  tree_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store.get()));
  GtkTreeView* tree = GTK_TREE_VIEW(tree_);
  gtk_tree_view_set_headers_visible(tree, FALSE);
  gtk_tree_view_set_show_expanders(tree, FALSE);
  gtk_tree_view_set_level_indentation(tree, kGroupIndent);
  gtk_tree_view_set_enable_search(tree, FALSE);
  gtk_tree_view_set_hover_selection(tree, TRUE);
  gtk_tree_view_set_activate_on_single_click(tree, TRUE);
  gtk_tree_view_set_tooltip_column(tree, kTooltip);
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  gtk_cell_renderer_set_fixed_size(cell, -1, row_height(cell, tree_));
  gtk_tree_view_insert_column_with_attributes(tree, -1, nullptr, cell, "text", kLabel, "weight", kWeight,
                                              "sensitive", kEnabled, nullptr);
  gtk_tree_view_expand_all(tree);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
  gtk_tree_selection_set_select_function(
      selection,
      [](GtkTreeSelection*, GtkTreeModel* model, GtkTreePath* path, gboolean, gpointer) -> gboolean {
        GtkTreeIter row;
        gboolean choosable = FALSE;
        if (gtk_tree_model_get_iter(model, &row, path)) gtk_tree_model_get(model, &row, kChoosable, &choosable, -1);
        return choosable;
      },
      nullptr, nullptr);
  g_signal_connect(tree_, "row-activated", as_callback(&OptionList::on_row_activated), this);
  g_signal_connect_after(tree_, "button-release-event", as_callback(&OptionList::on_tree_released), this);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_container_add(GTK_CONTAINER(scrolled), tree_);

  popup_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_type_hint(GTK_WINDOW(popup_), GDK_WINDOW_TYPE_HINT_COMBO);
  gtk_window_set_resizable(GTK_WINDOW(popup_), FALSE);
  gtk_container_add(GTK_CONTAINER(popup_), scrolled);
  // Each widget has its own direction: rows, indentation and the scroll bar follow it.
  for (GtkWidget* widget : {popup_, scrolled, tree_}) gtk_widget_set_direction(widget, direction);
  gtk_widget_show_all(scrolled);
  g_signal_connect(popup_, "button-press-event", as_callback(&OptionList::on_pressed), this);
  g_signal_connect(popup_, "key-press-event", as_callback(&OptionList::on_key), this);
}

void OptionList::place(GtkTextDirection direction) {
  GtkWidget* view = GTK_WIDGET(view_.get());
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  GtkWindow* popup = GTK_WINDOW(popup_);
  if (GTK_IS_WINDOW(toplevel)) {
    gtk_window_set_transient_for(popup, GTK_WINDOW(toplevel));
    // In the window's group the list's grab takes clicks on the window's own widgets too.
    gtk_window_group_add_window(gtk_window_get_group(GTK_WINDOW(toplevel)), popup);
  }
  gtk_window_set_attached_to(popup, view);
  gtk_window_set_screen(popup, gtk_widget_get_screen(view));

  // At most as wide as the screen's work area and a third as high; longer lists scroll.
  int width = std::max(1, control_.width);
  auto* scrolled = GTK_SCROLLED_WINDOW(gtk_bin_get_child(GTK_BIN(popup_)));
  GdkWindow* shown_in = gtk_widget_get_window(view);
  if (GdkMonitor* monitor =
          shown_in ? gdk_display_get_monitor_at_window(gtk_widget_get_display(view), shown_in) : nullptr) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    width = std::max(1, std::min(width, area.width));
    gtk_scrolled_window_set_max_content_height(scrolled, std::max(1, area.height / 3));
  }
  gtk_scrolled_window_set_min_content_width(scrolled, width);
  gtk_widget_set_size_request(popup_, width, -1);
  gtk_widget_realize(popup_);  // sized now, so that it is placed by its true size

  anchor_ = control_;
  gtk_widget_translate_coordinates(view, toplevel, anchor_.x, anchor_.y, &anchor_.x, &anchor_.y);
  right_to_left_ = direction == GTK_TEXT_DIR_RTL;
  move_to_anchor();
  // The rows of a long list are measured over a while; a list that grows
  // with them is placed again.
  g_signal_connect(popup_, "size-allocate", as_callback(&OptionList::on_resized), this);
}

// The list hangs from the control's edge where its text starts: the right
// edge for right to left; wider than the control, it grows the other way.
void OptionList::move_to_anchor() {
  GtkAllocation size;
  gtk_widget_get_allocation(popup_, &size);
  placed_width_ = size.width;
  gdk_window_move_to_rect(gtk_widget_get_window(popup_), &anchor_,
                          right_to_left_ ? GDK_GRAVITY_SOUTH_EAST : GDK_GRAVITY_SOUTH_WEST,
                          right_to_left_ ? GDK_GRAVITY_NORTH_EAST : GDK_GRAVITY_NORTH_WEST,
                          static_cast<GdkAnchorHints>(GDK_ANCHOR_FLIP | GDK_ANCHOR_SLIDE | GDK_ANCHOR_RESIZE), 0, 0);
}

void OptionList::on_resized(GtkWidget*, GdkRectangle* size, gpointer self) {
  auto* list = static_cast<OptionList*>(self);
  if (size->width != list->placed_width_) list->move_to_anchor();
}

void OptionList::move_cursor(guint index) {
  GtkTreePath* path = paths_[index].get();
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tree_), path, nullptr, TRUE, 0.5, 0);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(tree_), path, nullptr, FALSE);
}

std::optional<guint> OptionList::cursor_index() const {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(tree_), &path, nullptr);
  const TreePath held(path);
  GtkTreeIter row;
  if (!path || !gtk_tree_model_get_iter(gtk_tree_view_get_model(GTK_TREE_VIEW(tree_)), &row, path)) {
    return std::nullopt;
  }
  guint index = 0;
  gtk_tree_model_get(gtk_tree_view_get_model(GTK_TREE_VIEW(tree_)), &row, kIndex, &index, -1);
  return index;
}

// Moves to the next option whose label starts with what was typed; the
// control shows it, as with the engine's list, and it is chosen unless
// another is.
bool OptionList::type_ahead(guint keyval, guint32 time) {
  const gunichar typed = gdk_keyval_to_unicode(keyval);
  if (typed == 0 || !g_unichar_isprint(typed)) return false;
  if (time - typed_at_ > kTypingPause) typed_.clear();
  typed_at_ = time;
  char letter[8] = {};
  const gint length = g_unichar_to_utf8(typed, letter);
  typed_.append(letter, static_cast<std::size_t>(length));
  if (typed_.size() == static_cast<std::size_t>(length)) {
    repeated_ = typed;
  } else if (typed != repeated_) {
    repeated_ = 0;
  }
  const std::string prefix = folded(repeated_ != 0 ? letter : typed_.c_str());
  const auto count = static_cast<guint>(paths_.size());
  if (count == 0 || prefix.empty()) return false;
  const guint start = cursor_index().value_or(0) + (repeated_ != 0 ? 1 : 0);
  for (guint step = 0; step < count; ++step) {
    const guint index = (start + step) % count;
    WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu_.get(), index);
    if (!paths_[index] || !webkit_option_menu_item_is_enabled(item)) continue;
    if (folded(webkit_option_menu_item_get_label(item)).starts_with(prefix)) {
      move_cursor(index);
      webkit_option_menu_select_item(menu_.get(), index);
      return true;
    }
  }
  return false;
}

// A group's label or a disabled option is no choice: the list stays.
bool OptionList::choose(GtkTreePath* path) {
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree_));
  GtkTreeIter row;
  if (!gtk_tree_model_get_iter(model, &row, path)) return false;
  gboolean choosable = FALSE;
  guint index = 0;
  gtk_tree_model_get(model, &row, kChoosable, &choosable, kIndex, &index, -1);
  if (!choosable) return false;
  finish(index);
  return true;
}

// Tells the engine: the option chosen, or closed (the select keeps its value
// unless typing moved it). The engine's own close is not heard again.
void OptionList::finish(std::optional<guint> chosen) {
  if (finished_) return;
  finished_ = true;
  take_down();
  g_signal_handlers_disconnect_by_data(menu_.get(), this);
  if (chosen) {
    webkit_option_menu_activate_item(menu_.get(), *chosen);
  } else {
    webkit_option_menu_close(menu_.get());
  }
  release();
}

// Hidden at once; the widgets go with the list, after the signal that
// closed it has run its course.
void OptionList::take_down() {
  if (!popup_) return;
  if (grabbed_) gdk_seat_ungrab(grabbed_);
  grabbed_ = nullptr;
  gtk_grab_remove(popup_);
  gtk_widget_hide(popup_);
  // The view paints again what the list covered: under X11 without a
  // compositor it would show the window's plain background there.
  gtk_widget_queue_draw(GTK_WIDGET(view_.get()));
}

void OptionList::release() {
  if (asking_ || !finished_ || idle_delete_ != 0) return;
  idle_delete_ = g_idle_add(&OptionList::on_idle_delete, this);
}

gboolean OptionList::on_idle_delete(gpointer self) {
  delete static_cast<OptionList*>(self);
  return G_SOURCE_REMOVE;
}

// The engine closed the menu itself (the select went, the page changed).
void OptionList::on_closed(WebKitOptionMenu*, gpointer self) {
  auto* list = static_cast<OptionList*>(self);
  list->finished_ = true;
  list->take_down();
  list->release();
}

void OptionList::on_row_activated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer self) {
  static_cast<OptionList*>(self)->choose(path);
}

// A press on the control dragged onto an option and let go there chooses it.
gboolean OptionList::on_tree_released(GtkWidget* tree, GdkEventButton* event, gpointer self) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GtkTreePath* path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree), static_cast<gint>(event->x), static_cast<gint>(event->y),
                                     &path, nullptr, nullptr, nullptr)) {
    return FALSE;
  }
  const TreePath held(path);
  return static_cast<OptionList*>(self)->choose(path) ? TRUE : FALSE;
}

// The grab brings here the presses that no row took: those outside the list.
gboolean OptionList::on_pressed(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<OptionList*>(self)->finish(std::nullopt);
  return TRUE;
}

gboolean OptionList::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* list = static_cast<OptionList*>(self);
  if (event->keyval == GDK_KEY_Escape) {
    list->finish(std::nullopt);
    return TRUE;
  }
  if (list->type_ahead(event->keyval, event->time)) return TRUE;
  // The window of a pop-up never has the keyboard focus: the list is given
  // the key (arrows, page keys, Home, End, Return, Space).
  gtk_widget_event(list->tree_, reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle* control,
                             gpointer) {
  // The list answers the menu and frees itself once closed.
  (new OptionList(view, menu, *control))->ask_direction();
  return TRUE;
}

}  // namespace

void draw_option_lists(WebKitWebView* view) {
  g_signal_connect(view, "show-option-menu", as_callback(&on_show_option_menu), nullptr);
}

}  // namespace shell::gtk
