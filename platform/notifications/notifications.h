#pragma once
// Desktop notifications through the session's notification server
// (org.freedesktop.Notifications, through libnotify), and the badge count on the
// application's launcher icon (the Unity LauncherEntry signal that docks and task bars
// listen for).
//
// show() and server_capabilities() wait for a D-Bus round trip: call them on a worker,
// never on the main thread. set_badge() only queues a signal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"

namespace platform::notifications {

// Who is notifying: the name the server shows, and the desktop id (without ".desktop")
// that lets it find the application's icon and settings.
struct Sender {
  std::string app_name;
  std::string desktop_id;
};

// The title is always plain text. The body is taken as it is: where the server has the
// "body-markup" capability it interprets markup in the body, so a body built from
// outside text must go through escape_body_markup() there. Empty body or icon: none.
// The icon is a themed icon name or an absolute file path.
struct Notification {
  std::string title;
  std::string body;
  std::string icon;
};

// Shows the notification. An error when the server cannot be reached or refuses it, or
// when a text is not valid UTF-8 or holds a NUL.
base::Result<void> show(const Sender& sender, const Notification& notification);

struct ServerCapabilities {
  std::vector<std::string> names;  // as the server lists them
  [[nodiscard]] bool has(std::string_view name) const;
  [[nodiscard]] bool body_markup() const { return has("body-markup"); }
};

// Asks the server what it supports. An error when no server answers.
base::Result<ServerCapabilities> server_capabilities();

// The text with '&', '<' and '>' written as entities, so a server that reads markup in
// bodies shows it literally.
std::string escape_body_markup(std::string_view text);

// Sets the badge of the application's launcher icon to `count`; 0 hides it. An error when
// the desktop id is invalid or there is no session bus. Whether anything shows the badge
// is up to the desktop.
base::Result<void> set_badge(std::string_view desktop_id, std::uint32_t count);

}  // namespace platform::notifications
