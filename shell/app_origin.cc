/*
 * Builds a page address in one string reserved at its full length; "/a" and "a" give the same
 * address.
 */
#include "shell/app_origin.h"

namespace shell {

std::string app_page_address(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string address;
  address.reserve(kAppScheme.size() + 3 + kAppHost.size() + 1 + path.size());
  address.append(kAppScheme).append("://").append(kAppHost).append("/").append(path);
  return address;
}

}  // namespace shell
