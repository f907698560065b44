/*
 * Builds a window's menu bar from the menu model and routes each activated item back to the shell.
 * check_menu_keys can walk the model beforehand without making a widget, and it matters because
 * the builder drops an accelerator it cannot convert without reporting it. install_menu discards
 * the previous bar and its accelerator group, then has MenuBuilder create the new widgets
 * recursively. What an item stands for travels on the widget itself as GObject data, which
 * on_menu_item reads back to raise an event or run a predefined action.
 */
#include "shell/gtk/menu_bar.h"

#include <utility>

#include "base/text/text.h"
#include "shell/gtk/glib_util.h"
#include "shell/gtk/shell_impl.h"

namespace shell::gtk {
namespace {

// Translates the names whose GDK spelling differs, such as "PageUp" for Page_Up, and looks up the
// rest by name. An unknown name comes back as GDK_KEY_VoidSymbol, which to_gdk_accelerator turns
// into an error.
guint named_key(const std::string& key) {
  if (key == "Enter") return GDK_KEY_Return;
  if (key == "Escape") return GDK_KEY_Escape;
  if (key == "Space") return GDK_KEY_space;
  if (key == "PageUp") return GDK_KEY_Page_Up;
  if (key == "PageDown") return GDK_KEY_Page_Down;
  if (key == "Backspace") return GDK_KEY_BackSpace;
  // Left, Right, Up, Down, Home, End, Insert, Delete, Tab, F1..F24 carry their GDK names.
  return gdk_keyval_from_name(key.c_str());
}

// Keys of the data hung on menu items: build_entry writes under them and on_menu_item reads them,
// so both must use the same constants.
constexpr const char* kItemId = "tavrenhold-menu-id";
constexpr const char* kPredefined = "tavrenhold-menu-predefined";
constexpr const char* kAbout = "tavrenhold-menu-about";

// Goes depth first and stops at the first accelerator that fails to parse or has no GDK key.
// Accelerators on submenus and separators are checked too, although build_entry installs none for
// those.
base::Result<void> check_entries(const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& entry : entries) {
    if (!entry.accelerator.empty()) {
      auto parsed = parse_accelerator(entry.accelerator);
      if (!parsed) return base::unexpected(parsed.error());
      if (auto key = to_gdk_accelerator(*parsed); !key) return base::unexpected(key.error());
    }
    if (auto nested = check_entries(entry.children); !nested) return nested;
  }
  return {};
}

}  // namespace

base::Result<GdkAccelerator> to_gdk_accelerator(const Accelerator& accelerator) {
  GdkAccelerator result;
  // The size counts bytes, so only a one-byte key takes this path; a letter outside ASCII is
  // looked up by name. "S" and "s" both become the key s, and Shift comes solely from the
  // modifiers.
  if (accelerator.key.size() == 1) {
    const auto c = static_cast<unsigned char>(base::text::to_ascii_lower(accelerator.key.front()));
    result.key = gdk_unicode_to_keyval(c);
  } else {
    result.key = named_key(accelerator.key);
  }
  if (result.key == GDK_KEY_VoidSymbol || result.key == 0) {
    return base::unexpected("no key \"" + accelerator.key + "\" on this system");
  }
  // Collected in an integer because C++ does not let |= store its result back into a plain C enum.
  unsigned modifiers = 0;
  if (accelerator.modifiers.control) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.modifiers.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.modifiers.alt) modifiers |= GDK_MOD1_MASK;
  if (accelerator.modifiers.super) modifiers |= GDK_SUPER_MASK;
  result.modifiers = static_cast<GdkModifierType>(modifiers);
  return result;
}

base::Result<void> check_menu_keys(const Menu& menu) { return check_entries(menu.submenus); }

namespace {

// Holds borrowed pointers for the length of one build. The window also becomes the user data of
// every connected signal, so it must outlive those handlers.
struct MenuBuilder {
  ShellWindow* window;
  GtkAccelGroup* accel_group;
  GCallback activate;
  GCallback hidden;

