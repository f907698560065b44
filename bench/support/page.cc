/*
 * Drives a real shell window from benchmark code that is written as straight-line calls. Page
 * loads and script answers arrive through the main loop, so each wait here runs that loop until a
 * flag is set or a time limit passes. A benchmark makes its options, opens the window, and then
 * reads values from the page or times a promise in it. All of this belongs on the thread that runs
 * the main loop.
 */
#include "bench/support/page.h"

#include <cstdio>
#include <memory>
#include <string>

#include "shell/gtk/main_loop.h"
#include "shell/gtk/shell_impl.h"

namespace bench {

using namespace std::chrono_literals;

// A finished result may be noticed about this much late, which does not alter the number because
// the page has already computed it.
constexpr auto kLookPause = 50ms;

shell::ApplicationOptions bench_options(std::string application_id, const std::filesystem::path& root) {
  // Everything under the root is deleted, so it must be a folder that belongs to the benchmark
  // alone.
  std::filesystem::remove_all(root);
  shell::ApplicationOptions options;
  options.application_id = std::move(application_id);
  options.product_name = "Tavrenhold";
  options.config_directory = root / "config";
  options.data_directory = root / "web";
  options.cache_directory = root / "cache";
  return options;
}

shell::Window* open_loaded_window(shell::Application& app, shell::WindowOptions window,
                                  std::string_view bench) {
  window.visible = false;
  bool loaded = false;
  window.web_view.on_page_load = [&loaded](shell::Window&, shell::PageLoadEvent event,
                                           const std::string&) {
    if (event == shell::PageLoadEvent::kFinished) loaded = true;
  };
  auto made = app.create_window(std::move(window));
  // A window that could not be made fails at once, without waiting out the 30 s.
  if (!made || !shell::gtk::run_main_loop_until([&] { return loaded; }, 30s)) {
    std::fprintf(stderr, "%.*s: the page did not load\n", static_cast<int>(bench.size()),
                 bench.data());
    return nullptr;
  }
  return *made;
}

void install_bare_echo(shell::Window& window) {
  g_signal_connect(static_cast<shell::gtk::ShellWindow&>(window).view(), "user-message-received",
                   reinterpret_cast<GCallback>(+[](WebKitWebView*, WebKitUserMessage* message,
                                                   gpointer) -> gboolean {
                     // FALSE passes messages of other names on to the remaining handlers, while
                     // TRUE below ends the emission for this one.
                     if (g_strcmp0(webkit_user_message_get_name(message), "bare.echo") != 0)
                       return FALSE;
                     // The parameters go back as the same GVariant, with no conversion in between
                     // that would add to the baseline.
                     webkit_user_message_send_reply(
                         message, webkit_user_message_new(
                                      "bare.echo", webkit_user_message_get_parameters(message)));
                     return TRUE;
                   }),
                   nullptr);
}

std::optional<base::json::Value> page_value(shell::WebView& view, const std::string& expression) {
  struct Answer {
    std::optional<base::json::Value> value;
    bool answered = false;
  };
  const auto answer = std::make_shared<Answer>();
  view.evaluate_script(expression, [answer](base::Result<base::json::Value> value) {
    // An error leaves the value empty but still counts as an answer, so a failing script ends the
    // wait at once instead of after 10 s.
    if (value) answer->value = std::move(*value);
    answer->answered = true;
  });
  shell::gtk::run_main_loop_until([&] { return answer->answered; }, 10s);
  return answer->answered ? answer->value : std::nullopt;
}

// The promise leaves its outcome in window.__r, which is then polled: undefined while pending, a
// number on success, a string starting with "failed: " on rejection. Clearing it first keeps an
// earlier call's number from being taken for this one. Since the global is shared, only one call
// may be under way in a page at a time.
std::optional<double> page_number(shell::WebView& view, const std::string& call,
                                  std::chrono::seconds limit, std::string_view bench) {
  (void)page_value(view, "window.__r = undefined; (" + call +
                             ").then(v => window.__r = v, e => window.__r = 'failed: ' + e); null");
  // Looks at the page now and then only: each look is a script the page must
  // run, and the work it times (on its own clock) should run undisturbed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto look_at = std::chrono::steady_clock::now() + kLookPause;
    // The condition turns true after the 50 ms pause, so the 1 s is only an upper bound. Waiting
    // in the main loop keeps messages from the page served meanwhile.
    shell::gtk::run_main_loop_until([&] { return std::chrono::steady_clock::now() >= look_at; },
                                    1s);
    // A pending undefined becomes null, which is neither number nor string, so the loop goes on.
    const auto seen = page_value(view, "window.__r ?? null");
    if (seen && seen->is_number()) return seen->get<double>();
    if (seen && seen->is_string()) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(bench.size()), bench.data(),
                   seen->get<std::string>().c_str());
      return std::nullopt;
    }
  }
  // A promise that settles with something other than a number or a string looks pending and also
  // ends here, once the limit has run out.
  return std::nullopt;
}

}  // namespace bench
