#pragma once
// A cupsd of the test's own for tests that run inside their own network
// namespace: its own configuration, directories and UNIX socket, raw queues
// whose devices are printer peers.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/printing/printing_fixture.h"

namespace printing_test {

// A cupsd of the test's own: its own configuration, directories and a
// UNIX socket; libcups finds it through CUPS_SERVER.
class CupsServer {
 public:
  // `policy_limits`: extra <Limit> blocks inside the default policy.
  explicit CupsServer(const std::filesystem::path& dir, const std::string& policy_limits = "")
      : dir_(dir) {
    for (const char* sub : {"root", "spool", "spool/tmp", "cache", "state", "log"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    socket_ = (dir_ / "cups.sock").string();
    std::ofstream(dir_ / "cupsd.conf")
        << "Listen " << socket_ << "\n"
        << "LogLevel warn\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
           "DefaultEncryption Never\n"
           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
           "<Policy default>\n"
        << policy_limits << "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    const std::string d = dir_.string();
    std::ofstream(dir_ / "cups-files.conf")
        << "ServerRoot " << d << "/root\nRequestRoot " << d << "/spool\nTempDir " << d
        << "/spool/tmp\nCacheDir " << d << "/cache\nStateDir " << d << "/state\n"
        << "AccessLog " << d << "/log/access_log\nErrorLog " << d << "/log/error_log\n"
        << "PageLog " << d << "/log/page_log\nPrintcap " << d << "/state/printcap\n"
        << "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\nUser lp\nGroup lp\n"
           "SystemGroup root\n";
    process_.emplace(PeerProcess::start("/usr/sbin/cupsd", {"-f", "-c", (dir_ / "cupsd.conf").string(),
                                                            "-s", (dir_ / "cups-files.conf").string()}));
  }

  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;
  // A clean stop ends the jobs and backends cupsd started, too.
  ~CupsServer() { process_->terminate(10s); }

  // Waits until cupsd accepts connections on its socket.
  bool wait_until_ready() const {
    for (int i = 0; i < 200; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      socket_.copy(address.sun_path, sizeof address.sun_path - 1);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (up) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  [[nodiscard]] const std::string& socket_path() const { return socket_; }

  // The jobs this cupsd has not completed, as lpstat lists them (one line each).
  std::vector<std::string> unfinished_jobs() const {
    auto lpstat = PeerProcess::start("/usr/bin/lpstat", {"-W", "not-completed", "-o"},
                                     {"CUPS_SERVER=" + socket_});
    std::vector<std::string> lines;
    while (auto line = lpstat.wait_for_line("", 10s)) lines.push_back(*line);
    return lines;
  }

  // The queue refuses new jobs from now on.
  bool reject_jobs(const std::string& name) const {
    return run_program("/usr/sbin/cupsreject", {name}, {"CUPS_SERVER=" + socket_}) == 0;
  }

  // lpadmin against this cupsd: a raw queue `name` printing to socket://host:port.
  bool add_raw_queue(const std::string& name, const std::string& host, std::uint16_t port) const {
    return run_program("/usr/sbin/lpadmin",
                       {"-p", name, "-E", "-v", "socket://" + host + ":" + std::to_string(port),
                        "-m", "raw"},
                       {"CUPS_SERVER=" + socket_}) == 0;
  }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  std::optional<PeerProcess> process_;
};

}  // namespace printing_test
