#pragma once
// The program's own icon images, compiled into the program: the default icon of
// every window. Drawn from the logo by tools/make-icons.py.

#include <string>
#include <vector>

namespace config::icons {

// The resource paths of the window icon's images, smallest first, in this
// process's resource namespace (registered on the first call).
[[nodiscard]] std::vector<std::string> window_icon_paths();

}  // namespace config::icons
