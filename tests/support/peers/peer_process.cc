/*
 * Forks a helper program with its standard output on a pipe and hands back an object that owns the
 * process id and the pipe's read end. Output collects in pending_, from which wait_for_line takes
 * whole lines. Once the child has been reaped, pid_ is -1, which turns later kills, waits and the
 * destructor's own kill into no-ops. The free functions at the end tell a test where the printer
 * peer is and whether it runs in an isolated network namespace.
 */
#include "tests/support/peers/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

using Clock = std::chrono::steady_clock;

PeerProcess PeerProcess::start(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& extra_env) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the executed program; only the dup2 copy on standard output
  // survives there.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, so that vector must not change before execve. Both arrays
  // are built before fork, leaving the child only system calls to make.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Dies with the test even when the test itself is killed or crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never come; a changed
    // parent id reveals that case.
    if (::getppid() != parent) _exit(127);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(pipe_fds[1]);
  return PeerProcess(pid, pipe_fds[0]);
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(other.pid_), out_(other.out_), pending_(std::move(other.pending_)) {
  // The source gives up both handles, so its destructor neither kills the process nor closes the
  // pipe.
  other.pid_ = -1;
  other.out_ = -1;
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) kill_and_wait(SIGKILL);
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> PeerProcess::wait_for_line(const std::string& prefix,
                                                      std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // With the lines "a" and "ready 1" and an unfinished "par" pending, prefix "ready" drops "a",
    // returns "ready 1" without its newline and leaves "par" for later. Skipped lines are gone for
    // later calls too.
    for (auto newline = pending_.find('\n'); newline != std::string::npos;
         newline = pending_.find('\n')) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (line.rfind(prefix, 0) == 0) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd pfd{out_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(out_);
      out_ = -1;
      continue;  // the lines already read may still match
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

int PeerProcess::kill_and_wait(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

void PeerProcess::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // wait_for_exit has already reaped the child when it returns a status, so the kill is only for
  // one that outlasted the grace.
  if (!wait_for_exit(grace)) kill_and_wait(SIGKILL);
}

std::optional<int> PeerProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return status;
    }
    // Checked after waitpid, so even a zero limit looks at the child once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string printer_peer_path() {
  const char* path = std::getenv("TAV_PRINTER_PEER");
  if (path == nullptr || *path == '\0') throw std::runtime_error("TAV_PRINTER_PEER is not set");
  return path;
}

namespace {

// The names of the network interfaces this process sees (its own namespace).
std::vector<std::string> interface_names() {
  std::vector<std::string> names;
  std::FILE* dev = std::fopen("/proc/self/net/dev", "r");
  if (dev == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, dev) != nullptr) {
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) continue;  // the two header lines
    const char* start = line;
    while (*start == ' ') ++start;
    // A line such as "    lo: 0 0" yields "lo".
    names.emplace_back(start, static_cast<std::size_t>(colon - start));
  }
  std::fclose(dev);
  return names;
}

}  // namespace

bool inside_test_namespace() {
  const char* marker = std::getenv("TAV_TEST_NAMESPACE");
  if (::geteuid() != 0 || marker == nullptr || std::strcmp(marker, "1") != 0) return false;
  // The marker alone is not enough: a namespace the sandbox made has loopback
  // and nothing else, so no packet can leave it.
  const auto names = interface_names();
  // An unreadable list comes back empty and would pass the loop below, so it has to count as not
  // isolated.
  if (names.empty()) return false;
  for (const auto& name : names) {
    if (name != "lo") return false;
  }
  return true;
}

}  // namespace test_support
