#pragma once
// The list a page's <select> opens. The engine draws its own list left to
// right from the control's left edge whatever the select's direction; the
// shell draws it instead, in the direction of the select that opened it.

#include "shell/gtk/webkit_compat.h"

namespace shell::gtk {

// From now on the option lists of `view` are the shell's.
void draw_option_lists(WebKitWebView* view);

}  // namespace shell::gtk
