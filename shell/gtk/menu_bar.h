#pragma once
// The menu model as a GTK menu bar: key names to GDK key values.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include "base/result/result.h"
#include "shell/menu.h"

namespace shell::gtk {

struct GdkAccelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType{};
};

[[nodiscard]] base::Result<GdkAccelerator> to_gdk_accelerator(const Accelerator& accelerator);
// Every accelerator of the menu has a GDK key.
[[nodiscard]] base::Result<void> check_menu_keys(const Menu& menu);

// Lays out `widget`, everything inside it and the submenus of its menu items
// in `direction`. GTK widgets do not take their parent's direction, so each
// one is set.
void set_text_direction(GtkWidget* widget, TextDirection direction);

}  // namespace shell::gtk
