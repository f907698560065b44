/*
 * Builds one resource path per size in TAV_ICON_SIZES, in that list's order; a size of 32 ends in
 * "32x32.png".
 */
#include "config/icons/icons.h"

#include <mutex>

extern "C" void tav_icons_register_resource(void);

namespace config::icons {

std::vector<std::string> window_icon_paths() {
  static std::once_flag registered;
  // Concurrent first callers wait here until registration has finished.
  std::call_once(registered, [] { tav_icons_register_resource(); });
  std::vector<std::string> paths;
  for (const int size : {TAV_ICON_SIZES}) {
    const std::string side = std::to_string(size);
    paths.push_back("/com/tavrenhold/desktop/icons/" + side + "x" + side + ".png");
  }
  return paths;
}

}  // namespace config::icons
