#pragma once
// The real program as src/main starts it, for the benchmarks that time its
// own roads: each command call is shown to the benchmark on its way to
// dispatch, and the benchmark measures on the main thread once setup is done.

#include <functional>
#include <string_view>

#include "shell/application.h"

namespace bench {

struct ProgramHooks {
  // Changes the program's options before its application is made (another
  // asset source, say); may be empty.
  std::function<void(shell::ApplicationOptions&)> adjust;
  // Sees every command call before dispatch, and may wrap its reply.
  std::function<void(shell::CommandCall&, shell::Application&)> note;
  // Runs once on the main thread after setup; its result is the exit status.
  std::function<int(shell::Application&)> measure;
};

// Runs the program until `measure` is done: its status, or 1 with a line
// naming `bench` when the program could not start.
[[nodiscard]] int run_program(int argc, char** argv, const ProgramHooks& hooks,
                              std::string_view bench);

}  // namespace bench
