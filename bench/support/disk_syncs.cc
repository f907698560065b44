#include "bench/support/disk_syncs.h"

#include <dlfcn.h>

#include <atomic>

namespace {

using SyncCall = int (*)(int);

std::atomic<long> syncs{0};

SyncCall next_sync(const char* name) { return reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, name)); }

}  // namespace

// Each call keeps its own C library function: fdatasync must stay fdatasync.
extern "C" int fsync(int fd) {
  static const SyncCall real = next_sync("fsync");
  syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const SyncCall real = next_sync("fdatasync");
  syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}

namespace bench {

// Naming this from a benchmark is also what brings the two calls above into
// its link.
long disk_syncs() { return syncs.load(std::memory_order_relaxed); }

}  // namespace bench
