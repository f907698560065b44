/*
 * Supplies the test environment: folders named by environment variables, a recorder that stands in
 * for desktop applications, and mock D-Bus services in child processes. A launched recorder leaves
 * a NUL-separated .args file in the record folder, which the record functions parse back into
 * argument lists. Bus queries, and tests that listen for signals, share one connection that is
 * separate from GLib's default one. Starting and stopping a mock both wait for its bus name to
 * change hands, so services with the same name can follow one another.
 */
#include "tests/platform/session_support.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace platform_test {
namespace {

// An unset, empty or relative value throws. Tests delete and write below these paths, and a
// relative one would be resolved against the current directory.
std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') {
    throw std::runtime_error(std::string(name) +
                             " is not set: run the test through run_in_session.sh");
  }
  return value;
}

std::filesystem::path record_dir() { return env_path("PLATFORM_TEST_RECORD_DIR"); }

// Treats NUL as a terminator, not a separator: "a\0\0" gives "a" and an empty string, so empty
// arguments survive. A tail without its NUL is dropped.
std::vector<std::string> split_nul(const std::string& data) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t end = data.find('\0', start);
    if (end == std::string::npos) break;
    parts.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::filesystem::path home() { return env_path("HOME"); }
std::filesystem::path config_home() { return env_path("XDG_CONFIG_HOME"); }
std::filesystem::path data_home() { return env_path("XDG_DATA_HOME"); }
// The variable may hold a colon-separated list by convention; here the whole value is taken as one
// path, so the session has to set a single folder.
std::filesystem::path system_config_dir() { return env_path("XDG_CONFIG_DIRS"); }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Missing parent folders are created and old content is replaced. The stream closes when the
// function returns, so the data is written out before the caller goes on to a reader.
void write_file(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::filesystem::path recorder_program() { return PLATFORM_TEST_RECORDER; }

std::filesystem::path copy_recorder_to(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(recorder_program(), path,
                             std::filesystem::copy_options::overwrite_existing);
  // Replaces the copied mode with exactly 0700, so the copy can be started whatever the mode of
  // the source was.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

void clear_records() {
  for (const auto& entry : std::filesystem::directory_iterator(record_dir())) {
    std::filesystem::remove(entry.path());
  }
}

std::vector<std::vector<std::string>> records() {
  std::vector<std::vector<std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator(record_dir())) {
    // Skips the .tmp files that a recorder is still writing; the rename to .args happens when the
    // content is complete. The order of the result is the directory's, not the order of the
    // launches.
    if (entry.path().extension() == ".args") found.push_back(split_nul(read_file(entry.path())));
  }
  return found;
}

// Gives nullopt when no record turns up in time. With several records the one returned is
// arbitrary, so call clear_records() before the launch that is to be observed.
std::optional<std::vector<std::string>> wait_for_record() {
  if (!spin_until([] { return !records().empty(); })) return std::nullopt;
  return records().front();
}

void install_recorder_handler(const std::string& desktop_id,
                              const std::vector<std::string>& types) {
  std::string mime;
  // Each type gets a closing semicolon, as desktop entry lists want: two types become
  // "inode/directory;x-scheme-handler/https;".
  for (const auto& type : types) mime += type + ";";
  const auto file = data_home() / "applications" / (desktop_id + ".desktop");
  // The program path is quoted because it may contain spaces, and %U hands over the addresses as
  // separate arguments.
  write_file(file, "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" +
                       recorder_program().string() + "\" %U\nMimeType=" + mime + "\n");
  const platform::glib::ObjectPtr<GDesktopAppInfo> info(
      g_desktop_app_info_new_from_filename(file.c_str()));
  // A failed ASSERT leaves just this function; the calling test goes on, so handlers may then be
  // missing in its later steps.
  ASSERT_TRUE(info) << file;
  for (const auto& type : types) {
    platform::glib::ErrorSlot error;
    ASSERT_TRUE(
        g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), error.out()))
        << type << ": " << error.message();
  }
}

// Connects on first use and keeps the connection until the process ends. If connecting throws, the
// static stays uninitialised and the next call tries again. The message bus flag makes GLib
// register with the bus, which it requires before it accepts other calls.
GDBusConnection* bus() {
  static GDBusConnection* connection = [] {
    platform::glib::ErrorSlot error;
    GDBusConnection* made = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out());
    if (made == nullptr) throw std::runtime_error("no session bus: " + error.message());
    return made;
  }();
  return connection;
}

