#pragma once
// The assembled program in the real engine, with the GoogleTest tests run on
// its main thread once its setup step has finished.

#include "shell/application.h"

namespace app::program_test {

// The running program while the tests run; null before and after.
[[nodiscard]] shell::Application* running_program();

// Builds the program as the executable does and runs every test inside it.
// Returns the tests' status, or 1 when the program did not start.
int run_tests_in_program(int argc, char** argv);

}  // namespace app::program_test
