#pragma once
// base::runtime::MainThread on the GLib main context: work posted from any
// thread runs as an idle callback of the thread that runs the main loop.

#include <functional>
#include <memory>
#include <thread>

#include "base/runtime/main_thread.h"

namespace shell::gtk {

class GlibMainThread final : public base::runtime::MainThread {
 public:
  // The calling thread becomes the main thread.
  GlibMainThread();
  ~GlibMainThread() override;
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  [[nodiscard]] bool is_current() const override;
  // Never runs `work` inline. After close() work is dropped unrun.
  void post(std::function<void()> work) override;
  // Drops every queued job (on the main thread) and refuses new ones.
  void close();

  struct Queue;

 private:
  std::thread::id owner_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace shell::gtk
