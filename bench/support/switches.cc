#include "bench/support/switches.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {
namespace {

namespace fs = std::filesystem;

// Adds the counts of /proc/<pid>/task/*/status; a thread that ended meanwhile counts nothing.
void add_threads_of(const fs::path& process, Switches& total) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator(process / "task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) {
        total.voluntary += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      } else if (line.starts_with("nonvoluntary_ctxt_switches:")) {
        total.involuntary += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
}

// The parent of the process whose /proc/<pid>/stat this is; 0 when unreadable. The
// command name in parentheses may hold anything, so the fields are read after its last ')'.
pid_t parent_of(const fs::path& process) {
  std::ifstream stat(process / "stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return 0;
  // ") S 1234 ..." : the state, then the parent.
  return static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
}

std::vector<pid_t> this_process_and_descendants() {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    children.emplace(parent_of(entry.path()), static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{::getpid()};
  for (std::size_t at = 0; at < tree.size(); ++at) {
    const auto [first, last] = children.equal_range(tree[at]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

}  // namespace

double core_wait_of_this_thread_ms() {
  // "<on the cpu ns> <waiting on a run queue ns> <time slices>"
  std::ifstream schedstat("/proc/thread-self/schedstat");
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  if (!(schedstat >> running >> waiting)) return 0;
  return static_cast<double>(waiting) / 1e6;
}

Switches switches_of_this_process() {
  Switches total;
  add_threads_of("/proc/self", total);
  return total;
}

Switches switches_with_children() {
  Switches total;
  for (const pid_t pid : this_process_and_descendants()) add_threads_of(fs::path("/proc") / std::to_string(pid), total);
  return total;
}

}  // namespace bench
