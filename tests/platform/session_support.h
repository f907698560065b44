#pragma once
// Test helpers for the platform tests, which run_in_session.sh starts with a fresh HOME,
// XDG folders and a private session bus.

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/glib/glib_ptr.h"

namespace platform_test {

using namespace std::chrono_literals;

std::filesystem::path home();
std::filesystem::path config_home();
std::filesystem::path data_home();
std::filesystem::path system_config_dir();  // the one entry of $XDG_CONFIG_DIRS

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& content);

// Runs the default main context until `done` holds or `limit` passes; true when it held.
template <class Predicate>
bool spin_until(Predicate done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  return true;
}

// The recording stand-in application (record_args): the path of the program, a copy of it
// placed at `path`, and the argument lists that its runs have recorded.
std::filesystem::path recorder_program();
std::filesystem::path copy_recorder_to(const std::filesystem::path& path);
void clear_records();
std::vector<std::vector<std::string>> records();
// Waits for the first run to record its arguments; nothing after 10 s.
std::optional<std::vector<std::string>> wait_for_record();

// Installs the recorder as the desktop entry `desktop_id` (Exec=<recorder> %U), made the
// default handler of each content type in `types`.
void install_recorder_handler(const std::string& desktop_id, const std::vector<std::string>& types);

// The session bus of the test, a connection of its own.
GDBusConnection* bus();
bool name_has_owner(const std::string& name);

// A python3-dbusmock service on the session bus, stopped (and its name gone) when dropped.
class MockService {
 public:
  // `arguments` follow "python3 -m dbusmock"; `name` is the bus name it takes.
  MockService(std::vector<std::string> arguments, std::string name, std::string object_path);
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;
  ~MockService();

  [[nodiscard]] bool running() const { return running_; }
  // Adds a method to the main interface of the main object (python code as dbusmock takes it).
  void add_method(const std::string& method, const std::string& in_signature,
                  const std::string& out_signature, const std::string& code);
  // The calls of `method` so far, each as its argument tuple.
  std::vector<platform::glib::VariantPtr> calls(const std::string& method);

 private:
  platform::glib::ObjectPtr<GSubprocess> process_;
  std::string name_;
  std::string object_path_;
  bool running_ = false;
};

// Runs a program (never a shell) and gives its standard output; its exit status in `status`.
std::string run_program(const std::vector<std::string>& argv, int* status);

}  // namespace platform_test
