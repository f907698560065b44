/*
 * Builds the program's context and options, creates the application and runs it with the
 * benchmark's hooks in its path. Command calls pass the note hook and then go on to normal
 * dispatch. When setup succeeds, the measurement is posted to the main thread, and its result both
 * ends the application and becomes the status returned here.
 */
#include "bench/support/program.h"

#include <memory>
#include <string>
#include <utility>

#include "base/runtime/runtime.h"
#include "bench/support/report.h"
#include "config/assets/asset_set.h"
#include "shell/gtk/gtk_application.h"
#include "src/lib/dispatch/dispatch.h"
#include "src/lib/startup/context.h"
#include "src/lib/startup/startup.h"

namespace bench {

int run_program(int argc, char** argv, const ProgramHooks& hooks, std::string_view bench) {
  auto context = app::build_context_on_thread(config::assets::AssetSet::embedded());
  if (!context) return fail(bench, context.error());
  auto options = app::application_options(*context);
  if (!options) return fail(bench, options.error());
  // The last chance to change the options, which are moved into the application next.
  if (hooks.adjust) hooks.adjust(*options);
  std::unique_ptr<shell::Application> application =
      shell::gtk::create_application(std::move(*options));
  const auto main_thread = application->main_thread();
  // Stays 1 if the application ends before the measurement has set it.
  int status = 1;
  // The runtime lives only in this scope, so it is gone as soon as the run ends, while the
  // application and main thread it points to still exist.
  base::Result<int> ran = [&] {
    base::runtime::Runtime runtime({.main_thread = main_thread.get()});
    app::assemble(*application, runtime);
    application->set_command_handler([&](shell::CommandCall& call) {
      if (hooks.note) hooks.note(call, *application);
      app::CommandContext command_context{*application, runtime};
      return app::dispatch_command(command_context, call);
    });
    application->set_setup([&](shell::Application& started) {
      auto done = app::setup_app(started, runtime);
      if (!done) return done;
      // Posted rather than called, so that setup returns before the measurement starts.
      started.main_thread()->post([&] {
        status = hooks.measure(started);
        started.exit(status);
      });
      return done;
    });
    return application->run(argc, argv);
  }();
  if (!ran) return fail(bench, "the program did not start: " + ran.error());
  return status;
}

}  // namespace bench
