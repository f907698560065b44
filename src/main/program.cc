/*
 * Starts the desktop program and turns a failed start into one line on standard error and status
 * 101. The context comes first, then the options taken from it, then the GTK application; assemble
 * and the setup hook have to be in place before run is called.
 */
#include "src/main/program.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/runtime/runtime.h"
#include "config/assets/asset_set.h"
#include "pos/native/store/store.h"
#include "shell/gtk/gtk_application.h"
#include "src/lib/startup/context.h"
#include "src/lib/startup/startup.h"

namespace app {
namespace {

constexpr int kStartFailure = 101;

int fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return kStartFailure;
}

}  // namespace

int run(int argc, char** argv) {
  // Before any thread starts, so every arena of the allocator has it.
  (void)store::keep_record_buffers_in_heap();
  auto context = build_context_on_thread(config::assets::AssetSet::embedded());
  if (!context) {
    return fail("the generated application context failed during creation: " + context.error());
  }
  auto options = application_options(*context);
  if (!options) return fail("could not start Tavrenhold desktop: " + options.error());

  std::unique_ptr<shell::Application> app = shell::gtk::create_application(std::move(*options));
  const std::shared_ptr<base::runtime::MainThread> main_thread = app->main_thread();
  // The lambda limits the runtime's life: it ends before the status is looked at and before app,
  // whose main thread it uses, goes away.
  base::Result<int> status = [&] {
    base::runtime::Runtime runtime({.main_thread = main_thread.get()});
    assemble(*app, runtime);
    // The shell answers a failed setup like a failed plugin; the message differs.
    bool setup_failed = false;
    // run reports a failed setup through the same error as other failures, so the hook notes in
    // setup_failed which message applies. Its captures by reference hold because run returns
    // inside this scope.
    app->set_setup([&runtime, &setup_failed](shell::Application& application) {
      auto done = setup_app(application, runtime);
      setup_failed = !done;
      return done;
    });
    base::Result<int> ran = app->run(argc, argv);
    if (!ran && setup_failed) {
      return base::Result<int>(base::unexpected(
          "Failed to setup app: error encountered during setup hook: " + ran.error()));
    }
    if (!ran) return base::Result<int>(base::unexpected("could not start Tavrenhold desktop: " + ran.error()));
    return ran;
  }();
  if (!status) return fail(status.error());
  return *status;
}

}  // namespace app
