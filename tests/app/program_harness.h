#pragma once
// The assembled program in the real engine, with the GoogleTest tests run on
// its main thread once its setup step has finished.

#include <string>

#include "config/assets/asset_set.h"
#include "shell/application.h"

namespace app::program_test {

// The running program while the tests run; null before and after.
[[nodiscard]] shell::Application* running_program();

// Builds the program as the executable does and runs every test inside it,
// serving `assets` (the program's own unless a test brings a build of its
// own). Returns the tests' status, or 1 when the program did not start.
int run_tests_in_program(int argc, char** argv,
                         const config::assets::AssetSet& assets = config::assets::AssetSet::embedded());

// Whether the view's document at `address` has finished loading.
[[nodiscard]] bool page_ready(shell::WebView& view, const std::string& address);

// The workspace's view, connected to `origin` through the launcher page on
// the first call of the run.
[[nodiscard]] shell::WebView& connected_workspace(const std::string& origin);

// Loads `address` with a query pair of its own (so the page waited for is the
// new one, also when the view already shows that path) and waits for it.
void load_fresh(shell::WebView& view, const std::string& address);

}  // namespace app::program_test
