#pragma once
// Awaiting a main-thread operation that answers through a callback (the
// shell's cookie read), from a runtime task. Internal to this library.
//
// The task is parked the way the runtime parks its own main-thread calls, so
// a runtime shut down meanwhile destroys it instead of resuming it. A
// callback that the shell drops without calling answers `fallback`: no task
// waits forever for a window that closed.

#include <asio.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "base/runtime/detail/parking.h"
#include "base/runtime/main_thread.h"
#include "base/runtime/runtime.h"

namespace print_request::detail {

template <class T>
class CallbackAnswer {
 public:
  CallbackAnswer(std::shared_ptr<base::runtime::detail::Parked<T>> task, T fallback)
      : task_(std::move(task)), fallback_(std::move(fallback)) {}
  CallbackAnswer(const CallbackAnswer&) = delete;
  CallbackAnswer& operator=(const CallbackAnswer&) = delete;
  ~CallbackAnswer() {
    if (!given_) task_->resume(std::move(fallback_));
  }

  void give(T value) {
    if (given_) return;
    given_ = true;
    task_->resume(std::move(value));
  }

 private:
  std::shared_ptr<base::runtime::detail::Parked<T>> task_;
  T fallback_;
  bool given_ = false;
};

template <class T>
struct CallbackOnMain {
  base::runtime::MainThread* main;

  template <class Handler, class Start>
  void operator()(Handler handler, Start start, T fallback) const {
    auto task = base::runtime::detail::park<T>(std::move(handler));
    main->post([task, start = std::move(start), fallback = std::move(fallback)]() mutable {
      if (!task->waiting()) return;  // the task is gone
      auto answer = std::make_shared<CallbackAnswer<T>>(task, std::move(fallback));
      start(std::function<void(T)>([answer](T value) { answer->give(std::move(value)); }));
    });
  }
};

// Runs `start(done)` on the main thread and resumes with what `done` gets.
// `start` must be copyable; it runs on the main thread only.
template <class T, class Start>
base::runtime::Task<T> await_main_callback(base::runtime::MainThread& main, Start start,
                                           T fallback) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      CallbackOnMain<T>{&main}, asio::use_awaitable, std::move(start), std::move(fallback));
}

}  // namespace print_request::detail
