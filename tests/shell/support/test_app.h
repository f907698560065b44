#pragma once
// The one application of an engine-test process: the real GTK + WebKitGTK
// shell, started once; the tests run inside its main loop (from a job posted
// by the setup hook) and drive the loop while they wait.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/application.h"

namespace shell::test {

using namespace std::chrono_literals;

// A policy for test pages: scripts from the page's own origin only.
inline constexpr const char* kTestPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; frame-src *";

class MemoryAssets final : public AssetSource {
 public:
  void put(const std::string& path, std::string content_type, std::string body,
           std::optional<std::string> policy = std::string(kTestPolicy));
  void html(const std::string& path, std::string body) { put(path, "text/html", std::move(body)); }
  void script(const std::string& path, std::string body) { put(path, "text/javascript", std::move(body), {}); }
  [[nodiscard]] base::Result<Asset> fetch(std::string_view path) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Asset, std::less<>> assets_;
};

struct RecordedQuery {
  std::string command;
  std::string window_label;
  std::string address;
};

class TestAuthority final : public PermissionAuthority {
 public:
  [[nodiscard]] bool allows(const PermissionQuery& query) const override;
  void refuse(const std::string& command);
  void reset();
  [[nodiscard]] std::vector<RecordedQuery> queries() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> refused_;
  mutable std::vector<RecordedQuery> queries_;
};

Application& app();
MemoryAssets& assets();
TestAuthority& authority();

// Registers a command for the rest of the test; all are dropped between tests.
void on_command(const std::string& name, std::function<void(CommandCall& call)> command);

// Window and menu events for the rest of the test.
void on_window_event(std::function<void(Window& window, WindowEvent& event)> hook);
void on_menu_event(std::function<void(const MenuEvent& event)> hook);

// Drives the main loop until `done`; fails the test after `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

// Drives the main loop for a while, for effects that must not happen.
void spin_for(std::chrono::milliseconds duration);

// Runs a script in the page and waits for its completion value.
base::Result<base::json::Value> evaluate(WebView& view, const std::string& script);
// Evaluates `expression` (which may be a promise) in the page and waits for it
// to settle: {"ok": true, "value": ...} or {"ok": false, "error": "<text>"}.
base::json::Value settle(WebView& view, const std::string& expression);

struct PageLoads {
  std::vector<std::pair<PageLoadEvent, std::string>> events;
  [[nodiscard]] std::size_t finished() const;
};
// The page loads recorded for a window opened with open_window.
PageLoads& page_loads(const std::string& label);

// Opens a window (hidden unless the options say otherwise), records its page
// loads, and waits until its first page finished loading.
Window& open_window(WindowOptions options);
Window& open_window(const std::string& label, const std::string& url);
// Loads `url` and waits for that load to finish.
void load_and_wait(Window& window, const std::string& url);

// Closes every window the test opened and waits until they are gone.
void close_test_windows();

// The process entry: starts the application and runs every test inside it.
int run_all_tests(int argc, char** argv);

}  // namespace shell::test
