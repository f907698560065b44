#pragma once
// The thread that owns every window and web view. The shell implements this
// interface (on the GTK main loop); the runtime uses it to hop onto the main
// thread and back without ever blocking a worker.

#include <functional>

namespace base::runtime {

class MainThread {
 public:
  virtual ~MainThread() = default;

  // True when called on the main thread itself.
  [[nodiscard]] virtual bool is_current() const = 0;

  // Queues `work` to run on the main thread. Safe from any thread; never
  // runs `work` inline.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace base::runtime