  // Returns a new widget with a floating reference, which the menu shell it is appended to takes
  // over. The entry may go afterwards, since whatever is needed later is copied onto the widget.
  GtkWidget* build_entry(const MenuEntry& entry) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::kItem:
        item = gtk_menu_item_new_with_label(valid_utf8(entry.label).c_str());
        // The item owns this copy and frees it when it goes. Unlike the label, the id does not
        // pass through valid_utf8.
        g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(entry.id.c_str()), g_free);
        break;
      case MenuEntry::Kind::kCheck:
        item = gtk_check_menu_item_new_with_label(valid_utf8(entry.label).c_str());
        // Set before the handler is connected: setting it activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(entry.id.c_str()), g_free);
        break;
      case MenuEntry::Kind::kPredefined:
        if (entry.predefined == PredefinedItem::kSeparator) return gtk_separator_menu_item_new();
        item = gtk_menu_item_new_with_label(valid_utf8(entry.label).c_str());
        // Stored one higher because absent data reads back as 0: an enumerator of value 0 is kept
        // as 1, and on_menu_item subtracts the 1 again.
        g_object_set_data(G_OBJECT(item), kPredefined, GINT_TO_POINTER(static_cast<int>(entry.predefined) + 1));
        // Quit carries the desktop's usual Ctrl+Q; the edit items keep their
        // keys for the page, which handles them itself.
        if (entry.predefined == PredefinedItem::kQuit) {
          gtk_widget_add_accelerator(item, "activate", accel_group, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
        }
        if (entry.predefined == PredefinedItem::kAbout) {
          // A copy of its own, deleted along with the item.
          g_object_set_data_full(G_OBJECT(item), kAbout, new AboutMetadata(entry.about),
                                 [](gpointer data) { delete static_cast<AboutMetadata*>(data); });
        }
        break;
      case MenuEntry::Kind::kSubmenu: {
        item = gtk_menu_item_new_with_label(valid_utf8(entry.label).c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
        for (const MenuEntry& child : entry.children) {
          gtk_menu_shell_append(GTK_MENU_SHELL(submenu), build_entry(child));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        g_signal_connect(submenu, "hide", hidden, window);
        gtk_widget_set_sensitive(item, entry.enabled);
        // Leaves before the shared tail below: a submenu's item just opens its menu, so it gets
        // neither an accelerator nor the activate handler.
        return item;
      }
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    if (!entry.accelerator.empty()) {
      // Checked by set_menu before anything is installed.
      if (auto parsed = parse_accelerator(entry.accelerator)) {
        if (auto key = to_gdk_accelerator(*parsed)) {
          gtk_widget_add_accelerator(item, "activate", accel_group, key->key, key->modifiers, GTK_ACCEL_VISIBLE);
        }
      }
    }
    g_signal_connect(item, "activate", activate, window);
    return item;
  }
};

}  // namespace

void set_text_direction(GtkWidget* widget, TextDirection direction) {
  gtk_widget_set_direction(widget, direction == TextDirection::kRightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  // A submenu is attached to its item rather than contained in it, so the container walk below
  // would miss it. A menu item is a container as well and goes through both branches, which covers
  // its label.
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      set_text_direction(submenu, direction);
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    // forall, not foreach: the internal children (a dialog's boxes and labels) too.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) { set_text_direction(child, *static_cast<TextDirection*>(data)); },
        &direction);
  }
}

// Replaces the whole bar rather than updating it; a null menu just removes the old one. Without a
// window nothing happens.
void ShellWindow::install_menu(const Menu* menu) {
  if (!window_) return;
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  menu_bar_ = nullptr;
  if (accel_group_) {
    // The window and this object each hold a reference to the group, so it is both detached and
    // released. A new group per menu keeps the old menu's keys from living on.
    gtk_window_remove_accel_group(window_, accel_group_);
    g_object_unref(accel_group_);
    accel_group_ = nullptr;
  }
  if (!menu) return;
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accel_group_);
  MenuBuilder builder{this, accel_group_, as_callback(&ShellWindow::on_menu_item),
                      as_callback(&ShellWindow::on_menu_hidden)};
  menu_bar_ = gtk_menu_bar_new();
  for (const MenuEntry& submenu : menu->submenus) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), builder.build_entry(submenu));
  }
  // Runs after the tree is complete, because items added later would not pick up the direction.
  set_text_direction(menu_bar_, menu->direction);
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  // Packing puts the bar behind what the box already holds; this moves it to the front.
  gtk_box_reorder_child(GTK_BOX(box_), menu_bar_, 0);
  gtk_widget_show_all(menu_bar_);
}

// The web view does not paint again what a closed menu uncovers (under X11
// without a compositor the window shows its plain background there until the
// page next changes): it is asked to.
void ShellWindow::on_menu_hidden(GtkWidget*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  if (window->view_) gtk_widget_queue_draw(GTK_WIDGET(window->view_));
}

// Shared by all activatable items. An id marks an application item and is tried first; the event
// carries the id and the window's label, but not the state of a check item.
void ShellWindow::on_menu_item(GtkMenuItem* item, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  if (const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId))) {
    window->shell_.raise_menu_event(id, window->label_);
    return;
  }
  const int predefined = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kPredefined));
  if (predefined == 0) return;
  const auto* about = static_cast<const AboutMetadata*>(g_object_get_data(G_OBJECT(item), kAbout));
  window->activate_predefined(static_cast<PredefinedItem>(predefined - 1), about ? *about : AboutMetadata{});
}

// Window and shell actions finish inside the switch and return. The editing cases just pick a
// command name and break, so that the single call at the end sends it to the web view, if there is
// one.
void ShellWindow::activate_predefined(PredefinedItem which, const AboutMetadata& about) {
  const char* editing = nullptr;
  switch (which) {
    case PredefinedItem::kSeparator:
      return;
    case PredefinedItem::kAbout:
      shell_.show_message(MessageDialog{MessageKind::kInfo, "About " + about.name,
                                        "Name: " + about.name + "\nVersion: " + about.version + "\n",
                                        {}, label_},
                          nullptr);
      return;
    case PredefinedItem::kUndo: editing = WEBKIT_EDITING_COMMAND_UNDO; break;
    case PredefinedItem::kRedo: editing = WEBKIT_EDITING_COMMAND_REDO; break;
    case PredefinedItem::kCut: editing = WEBKIT_EDITING_COMMAND_CUT; break;
    case PredefinedItem::kCopy: editing = WEBKIT_EDITING_COMMAND_COPY; break;
    case PredefinedItem::kPaste: editing = WEBKIT_EDITING_COMMAND_PASTE; break;
    case PredefinedItem::kSelectAll: editing = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    case PredefinedItem::kMinimize:
      minimize();
      return;
    case PredefinedItem::kMaximize:
      maximize();
      return;
    case PredefinedItem::kCloseWindow:
      request_close();
      return;
    case PredefinedItem::kQuit:
      shell_.exit(0);
      return;
  }
  if (editing && view_) webkit_web_view_execute_editing_command(view_, editing);
}

}  // namespace shell::gtk
