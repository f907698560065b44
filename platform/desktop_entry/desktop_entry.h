#pragma once
// Writing freedesktop.org desktop entry files: desktop ids, Exec lines quoted
// so that a launcher hands the program exactly its arguments, string values,
// and an atomic write that leaves an identical file alone.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"

namespace platform::desktop_entry {

// A desktop id is a file name without ".desktop": ASCII letters, digits, '.', '_' and '-',
// starting with a letter or digit, at most 200 bytes.
base::Result<void> check_desktop_id(std::string_view desktop_id);

// What a launcher appends after the arguments.
enum class FieldCode {
  none,
  single_url,  // %u: one address, e.g. a link of our scheme
};

// The value of an Exec key: `argv` is the absolute program path followed by its arguments.
// Every element must be valid UTF-8 without control characters other than tab, line feed
// and carriage return. The program path must not hold '%': GIO looks the program up
// without undoing the "%%" that such a path needs, so no desktop using GIO could start it.
base::Result<std::string> exec_value(const std::vector<std::string>& argv,
                                     FieldCode field = FieldCode::none);

// Whether `program` is an absolute path to an executable file, as launchers require.
base::Result<void> check_program(const std::filesystem::path& program);

// A text as the value of a string key such as Name or Icon (same character rules).
base::Result<std::string> string_value(std::string_view text);

// Replaces `file` atomically with `content` (mode 0644), creating its folder (0700) when
// missing; a file that already holds exactly `content` is not rewritten.
base::Result<void> write_file(const std::filesystem::path& file, std::string_view content);

// The running program's absolute path.
base::Result<std::filesystem::path> current_executable();

}  // namespace platform::desktop_entry
