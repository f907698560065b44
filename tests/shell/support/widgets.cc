/*
 * Finds widgets by walking GTK's own lists and trees, and turns a widget's place into root window
 * coordinates, so that tests can aim the mouse and read pixels.
 */
#include "tests/shell/support/widgets.h"

namespace shell::test {

GtkWidget* toplevel_titled(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* node = toplevels; node && !found; node = node->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(node->data));
    if (text && title == text) found = GTK_WIDGET(node->data);
  }
  // Only the list is the caller's to free; the windows in it belong to GTK.
  g_list_free(toplevels);
  return found;
}

GtkWidget* child_of_type(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) {
    found = child_of_type(GTK_WIDGET(child->data), type);
  }
  g_list_free(children);
  return found;
}

// The toplevel must be realized, since its GdkWindow gives the origin. With that origin at 120,90
// and the widget 10,30 inside it, the box starts at 130,120.
GdkRectangle screen_box(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
  int left = 0;
  int top = 0;
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &left, &top);
  return {left + x, top + y, allocation.width, allocation.height};
}

}  // namespace shell::test
