#pragma once
// The asynchronous runtime: worker threads that run command tasks (C++20
// coroutines over Asio) and a separate pool for work that blocks (disk,
// SQLite, vault, credential store, printers, HTTP). A worker never blocks: it
// suspends on an await while the blocking pool or the main thread works.
//
// Contract (the implementation may add to it, not change it):
//   Task<T>                         asio::awaitable<T>
//   Runtime(RuntimeOptions)         starts the threads; ~Runtime stops and joins
//   rt.executor()                   the workers' executor
//   rt.blocking_executor()          the blocking pool's executor
//   rt.spawn(Task<void>)            runs a task on a worker; an escaping exception
//                                   is written as one line to standard error
//   co_await rt.run_blocking(f)     runs f() on the blocking pool, resumes on the
//                                   awaiting task's executor with f's result or exception
//   co_await rt.run_on_main(f)      runs f() on the main thread (MainThread), resumes the
//                                   task on its executor with the result or exception
//   rt.post_to_main(f)              from any thread; on the main thread itself f runs at once
//   co_await sleep_for(d)           a timer, not a blocked thread
//   AsyncMutex                      a lock for tasks: co_await m.lock() suspends instead of
//                                   blocking; the guard it returns unlocks on drop

#include <asio.hpp>

#include "base/runtime/main_thread.h"

namespace base::runtime {

template <class T>
using Task = asio::awaitable<T>;

struct RuntimeOptions {
  unsigned workers = 2;
  unsigned blocking_threads = 8;
};

}  // namespace base::runtime
