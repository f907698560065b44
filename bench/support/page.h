#pragma once
// What the benchmarks that time a page need of the real shell: a hidden
// window whose page has loaded, a bare user-message echo as the baseline of
// a bridge call, and values read back from a page.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "shell/application.h"

namespace bench {

// The options of a benchmark's own shell: `application_id`, and its folders
// under `root`, emptied first.
[[nodiscard]] shell::ApplicationOptions bench_options(std::string application_id,
                                                      const std::filesystem::path& root);

// Creates `window` hidden and runs the main loop until its page has loaded
// (at most 30 s); null, with a message naming `bench`, when it did not.
[[nodiscard]] shell::Window* open_loaded_window(shell::Application& app,
                                                shell::WindowOptions window,
                                                std::string_view bench);

// Answers the page's "bare.echo" user messages with their own parameters on
// the window's view, bypassing the shell: the least a bridge call costs.
void install_bare_echo(shell::Window& window);

// Evaluates `expression` and runs the main loop until it answers (at most
// 10 s): its value, or nullopt on an error or a time-out. The answer is kept
// with the callback, which may still come after the wait gave up.
[[nodiscard]] std::optional<base::json::Value> page_value(shell::WebView& view,
                                                          const std::string& expression);

// Evaluates `call`, an expression whose promise settles with a number, and
// runs the main loop until it has (at most `limit`). A rejection is printed
// with the name of `bench` and answers nothing, as a time-out does.
[[nodiscard]] std::optional<double> page_number(shell::WebView& view, const std::string& call,
                                                std::chrono::seconds limit, std::string_view bench);

}  // namespace bench
