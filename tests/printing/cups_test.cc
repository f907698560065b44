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
#include "tests/printing/cups_server.h"
#include "tests/printing/printing_fixture.h"
#include "tests/printing/run_task.h"

namespace {

using namespace printing_test;

std::string answer(const pos::printing::CommandResult& result) {
  return result ? result->dump() : "error: " + result.error();
}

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
