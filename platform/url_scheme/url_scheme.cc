/*
 * Makes a program the user's default handler for a URL scheme by means of a desktop entry and the
 * MIME type x-scheme-handler/<scheme>. register_handler() validates all its input and builds the
 * entry text before it touches the disk. It stops early if a system-wide entry already does the
 * job; otherwise it writes the user's entry, loads it back through GIO and records it as the
 * default. is_default_handler() only asks GIO and changes nothing. The desktop id and the type
 * string tie the steps together: both functions derive them with the same helpers.
 */
#include "platform/url_scheme/url_scheme.h"

#include <gio/gdesktopappinfo.h>

#include <filesystem>

#include "platform/desktop_entry/desktop_entry.h"
#include "platform/glib/glib_ptr.h"

namespace platform::url_scheme {
namespace {

constexpr std::size_t kMaxSchemeBytes = 64;

// The scheme is pasted unescaped into the MIME type and the entry's MimeType line, so the
// permitted characters leave out ';', '/' and line breaks, which would change the meaning there.
base::Result<void> check_scheme(std::string_view scheme) {
  // Explicit ASCII ranges, because islower() and its kin depend on the locale.
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (scheme.empty() || scheme.size() > kMaxSchemeBytes || !lower(scheme.front())) {
    return base::unexpected(std::string("the scheme must start with a lower-case letter"));
  }
  for (const char c : scheme) {
    if (!lower(c) && !digit(c) && c != '+' && c != '-' && c != '.') {
      return base::unexpected(
          std::string("the scheme may hold only lower-case letters, digits, '+', '-' and '.'"));
    }
  }
  return {};
}

// Both public functions pass through here before they build a type or file name from their
// arguments.
base::Result<void> check_names(std::string_view scheme, std::string_view desktop_id) {
  auto scheme_valid = check_scheme(scheme);
  if (!scheme_valid) return scheme_valid;
  return desktop_entry::check_desktop_id(desktop_id);
}

std::string content_type(std::string_view scheme) {
  return "x-scheme-handler/" + std::string(scheme);
}

// The same string serves as the entry's file name and as the id GIO reports, so "viewer" becomes
// "viewer.desktop" for both.
std::string app_id(std::string_view desktop_id) { return std::string(desktop_id) + ".desktop"; }

// Name, icon and command each go through desktop_entry before they are joined, and the first
// failure ends the work with no text produced. An icon whose value comes out empty just leaves out
// its line.
base::Result<std::string> entry_content(const Handler& handler) {
  if (handler.name.empty()) return base::unexpected(std::string("the handler has no name"));
  auto name = desktop_entry::string_value(handler.name);
  if (!name) return base::unexpected("the handler's name: " + std::move(name).error());
  auto icon = desktop_entry::string_value(handler.icon);
  if (!icon) return base::unexpected("the handler's icon: " + std::move(icon).error());
  auto exec = desktop_entry::exec_value(handler.command, desktop_entry::FieldCode::single_url);
  if (!exec) return base::unexpected(std::move(exec).error());
  auto program = desktop_entry::check_program(handler.command.front());
  if (!program) return base::unexpected(std::move(program).error());
  std::string content = "[Desktop Entry]\nType=Application\nVersion=1.5\nName=" + *name + "\n";
  if (!icon->empty()) content += "Icon=" + *icon + "\n";
  // MimeType is a list whose items end in ';', so the scheme "demo" gives
  // "MimeType=x-scheme-handler/demo;".
  content += "Exec=" + *exec + "\nTerminal=false\nMimeType=" + content_type(handler.scheme) + ";\n";
  return content;
}

bool default_is(const std::string& type, const std::string& id) {
  const glib::ObjectPtr<GAppInfo> current(g_app_info_get_default_for_type(type.c_str(), FALSE));
  // g_strcmp0() accepts null, which GIO returns for an application without an id.
  return current && g_strcmp0(g_app_info_get_id(current.get()), id.c_str()) == 0;
}

// Whether the user's mimeapps.list already names `id` first for `type`. Read from the file:
// GIO's view in this process lags behind changes that others make to it.
bool user_list_names(const std::string& type, const std::string& id) {
  const std::filesystem::path list =
      std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list";
  const glib::KeyFilePtr file(g_key_file_new());
  // A missing or unreadable list counts as not naming the id, so registration goes on to set the
  // default.
  if (!g_key_file_load_from_file(file.get(), list.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  const glib::StrvPtr ids(g_key_file_get_string_list(file.get(), "Default Applications",
                                                     type.c_str(), nullptr, nullptr));
  // Only the first id counts: with "a.desktop;b.desktop;" the answer is true for a.desktop and
  // false for b.desktop. The list is null when the group or key is absent.
  return ids && ids.get()[0] != nullptr && id == ids.get()[0];
}

// The entry may give a bare command name, so it is looked up in PATH first. equivalent() then
// compares the files themselves, not their spelling, so a symbolic link to the program matches.
bool same_program(const char* executable, const std::string& program) {
  if (executable == nullptr) return false;
  const glib::CharPtr found(g_find_program_in_path(executable));
  if (!found) return false;
  std::error_code error;
  return std::filesystem::equivalent(found.get(), program, error) && !error;
}

// GIO returns null when the entry has no MimeType key. The comparison is exact, with no wildcards
// or parent types.
bool lists_type(GDesktopAppInfo* info, const std::string& type) {
  const glib::StrvPtr types(g_desktop_app_info_get_string_list(info, "MimeType", nullptr));
  if (!types) return false;
  for (gchar** entry = types.get(); *entry != nullptr; ++entry) {
    if (type == *entry) return true;
  }
  return false;
}

// Whether a system data folder holds the entry `id`, starting `program` for `type`.
bool installed_entry_handles(const std::string& id, const std::string& type, const std::string& program) {
  // Walks the system folders in order of precedence; the user's own data folder is not among them.
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    const std::filesystem::path file = std::filesystem::path(*dir) / "applications" / id;
    if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
    // GIO also returns null for an entry whose program is not installed, and the answer is then
    // false.
    const glib::ObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    // The first folder that has the entry is the one the desktop reads.
    return info && same_program(g_app_info_get_executable(G_APP_INFO(info.get())), program) &&
           lists_type(info.get(), type);
  }
  return false;
}

}  // namespace

base::Result<void> register_handler(const Handler& handler) {
  auto names = check_names(handler.scheme, handler.desktop_id);
  if (!names) return names;
  auto content = entry_content(handler);
  if (!content) return base::unexpected(std::move(content).error());
  const gchar* data = g_get_user_data_dir();
  // A relative folder would make the entry's location depend on the current directory.
  if (data == nullptr || data[0] != '/') {
    return base::unexpected(std::string("XDG_DATA_HOME is not an absolute path"));
  }
  const std::string id = app_id(handler.desktop_id);
  const std::string type = content_type(handler.scheme);
  // A user entry with the same id would hide the system one. When the system entry already starts
  // this program for this type, nothing is written and the current default is left alone.
  if (installed_entry_handles(id, type, handler.command.front())) return {};
  const std::filesystem::path file = std::filesystem::path(data) / "applications" / id;
  auto written = desktop_entry::write_file(file, *content);
  if (!written) return written;

  // Loaded from its file rather than by id: GIO's index of the applications folder may
  // not have seen the file yet.
  const glib::ObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) return base::unexpected(file.string() + " is not a valid desktop entry");
  const char* loaded_id = g_app_info_get_id(G_APP_INFO(info.get()));
  // GIO derives the id from where the file lies among the folders it searches, and the default is
  // stored by id. Without a match, the stored name would not lead back to this file.
  if (g_strcmp0(loaded_id, id.c_str()) != 0) {
    return base::unexpected(file.string() + " is not found under the desktop id " + id);
  }
  // Saves rewriting mimeapps.list when the same handler is registered again. The entry file itself
  // has been written by now, so a changed name or command still takes effect.
  if (user_list_names(type, id)) return {};
  glib::ErrorSlot error;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), error.out())) {
    return base::unexpected("cannot make " + id + " the handler of " + type + ": " +
                            error.message());
  }
  return {};
}

// Asks GIO for the effective default, so one set system-wide counts as well, unlike the check in
// register_handler(), which reads the user's list alone.
base::Result<bool> is_default_handler(std::string_view scheme, std::string_view desktop_id) {
  auto names = check_names(scheme, desktop_id);
  if (!names) return base::unexpected(std::move(names).error());
  return default_is(content_type(scheme), app_id(desktop_id));
}

}  // namespace platform::url_scheme
