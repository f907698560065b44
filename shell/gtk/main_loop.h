#pragma once
// Driving the main loop by hand, for tests and benchmarks that run inside
// the application (from its setup hook or a posted job).

#include <chrono>
#include <functional>

namespace shell::gtk {

// Runs the main loop until `done` answers true or `limit` has passed; answers
// whether `done` became true.
bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace shell::gtk
