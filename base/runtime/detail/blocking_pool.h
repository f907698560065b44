#pragma once
// The threads that run blocking work. The thread that went idle last is the
// one woken for the next call: its stack, its core's caches and whatever it
// keeps per thread (an HTTP connection, a TLS session) are the warmest, and
// sequential calls all land on one thread. A first-in-first-out wake, as a
// condition variable shared by all threads gives, would send each call to the
// coldest thread instead.
//
// A pool may also grow: it starts some threads at once and adds one, up to
// its limit, whenever a call arrives while every thread is busy. That suits
// work that mostly waits (a network exchange), where a fixed number of
// threads would make the calls queue behind a slow peer.
//
// stop() lets every thread finish the call it is running and end; calls still
// queued are not run, and are destroyed with the pool.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base::runtime::detail {

class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads) : BlockingPool(threads, threads) {}
  // `threads` now, and more as calls find them all busy, up to `max_threads`
  // in all; a thread once started serves until stop().
  BlockingPool(unsigned threads, unsigned max_threads);
  ~BlockingPool();  // stops and joins
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `f` (move-only is fine). After stop() it is destroyed unrun.
  template <class F>
  void post(F f) {
    enqueue(std::make_unique<JobOf<F>>(std::move(f)));
  }

  void stop() noexcept;
  void join() noexcept;
  [[nodiscard]] bool running_in_this_thread() const noexcept;
  [[nodiscard]] std::size_t idle_threads();  // for tests
  [[nodiscard]] std::size_t thread_count();  // for tests

 private:
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct JobOf final : Job {
    explicit JobOf(F callable) : f(std::move(callable)) {}
    void run() override { f(); }
    F f;
  };
  // One idle thread, waiting on a wake of its own.
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;
  };

  void enqueue(std::unique_ptr<Job> job);
  void serve();
  void start_thread_locked();

  std::mutex mutex_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<Sleeper*> idle_;  // the last one went idle last
  bool stopping_ = false;
  unsigned max_threads_;
  std::vector<std::thread> threads_;  // grows under mutex_ until stop()
};

}  // namespace base::runtime::detail
