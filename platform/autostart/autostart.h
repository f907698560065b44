#pragma once
// Start at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<desktop-id>.desktop, which the session starts at login.
// The calls touch the disk briefly.

#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"

namespace platform::autostart {

struct Entry {
  std::string desktop_id;            // without ".desktop"
  std::string name;                  // shown in the session's list of start-up programs
  std::vector<std::string> command;  // an existing program's absolute path, then its arguments
};

// Writes the user's entry for `entry.desktop_id` (replacing any other content there, such
// as a switch-off by the desktop's settings). Writing the same entry again changes nothing.
base::Result<void> enable(const Entry& entry);

// Removes the user's entry. When a system-wide entry of the same id exists (in
// $XDG_CONFIG_DIRS/autostart), the user's entry becomes one marked Hidden instead, which
// is how a user switches a system entry off.
base::Result<void> disable(std::string_view desktop_id);

// Whether the session would start the entry: the user's entry when there is one, else the
// first system-wide one, is a readable desktop entry with an Exec line that neither Hidden
// nor X-GNOME-Autostart-enabled switches off.
base::Result<bool> is_enabled(std::string_view desktop_id);

}  // namespace platform::autostart
