#pragma once
// The origin under which the shell serves the application's own pages.
// Registered once with the engine as secure and CORS-enabled; nothing else
// on the system answers it, so an address on it is always ours.

#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kAppScheme = "tavrenhold-app";
inline constexpr std::string_view kAppHost = "localhost";

// "tavrenhold-app://localhost/" followed by `path` (one leading "/" dropped).
[[nodiscard]] std::string app_page_address(std::string_view path);

}  // namespace shell
