#pragma once
// Hands addresses, folders and files to the desktop: the user's default application
// for an address, the file manager for a folder or a file. Programs are started by GIO
// from their desktop entries; nothing here goes through a shell.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result/result.h"

namespace platform::opener {

// Opens an absolute address (scheme included) with the default application for its
// scheme. The caller decides which addresses may be opened. Returns once the application
// has been started; an error when the address is malformed or nothing handles it.
base::Result<void> open_uri(std::string_view uri);

// Opens an existing folder with the default application for folders.
base::Result<void> open_folder(const std::filesystem::path& folder);

enum class Revealed {
  in_file_manager,  // the file manager shows the folder with the file selected
  folder_opened,    // no file manager took the request: the file's folder was opened
};
using RevealDone = std::function<void(base::Result<Revealed>)>;

// Shows an existing file in its folder: the path is resolved to its canonical form and
// handed to the session's file manager (org.freedesktop.FileManager1 ShowItems); when
// that fails, the file's folder is opened instead. Never blocks: `done` runs later on
// the calling thread's GLib main context (the thread-default one, else the global
// default), which must be running for it to run.
void reveal(const std::filesystem::path& file, RevealDone done);

}  // namespace platform::opener
