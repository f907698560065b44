// System printing through a real cupsd that the test starts inside its own
// network namespace: a raw queue whose device is a printer peer on a private
// address.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/base64/base64.h"
#include "pos/native/printing/commands.h"
#include "src/thermal/output.h"
#include "tests/printing/printing_fixture.h"
#include "tests/printing/run_task.h"

namespace {

using namespace printing_test;

std::string answer(const pos::printing::CommandResult& result) {
  return result ? result->dump() : "error: " + result.error();
}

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

class SystemPrinting : public NamespaceTest {
 protected:
  virtual std::string policy_limits() const { return ""; }

  void SetUp() override {
    NamespaceTest::SetUp();
    if (IsSkipped()) return;
    cups_.emplace(dir_ / "cups", policy_limits());
    ASSERT_TRUE(cups_->wait_until_ready()) << "cupsd did not start";
    // Before any thread of the runtime exists: libcups reads it per thread.
    ::setenv("CUPS_SERVER", cups_->socket_path().c_str(), 1);
    runtime_.emplace();
  }
  void TearDown() override {
    runtime_.reset();
    cups_.reset();
    NamespaceTest::TearDown();
  }

  pos::printing::CommandResult printers() {
    return run_task(*runtime_, pos::printing::system_printers(*runtime_));
  }

  std::optional<CupsServer> cups_;
  std::optional<base::runtime::Runtime> runtime_;
};

TEST_F(SystemPrinting, AServerWithoutQueuesListsNoPrinters) {
  EXPECT_EQ(answer(printers()), "[]");
}

TEST_F(SystemPrinting, RawJobReachesThePrinterUnchanged) {
  const Peer peer = start_peer("read-all");
  ASSERT_TRUE(cups_->add_raw_queue("Front-Desk", kPrinterHost, peer.port));
  ASSERT_TRUE(cups_->add_raw_queue("Kitchen", kPrinterHost, next_port()));
  EXPECT_EQ(answer(printers()), R"(["Front-Desk","Kitchen"])");

  // Bytes a filter would change if it ran: form feeds, NULs, a PostScript header.
  Bytes payload = {'%', '!', 'P', 'S', '\n', 0x00, 0x0C, 0x1B, 0x40};
  const Bytes tail = random_bytes(200'000);
  payload.insert(payload.end(), tail.begin(), tail.end());
  EXPECT_EQ(answer(run_task(*runtime_, pos::printing::system_print(*runtime_, "Front-Desk",
                                                                    base::base64_encode(payload)))),
            R"({"status":"SENT"})");
  ASSERT_TRUE(peer.process->wait_for_line("done 1", 30s)) << "the job never reached the printer";
  const Bytes received = read_file(peer.out);
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
}

TEST_F(SystemPrinting, OnlyAnExactlyMatchingQueueTakesAJob) {
  const Peer peer = start_peer("read-all");
  ASSERT_TRUE(cups_->add_raw_queue("Receipts", kPrinterHost, peer.port));
  for (const std::string name : {"receipts", "Receipts ", "Receipts/copy", "Rec", "Unknown"}) {
    EXPECT_EQ(answer(run_task(*runtime_, pos::printing::system_print(*runtime_, name, "G0A="))),
              "error: Printer not found. Select an installed printer.")
        << "'" << name << "'";
  }
  EXPECT_FALSE(peer.process->wait_for_line("done", 500ms));
}

TEST_F(SystemPrinting, AStoppedServerMakesTheListUnavailable) {
  cups_.reset();
  EXPECT_EQ(answer(printers()), "error: Printer list unavailable");
  EXPECT_EQ(answer(run_task(*runtime_, pos::printing::system_print(*runtime_, "q", "G0A="))),
            "error: Printer not found. Select an installed printer.");
}

TEST_F(SystemPrinting, AQueueThatRejectsJobsRejectsTheJob) {
  const Peer peer = start_peer("read-all");
  ASSERT_TRUE(cups_->add_raw_queue("Receipts", kPrinterHost, peer.port));
  ASSERT_TRUE(cups_->reject_jobs("Receipts"));
  EXPECT_EQ(answer(run_task(*runtime_, pos::printing::system_print(*runtime_, "Receipts", "G0A="))),
            "error: Printer rejected the job");
  EXPECT_TRUE(cups_->unfinished_jobs().empty());
}

// A server that creates jobs but refuses their documents. libcups learns of
// the refusal only when it finishes the document, after the bytes went out:
// from here the job may or may not print, so the answer is the uncertain one.
class SystemPrintingRefusingDocuments : public SystemPrinting {
 protected:
  std::string policy_limits() const override {
    // Local callers are identified by their peer credentials (root here),
    // and no such caller is this user.
    return "  <Limit Send-Document>\n    AuthType Basic\n    Require user nobody-prints-here\n"
           "  </Limit>\n";
  }
};

TEST_F(SystemPrintingRefusingDocuments, ADocumentRefusedAtTheEndIsAnUncertainOutcome) {
  const Peer peer = start_peer("read-all");
  ASSERT_TRUE(cups_->add_raw_queue("Receipts", kPrinterHost, peer.port));
  EXPECT_EQ(answer(run_task(*runtime_, pos::printing::system_print(*runtime_, "Receipts", "G0A="))),
            "error: Print outcome is uncertain; check the printer before reprinting");
  EXPECT_FALSE(peer.process->wait_for_line("done", 500ms));
}

}  // namespace
