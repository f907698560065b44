/*
 * Maps a desktop id to a file in the user's autostart directory, then writes, masks, removes or
 * inspects the key file there. Each public call resolves that path first, which also checks the
 * id, so a rejected id fails before an entry is changed. Switching off and querying may also
 * search the system directories, because a system entry changes what a missing user file means. No
 * state is kept between calls: the files are the record.
 */
#include "platform/autostart/autostart.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/desktop_entry/desktop_entry.h"
#include "platform/glib/glib_ptr.h"

namespace platform::autostart {
namespace {

std::string file_name(std::string_view desktop_id) { return std::string(desktop_id) + ".desktop"; }

// Only builds the path; the file need not exist. With "/home/u/.config" as the config directory,
// the id "app" gives "/home/u/.config/autostart/app.desktop".
base::Result<std::filesystem::path> user_entry(std::string_view desktop_id) {
  auto valid = desktop_entry::check_desktop_id(desktop_id);
  if (!valid) return base::unexpected(std::move(valid).error());
  const gchar* config = g_get_user_config_dir();
  // A relative directory would resolve against the working directory, so one id could name
  // different files from run to run.
  if (config == nullptr || config[0] != '/') {
    return base::unexpected(std::string("XDG_CONFIG_HOME is not an absolute path"));
  }
  return std::filesystem::path(config) / "autostart" / file_name(desktop_id);
}

// The first directory holding the file wins, in GLib's order. The id is not checked here: callers
// must have passed it through user_entry first.
std::optional<std::filesystem::path> system_entry(std::string_view desktop_id) {
  for (const gchar* const* dir = g_get_system_config_dirs(); *dir != nullptr; ++dir) {
    if ((*dir)[0] != '/') continue;
    std::filesystem::path candidate =
        std::filesystem::path(*dir) / "autostart" / file_name(desktop_id);
    if (g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS)) return candidate;
  }
  return std::nullopt;
}

// The whole text is built before enable writes, so a rejected name or command leaves an existing
// entry as it was.
base::Result<std::string> entry_content(const Entry& entry) {
  if (entry.name.empty()) return base::unexpected(std::string("the entry has no name"));
  auto name = desktop_entry::string_value(entry.name);
  if (!name) return base::unexpected("the entry's name: " + std::move(name).error());
  auto exec = desktop_entry::exec_value(entry.command);
  if (!exec) return base::unexpected(std::move(exec).error());
  auto program = desktop_entry::check_program(entry.command.front());
  if (!program) return base::unexpected(std::move(program).error());
  std::string content = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
  content += "Name=" + *name + "\n";
  content += "Exec=" + *exec + "\n";
  content += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return content;
}

// A boolean key that is present and reads as `value`; a missing or malformed one is not.
bool key_is(GKeyFile* file, const char* key, bool value) {
  glib::ErrorSlot error;
  const gboolean read = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, error.out());
  // A failed read also returns FALSE, so the error has to be tested too; otherwise an absent key
  // would match `false` and is_enabled would report the entry as switched off.
  return !error && (read != FALSE) == value;
}

}  // namespace

base::Result<void> enable(const Entry& entry) {
  auto path = user_entry(entry.desktop_id);
  if (!path) return base::unexpected(std::move(path).error());
  auto content = entry_content(entry);
  if (!content) return base::unexpected(std::move(content).error());
  return desktop_entry::write_file(*path, *content);
}

base::Result<void> disable(std::string_view desktop_id) {
  auto path = user_entry(desktop_id);
  if (!path) return base::unexpected(std::move(path).error());
  // Deleting the user's file would uncover the system entry and let it start again, so the mask is
  // written even if the user had no file.
  if (system_entry(desktop_id)) {
    const std::string mask =
        "[Desktop Entry]\nType=Application\nName=" + std::string(desktop_id) + "\nHidden=true\n";
    return desktop_entry::write_file(*path, mask);
  }
  // A file that is already gone counts as success, so disabling twice is harmless.
  if (g_remove(path->c_str()) != 0 && errno != ENOENT) {
    // Saved first, since building the message can overwrite errno.
    const int error = errno;
    return base::unexpected("cannot remove " + path->string() + ": " + g_strerror(error));
  }
  return {};
}

base::Result<bool> is_enabled(std::string_view desktop_id) {
  auto user = user_entry(desktop_id);
  if (!user) return base::unexpected(std::move(user).error());
  std::optional<std::filesystem::path> path;
  // Existence alone decides: a hidden or malformed user file still shadows the system entry, with
  // no fallback.
  if (g_file_test(user->c_str(), G_FILE_TEST_EXISTS)) {
    path = *user;
  } else {
    path = system_entry(desktop_id);
  }
  if (!path) return false;

  const glib::KeyFilePtr file(g_key_file_new());
  glib::ErrorSlot error;
  if (!g_key_file_load_from_file(file.get(), path->c_str(), G_KEY_FILE_NONE, error.out())) {
    // A file that does not parse is skipped by the session; one we cannot read is a fault.
    if (error.get()->domain == G_KEY_FILE_ERROR) return false;
    return base::unexpected("cannot read " + path->string() + ": " + error.message());
  }
  if (!g_key_file_has_group(file.get(), G_KEY_FILE_DESKTOP_GROUP)) return false;
  if (key_is(file.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, true)) return false;
  if (key_is(file.get(), "X-GNOME-Autostart-enabled", false)) return false;
  // The error is dropped because a missing Exec yields null, which counts as not enabled, just
  // like an empty one.
  const glib::CharPtr exec(g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP,
                                                 G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  return exec != nullptr && exec.get()[0] != '\0';
}

}  // namespace platform::autostart
