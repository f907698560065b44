#include "tests/app/program_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "base/runtime/runtime.h"
#include "config/assets/asset_set.h"
#include "shell/gtk/gtk_application.h"
#include "src/lib/startup/context.h"
#include "src/lib/startup/startup.h"

namespace app::program_test {
namespace {

shell::Application* running = nullptr;

}  // namespace

shell::Application* running_program() { return running; }

int run_tests_in_program(int argc, char** argv) {
  auto context = build_context_on_thread(config::assets::AssetSet::embedded());
  if (!context) {
    std::fprintf(stderr, "no context: %s\n", context.error().c_str());
    return 1;
  }
  auto options = application_options(*context);
  if (!options) {
    std::fprintf(stderr, "no options: %s\n", options.error().c_str());
    return 1;
  }
  std::unique_ptr<shell::Application> application = shell::gtk::create_application(std::move(*options));
  const auto main_thread = application->main_thread();
  int status = 1;
  base::Result<int> ran = [&] {
    base::runtime::Runtime runtime({.main_thread = main_thread.get()});
    assemble(*application, runtime);
    application->set_setup([&runtime, &status](shell::Application& started) {
      auto done = setup_app(started, runtime);
      if (!done) return done;
      running = &started;
      started.main_thread()->post([&status, &started] {
        status = RUN_ALL_TESTS();
        started.exit(status);
      });
      return done;
    });
    return application->run(argc, argv);
  }();
  running = nullptr;
  if (!ran) {
    std::fprintf(stderr, "the program did not start: %s\n", ran.error().c_str());
    return 1;
  }
  return status;
}

}  // namespace app::program_test
