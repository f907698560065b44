#pragma once
// Finding the shell's GTK widgets from an engine test.

#include <gtk/gtk.h>

#include <string>

namespace shell::test {

// The toplevel window of that title, or null.
[[nodiscard]] GtkWidget* toplevel_titled(const std::string& title);

// `widget` or the first widget of `type` inside it, depth first; or null.
[[nodiscard]] GtkWidget* child_of_type(GtkWidget* widget, GType type);

// A widget's box on the screen.
[[nodiscard]] GdkRectangle screen_box(GtkWidget* widget);

}  // namespace shell::test
