#pragma once
// Small whole-file operations for the program's own settings files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.h"

namespace base::files {

// Creates `dir` and every missing parent, each new one 0700.
[[nodiscard]] bool make_private_directories(const std::filesystem::path& dir);

// Replaces the file's content with `text` through "<path>.tmp" and a rename,
// so a crash part-way leaves the previous content whole. The file is 0600.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& path, std::string_view text);

// The whole content; nothing when the file does not exist; an error for any
// other failure.
[[nodiscard]] Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

}  // namespace base::files
