#pragma once
// Runs one command task on a real runtime's workers and waits for its answer.

#include <exception>
#include <future>
#include <utility>

#include "base/runtime/runtime.h"

namespace printing_test {

template <class T>
T run_task(base::runtime::Runtime& runtime, base::runtime::Task<T> task) {
  std::promise<T> promise;
  auto answer = promise.get_future();
  runtime.spawn([&promise, task = std::move(task)]() mutable -> base::runtime::Task<void> {
    try {
      promise.set_value(co_await std::move(task));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  return answer.get();
}

}  // namespace printing_test
