#pragma once
// The application's own notifications and launcher badge. Every notification
// of the program goes out through here, so text from a page or a server is
// handled one way: the title is sent as plain text (notification servers
// never read markup in titles), and the body is escaped wherever the server
// reads markup in bodies.
//
// Both calls wait for the session bus: run them on the blocking pool.

#include <cstdint>
#include <string_view>

#include "base/result/result.h"

namespace attention {

// Shows a notification; an empty body sends none. An error when no
// notification server answers or it refuses the notification.
[[nodiscard]] base::Result<void> show_notification(std::string_view title, std::string_view body);

// The count on the application's launcher icon; 0 removes it.
[[nodiscard]] base::Result<void> set_badge_count(std::uint32_t count);

}  // namespace attention
