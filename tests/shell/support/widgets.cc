#include "tests/shell/support/widgets.h"

namespace shell::test {

GtkWidget* toplevel_titled(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* node = toplevels; node && !found; node = node->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(node->data));
    if (text && title == text) found = GTK_WIDGET(node->data);
  }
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

}  // namespace shell::test