bool name_has_owner(const std::string& name) {
  platform::glib::ErrorSlot error;
  const platform::glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  // A failed call counts as "no owner", so false can also mean that the bus did not answer.
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

MockService::MockService(std::vector<std::string> arguments, std::string name,
                         std::string object_path)
    : name_(std::move(name)), object_path_(std::move(object_path)) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<const gchar*> raw;
  // Borrows the strings of argv, which therefore must not change until the process is started; the
  // closing null marks the end of the list for GLib.
  for (const auto& arg : argv) raw.push_back(arg.c_str());
  raw.push_back(nullptr);
  platform::glib::ErrorSlot error;
  process_.reset(g_subprocess_newv(raw.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, error.out()));
  if (!process_) {
    ADD_FAILURE() << "cannot start dbusmock: " << error.message();
    return;
  }
  // The process exists long before Python has claimed the name, and calls sent earlier would fail,
  // hence the wait of up to 30 seconds.
  running_ = spin_until([this] { return name_has_owner(name_); }, 30s);
  if (!running_) ADD_FAILURE() << name_ << " did not appear on the bus";
}

// Forcing the exit only sends the signal, so the process is waited for, and then the bus, which
// notices the lost connection a little later. Without the second wait, the next mock could still
// find the name taken.
MockService::~MockService() {
  if (!process_) return;
  g_subprocess_force_exit(process_.get());
  g_subprocess_wait(process_.get(), nullptr, nullptr);
  if (!spin_until([this] { return !name_has_owner(name_); })) {
    ADD_FAILURE() << name_ << " stayed on the bus";
  }
}

void MockService::add_method(const std::string& method, const std::string& in_signature,
                             const std::string& out_signature, const std::string& code) {
  platform::glib::ErrorSlot error;
  const platform::glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus(), name_.c_str(), object_path_.c_str(), "org.freedesktop.DBus.Mock", "AddMethod",
      g_variant_new("(sssss)", "", method.c_str(), in_signature.c_str(), out_signature.c_str(),
                    code.c_str()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  ASSERT_TRUE(reply) << "AddMethod " << method << ": " << error.message();
}

// The log is an array of (time, method name, arguments) entries, of which those with a matching
// name are kept in their order. A failed query is recorded as a test failure and gives an empty
// list.
std::vector<platform::glib::VariantPtr> MockService::calls(const std::string& method) {
  std::vector<platform::glib::VariantPtr> found;
  platform::glib::ErrorSlot error;
  const platform::glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus(), name_.c_str(), object_path_.c_str(), "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
      G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) {
    ADD_FAILURE() << "GetCalls: " << error.message();
    return found;
  }
  const platform::glib::VariantPtr list(g_variant_get_child_value(reply.get(), 0));
  for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
    const platform::glib::VariantPtr call(g_variant_get_child_value(list.get(), i));
    const platform::glib::VariantPtr called(g_variant_get_child_value(call.get(), 1));
    if (method != g_variant_get_string(called.get(), nullptr)) continue;
    // The arguments come as "av"; unwrap each into a tuple.
    const platform::glib::VariantPtr args(g_variant_get_child_value(call.get(), 2));
    // Rebuilds the arguments as they were sent: for ShowItems, a boxed "as" and a boxed "s" become
    // a tuple of type "(ass)", so tests can index arguments by position.
    GVariantBuilder tuple;
    g_variant_builder_init(&tuple, G_VARIANT_TYPE_TUPLE);
    for (gsize a = 0; a < g_variant_n_children(args.get()); ++a) {
      const platform::glib::VariantPtr boxed(g_variant_get_child_value(args.get(), a));
      const platform::glib::VariantPtr inner(g_variant_get_variant(boxed.get()));
      g_variant_builder_add_value(&tuple, inner.get());
    }
    // The builder returns a floating reference; sinking it makes it a full one, which VariantPtr
    // then releases.
    found.emplace_back(g_variant_ref_sink(g_variant_builder_end(&tuple)));
  }
  return found;
}

// Runs the program to its end and returns its standard output; argv must not be empty. If the
// program cannot be started, the status is -1 and the output empty.
std::string run_program(const std::vector<std::string>& argv, int* status) {
  std::vector<const gchar*> raw;
  for (const auto& arg : argv) raw.push_back(arg.c_str());
  raw.push_back(nullptr);
  platform::glib::ErrorSlot error;
  const platform::glib::ObjectPtr<GSubprocess> process(
      g_subprocess_newv(raw.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.out()));
  if (!process) {
    ADD_FAILURE() << "cannot start " << argv.front() << ": " << error.message();
    *status = -1;
    return {};
  }
  gchar* out = nullptr;
  if (!g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, &out, nullptr, error.out())) {
    ADD_FAILURE() << argv.front() << ": " << error.message();
  }
  // Takes over the buffer that GLib allocated, so it is freed on return, after the text has been
  // copied into the result. It is null when reading failed, which gives an empty string.
  const platform::glib::CharPtr owned(out);
  *status = g_subprocess_get_exit_status(process.get());
  return out != nullptr ? out : "";
}

}  // namespace platform_test
