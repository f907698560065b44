/*
 * Parses and prints semantic versions and holds the fixed values of the application: its running
 * version, content security policy and launcher window. The version parser cuts the text from the
 * right, build part first, and hands the pieces to two small validators. The running version goes
 * through that same parser once and is then shared, as the window is, by reference to a static
 * object.
 */
#include "config/app/app_config.h"

#include <charconv>
#include <cstdlib>

namespace config {
namespace {

// Accepts "0" and "10" but not "" or "01". from_chars takes no sign for an unsigned value, reports
// overflow through `ec`, and must have consumed the whole text, which refuses "3.4" or "1x".
std::optional<std::uint64_t> decimal_part(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Letters, digits, '-' and '.', with no empty piece between dots: "beta.1" passes, while ".1",
// "1." and "a..b" do not.
bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return text.front() != '.' && text.back() != '.' && text.find("..") == std::string_view::npos;
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

base::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part goes first because it may itself contain '-': in "1.0.0+b-5" looking for the
  // dash first would take "5" for a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!is_identifier_text(version.build)) return base::unexpected(std::string("bad build part"));
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_text(version.pre_release)) {
      return base::unexpected(std::string("bad pre-release part"));
    }
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  // Searching on from npos + 1 would start again at 0, so a missing first dot is passed on as a
  // missing second one. In "1.10.2" the dots are at 1 and 4, and the minor part is the 4 - 1 - 1 =
  // 2 characters "10".
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return base::unexpected(std::string("not three numbers"));
  const auto major = decimal_part(text.substr(0, first));
  const auto minor = decimal_part(text.substr(first + 1, second - first - 1));
  const auto patch = decimal_part(text.substr(second + 1));
  if (!major || !minor || !patch) return base::unexpected(std::string("not three numbers"));
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

const SemanticVersion& running_version() {
  static const SemanticVersion version = [] {
    auto parsed = parse_semantic_version(kVersionText);
    if (!parsed) std::abort();  // the built-in version always parses
    return std::move(parsed).value();
  }();
  return version;
}

// Directives are joined by "; " with no semicolon after the last; assets::page_policy parses this
// text and adds script hashes to it.
std::string_view content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; img-src 'self' https: data: blob:; connect-src ipc:; "
         "object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

// The values are positional: width, height, minimum width, minimum height, center, visible. The
// window therefore starts centered and hidden.
const WindowConfig& connection_window() {
  static constexpr WindowConfig window{"connection", kProductName, "index.html", 620, 760,
                                       480,          640,          true,         false};
  return window;
}

}  // namespace config
