#pragma once
// The built-in configuration: identity, the launcher window, the content
// security policy and the deep-link scheme. There is no configuration file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.h"
#include "config/app/version.h"  // kVersionText, the project's version

namespace config {

inline constexpr std::string_view kProductName = "Tavrenhold";
inline constexpr std::string_view kPackageName = "tavrenhold-desktop";
// Names the per-user directories, the D-Bus name, the .desktop id and the
// credential-store service. It must never change: users' files live under it.
inline constexpr std::string_view kIdentifier = "com.tavrenhold.desktop";
// What pages and the release manifest call this build's platform.
inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::string_view kDeepLinkScheme = "tavrenhold";
// The origin of the application's own pages.
inline constexpr std::string_view kAppScheme = "tavrenhold-app";
inline constexpr std::string_view kAppHost = "localhost";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  [[nodiscard]] std::string to_string() const;  // "major.minor.patch[-pre][+build]"
};

// Three dot-separated decimal numbers without leading zeros, optionally
// followed by "-pre-release" and "+build".
[[nodiscard]] base::Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The running version: kVersionText parsed.
[[nodiscard]] const SemanticVersion& running_version();

// The application-wide policy. Calls travel as messages, not over an IPC
// origin, so connect-src carries `ipc:` alone.
[[nodiscard]] std::string_view content_security_policy();

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view url;  // an application page
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool visible = true;
};

// The launcher `connection`, the one window created at start.
[[nodiscard]] const WindowConfig& connection_window();

}  // namespace config
