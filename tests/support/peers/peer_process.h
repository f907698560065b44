#pragma once
// Starts a helper program for a test (a printer peer, a cupsd, ...) and
// follows its standard output line by line. The process is killed and reaped
// when the handle is dropped, so none outlives the test.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class PeerProcess {
 public:
  // Runs `program` with `args`; its standard output is read by wait_for_line,
  // its standard error goes to the test's. Extra environment: "NAME=value".
  static PeerProcess start(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extra_env = {});

  PeerProcess(PeerProcess&& other) noexcept;
  PeerProcess& operator=(PeerProcess&&) = delete;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  // The next output line that begins with `prefix` (earlier lines are
  // skipped), or nullopt when the output ends or `limit` passes first.
  std::optional<std::string> wait_for_line(const std::string& prefix,
                                           std::chrono::milliseconds limit);

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Sends `signal` and reaps the process; returns its wait status.
  int kill_and_wait(int signal);
  // Asks the process to stop (SIGTERM), then kills it if it has not ended
  // within `grace`.
  void terminate(std::chrono::milliseconds grace);
  // Waits for the process to end by itself, at most `limit`; its wait status.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

 private:
  PeerProcess(pid_t pid, int out) : pid_(pid), out_(out) {}
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// The path of the printer peer program (from TAV_PRINTER_PEER).
std::string printer_peer_path();

// True when the test runs as root inside a network namespace of its own
// (started through the sandbox), where private addresses may be used.
bool inside_test_namespace();

}  // namespace test_support
