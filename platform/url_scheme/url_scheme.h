#pragma once
// Makes the application the desktop's handler for links of its own URL scheme: a desktop
// entry $XDG_DATA_HOME/applications/<desktop-id>.desktop that accepts
// x-scheme-handler/<scheme> and starts the program with the link as its argument, set as
// the default handler of that type ($XDG_CONFIG_HOME/mimeapps.list, through GIO).
// The calls touch the disk briefly.

#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"

namespace platform::url_scheme {

struct Handler {
  std::string scheme;                // lower case: a letter, then letters, digits, '+', '-', '.'
  std::string desktop_id;            // without ".desktop"
  std::string name;                  // the application's name in menus and choosers
  std::vector<std::string> command;  // an existing program's absolute path, then arguments;
                                     // the link follows them
  std::string icon;                  // themed icon name or absolute path; empty: none
};

// Writes the entry and makes it the scheme's default handler. Registering the same handler
// again rewrites nothing. Where the system already has the entry (an installed package's,
// in $XDG_DATA_DIRS/applications) starting this same program for the scheme, that entry is
// the handler and nothing is written for the user.
base::Result<void> register_handler(const Handler& handler);

// Whether the desktop's default handler for `scheme` is the entry `desktop_id`, as GIO in
// this process sees it: GIO notices a newly written entry through a file monitor, so for a
// moment after register_handler() wrote one this may still answer false.
base::Result<bool> is_default_handler(std::string_view scheme, std::string_view desktop_id);

}  // namespace platform::url_scheme
