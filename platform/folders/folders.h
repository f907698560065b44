#pragma once
// The per-user folders of the application, named after its identifier:
//   configuration  $XDG_CONFIG_HOME/<identifier>   (~/.config/<identifier>)
//   data           $XDG_DATA_HOME/<identifier>     (~/.local/share/<identifier>)
//   downloads      the XDG download folder, else <data>/downloads
// Each call creates what is missing and answers a folder that exists at that moment.
// The calls touch the disk: run them where blocking file work belongs.

#include <filesystem>
#include <string_view>

#include "base/result/result.h"

namespace platform::folders {

// An identifier names one folder: non-empty, at most 255 bytes, valid UTF-8, no '/',
// no control characters, not "." or "..", not starting with '.'.
base::Result<void> check_identifier(std::string_view identifier);

// The configuration and data folders are private to the user: created with mode 0700
// (missing parents too); an existing one is tightened to 0700, and one that is not a
// folder or belongs to another user is an error.
base::Result<std::filesystem::path> config_dir(std::string_view identifier);
base::Result<std::filesystem::path> data_dir(std::string_view identifier);

// The user's download folder (created when missing). When it is not configured (or is the
// home folder itself, which the XDG user-dirs convention uses to switch a folder off) or
// cannot be created, the folder "downloads" inside the data folder. An error only when
// neither can be had. GLib reads the user's folder settings (user-dirs.dirs) once per
// process; the folder itself is looked up and created anew at every call.
base::Result<std::filesystem::path> downloads_dir(std::string_view identifier);

}  // namespace platform::folders
