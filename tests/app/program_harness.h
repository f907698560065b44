#pragma once
// The assembled program in the real engine, with the GoogleTest tests run on
// its main thread once its setup step has finished.

#include <gtk/gtk.h>

#include <cstddef>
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

// ---- The menu bars of the open windows, as a person meets them ----

// How many menu items in them are labelled `label`.
[[nodiscard]] std::size_t menu_items_labelled(const std::string& label);

// The top-level window (not a dialog) titled `title`, or null.
[[nodiscard]] GtkWidget* toplevel_titled(const std::string& title);

// A click on the one item labelled `label` in the menu bar of the window
// titled `title`; a test failure when there is not exactly one.
void click_menu_item(const std::string& title, const std::string& label);

}  // namespace app::program_test
