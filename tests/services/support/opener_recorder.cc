/*
 * Registers a small shell script as the default handler for http and https links and reads back
 * what the script logged. The install step writes the script and its desktop entry and then sets
 * the defaults through GIO; the returned object holds just the log path, so reading and clearing
 * work on the file alone.
 */
#include "tests/services/support/opener_recorder.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace services_test {
namespace {

constexpr const char* kDesktopId = "tavrenhold-test-browser.desktop";

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

base::Result<OpenerRecorder> OpenerRecorder::install(const std::filesystem::path& folder) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // Without this variable the entry's place is unknown, so nothing is written.
  if (!data_home || !*data_home) return base::unexpected(std::string("XDG_DATA_HOME is not set"));
  const std::filesystem::path log = folder / "opened.txt";
  const std::filesystem::path program = folder / "record-open.sh";
  // Each launch appends one line, which keeps the order of opening.
  write(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  // The script needs the execute bit to be launched.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const std::filesystem::path entry = std::filesystem::path(data_home) / "applications" / kDesktopId;
  write(entry, "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + program.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return base::unexpected("cannot read " + entry.string());
  for (const char* type : {"x-scheme-handler/https", "x-scheme-handler/http"}) {
    GError* error = nullptr;
    // The first failure ends the installation; a default already set for the earlier type stays.
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type, &error)) {
      std::string why = error ? error->message : "unknown";
      g_clear_error(&error);
      g_object_unref(info);
      return base::unexpected("cannot make the recorder the handler of " + std::string(type) + ": " + why);
    }
  }
  g_object_unref(info);
  return OpenerRecorder(log);
}

// A log that does not exist yet reads as an empty list.
std::vector<std::string> OpenerRecorder::opened() const {
  std::ifstream in(log_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Removing a file that is not there is no error.
void OpenerRecorder::clear() const { std::filesystem::remove(log_); }

}  // namespace services_test
