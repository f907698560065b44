#pragma once
// The program on the GTK shell.

namespace app {

// Builds the context, the shell and the runtime, and runs until the
// application quits: its exit status, or 101 after a start-up failure (the
// message on standard error, no window shown).
[[nodiscard]] int run(int argc, char** argv);

}  // namespace app
