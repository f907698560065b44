#include "shell/gtk/main_loop.h"

#include <glib.h>

namespace shell::gtk {

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A periodic wake-up so the deadline is seen even when nothing else happens.
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool finished = done();
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    finished = done();
  }
  g_source_remove(tick);
  return finished;
}

}  // namespace shell::gtk
