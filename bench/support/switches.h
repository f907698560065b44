#pragma once
// Where a call's time goes on a busy machine: each time one of its threads
// went to sleep and had to be woken again (a voluntary context switch) it
// waited for a core, which costs far more when other programs hold them; an
// involuntary switch is a thread that lost its core while it ran. Counted by
// the kernel, so the figures do not depend on a quiet machine.

#include <cstdint>

namespace bench {

struct Switches {
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;

  // A process that ended in between takes its counts with it: no figure goes below zero.
  Switches operator-(const Switches& earlier) const {
    return {voluntary > earlier.voluntary ? voluntary - earlier.voluntary : 0,
            involuntary > earlier.involuntary ? involuntary - earlier.involuntary : 0};
  }
  Switches& operator+=(const Switches& more) {
    voluntary += more.voluntary;
    involuntary += more.involuntary;
    return *this;
  }
};

// The switches of every thread of this process so far.
[[nodiscard]] Switches switches_of_this_process();

// The same for this process and every process it started, and they in turn
// (the engine's web and network processes, a test server).
[[nodiscard]] Switches switches_with_children();

// How long the calling thread has waited, runnable, for a core so far
// (/proc/thread-self/schedstat), in milliseconds; 0 where the kernel does not
// say. Time asleep (on a lock, a socket) is not in it.
[[nodiscard]] double core_wait_of_this_thread_ms();

}  // namespace bench
