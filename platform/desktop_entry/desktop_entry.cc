/*
 * Builds the Exec and string values of a desktop entry and writes finished text to disk, reporting
 * failures as text in the result. An Exec value passes through two layers: quote_argument() for
 * the command line, then escape_string() for the key file. Readers undo the layers in reverse, so
 * their order must not change. string_value() needs only the second layer, and both kinds of value
 * pass check_text() before anything is escaped. The functions share no state, and write_file()
 * takes its content as it comes, without checking it.
 */
#include "platform/desktop_entry/desktop_entry.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <system_error>

#include "platform/glib/glib_ptr.h"

namespace platform::desktop_entry {
namespace {

constexpr std::size_t kMaxDesktopIdBytes = 200;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Key files hold UTF-8 text; tab, line feed and carriage return have escapes, other
// control characters have none and would corrupt the file or the launch.
base::Result<void> check_text(std::string_view text, std::string_view what) {
  // Given an explicit length, GLib also rejects an embedded NUL, so a NUL is reported here as
  // invalid UTF-8 and not as a control character below.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return base::unexpected(std::string(what) + " is not valid UTF-8");
  }
  for (const char c : text) {
    // Where char is signed, the bytes of multi-byte characters are negative and would pass for
    // control characters: 0xC3 would compare as -61, below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    const bool escapable = c == '\t' || c == '\n' || c == '\r';
    if ((byte < 0x20 && !escapable) || byte == 0x7f) {
      return base::unexpected(std::string(what) + " contains a control character");
    }
  }
  return {};
}

// The key-file escapes of a string value. Leading and trailing blanks are written as \s
// because a reader trims them.
std::string escape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Escaping just the outermost blank is enough, because trimming stops at the backslash:
        // two blanks and "a" become "\s a". Inner blanks stay readable, and a text of one blank
        // becomes "\s".
        out += (i == 0 || i + 1 == text.size()) ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Characters that make an Exec argument need quotes.
bool needs_quotes(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";
  // An empty argument must be written as "" or it would vanish from the command line and shift the
  // arguments after it.
  return arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
}

// One Exec argument: '%' doubled (outside and inside quotes alike, since launchers expand
// field codes before they unquote), then quoted with \" \` \$ \\ escaped when needed.
std::string quote_argument(std::string_view arg) {
  // The decision is made on the raw argument. '%' is not a reserved character, so 50% becomes 50%%
  // without quotes.
  const bool quoted = needs_quotes(arg);
  std::string out;
  if (quoted) out += '"';
  for (const char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    // This backslash belongs to the command-line layer, and escape_string() later doubles it: a$b
    // becomes "a\$b" here and "a\\$b" in the file.
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

base::Result<void> check_desktop_id(std::string_view desktop_id) {
  if (desktop_id.empty()) return base::unexpected(std::string("the desktop id is empty"));
  if (desktop_id.size() > kMaxDesktopIdBytes) {
    return base::unexpected(std::string("the desktop id is longer than 200 bytes"));
  }
  // The first character has a stricter rule than the rest, so ids such as ".app" or "-app" are
  // refused although '.' and '-' are allowed further on.
  if (!is_ascii_alnum(desktop_id.front())) {
    return base::unexpected(std::string("the desktop id must start with a letter or digit"));
  }
  for (const char c : desktop_id) {
    // With '/' outside the allowed set, an accepted id stays a single path component when it is
    // used as a file name.
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') {
      return base::unexpected(
          std::string("the desktop id may hold only letters, digits, '.', '_' and '-'"));
    }
  }
  return {};
}

// Joins the quoted arguments with single blanks, then escapes the line as a whole. For example,
// {"/usr/bin/app", "a b"} with single_url gives /usr/bin/app "a b" %u.
base::Result<std::string> exec_value(const std::vector<std::string>& argv, FieldCode field) {
  if (argv.empty()) return base::unexpected(std::string("the command is empty"));
  // The empty test comes first because front() on an empty string is undefined.
  if (argv.front().empty() || argv.front().front() != '/') {
    return base::unexpected(std::string("the program path is not absolute"));
  }
  if (argv.front().find('%') != std::string::npos) {
    return base::unexpected(
        std::string("the program path holds '%', which launchers cannot start"));
  }
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    auto valid = check_text(argv[i], i == 0 ? "the program path" : "a command argument");
    if (!valid) return base::unexpected(std::move(valid).error());
    if (i != 0) line += ' ';
    line += quote_argument(argv[i]);
  }
  // The field code is added after quoting, since quote_argument() would double its '%' and turn it
  // into literal text.
  if (field == FieldCode::single_url) line += " %u";
  // The line starts with '/' or a quote, and an argument ending in a blank is closed by a quote,
  // so no blank here is outermost and the separators stay plain.
  return escape_string(line);
}

base::Result<void> check_program(const std::filesystem::path& program) {
  if (!program.is_absolute()) {
    return base::unexpected(program.string() + " is not an absolute path");
  }
  // Folders usually carry the execute bit as well, so the executable test alone would accept them.
  if (g_file_test(program.c_str(), G_FILE_TEST_IS_DIR) ||
      !g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
    return base::unexpected(program.string() + " is not an executable file");
  }
  return {};
}

base::Result<std::string> string_value(std::string_view text) {
  auto valid = check_text(text, "the text");
  if (!valid) return base::unexpected(std::move(valid).error());
  return escape_string(text);
}

base::Result<void> write_file(const std::filesystem::path& file, std::string_view content) {
  gchar* raw_existing = nullptr;
  gsize existing_size = 0;
  // The read error is dropped on purpose: a missing or unreadable file simply counts as different
  // and goes on to the write.
  if (g_file_get_contents(file.c_str(), &raw_existing, &existing_size, nullptr)) {
    const glib::CharPtr existing(raw_existing);
    // Returning here leaves the file's timestamp and mode as they are, so the 0644 below is not
    // applied to an identical file.
    if (std::string_view(raw_existing, existing_size) == content) return {};
  }
  const std::filesystem::path folder = file.parent_path();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    // errno is saved first because building the message may allocate and overwrite it.
    const int error = errno;
    return base::unexpected("cannot create " + folder.string() + ": " + g_strerror(error));
  }
  glib::ErrorSlot error;
  // The new content goes to a temporary file that is renamed over the old one, so a reader meets
  // either the old text or the new one, not a mixture.
  if (!g_file_set_contents_full(file.c_str(), content.data(), static_cast<gssize>(content.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, error.out())) {
    return base::unexpected("cannot write " + file.string() + ": " + error.message());
  }
  return {};
}

base::Result<std::filesystem::path> current_executable() {
  glib::ErrorSlot error;
  const glib::CharPtr target(g_file_read_link("/proc/self/exe", error.out()));
  if (!target) return base::unexpected("cannot find the running program: " + error.message());
  std::string path(target.get());
  // A program file replaced while it runs (an upgrade) reads back with this suffix.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) {
    // "/usr/bin/app (deleted)" becomes "/usr/bin/app" when an executable is there now. Otherwise
    // the path stays as read, suffix included.
    const std::string original = path.substr(0, path.size() - kDeleted.size());
    if (g_file_test(original.c_str(), G_FILE_TEST_IS_EXECUTABLE)) path = original;
  }
  if (path.empty() || path.front() != '/') {
    return base::unexpected(std::string("the running program has no absolute path"));
  }
  return std::filesystem::path(path);
}

}  // namespace platform::desktop_entry
