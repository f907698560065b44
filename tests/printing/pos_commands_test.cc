// The POS printer commands end to end against printer peers on private
// addresses inside the test's network namespace.

#include "pos/native/printing/commands.h"

#include <string>

#include "base/base64/base64.h"
#include "tests/printing/printing_fixture.h"
#include "tests/printing/run_task.h"

namespace {

using namespace printing_test;

// Folds both outcomes into one string, so a single comparison checks which branch was taken and
// its text: a success gives the dumped JSON, a failure its message after "error: ".
std::string answer(const pos::printing::CommandResult& result) {
  return result ? result->dump() : "error: " + result.error();
}

class PosPrinterCommands : public NamespaceTest {
 protected:
  // Built with the fixture, before SetUp runs, and destroyed after TearDown, so it outlives the
  // peers a test starts.
  base::runtime::Runtime runtime_;
};

TEST_F(PosPrinterCommands, PrinterSendDeliversTheDecodedBytes) {
  const Peer peer = start_peer("read-all");
  // The POS's bare drawer kick carries no ESC @: these commands check no grammar.
  const Bytes kick = {0x1B, 0x70, 0x00, 0x3C, 0x78};
  EXPECT_EQ(answer(run_task(runtime_, pos::printing::printer_send(runtime_, kPrinterHost, peer.port,
                                                                  base::base64_encode(kick)))),
            R"({"status":"SENT"})");
  // The peer prints this line once it is finished, so waiting for it keeps the next line from
  // reading a file still being written.
  ASSERT_TRUE(peer.process->wait_for_line("done 1", 5s));
  EXPECT_EQ(read_file(peer.out), kick);
}

TEST_F(PosPrinterCommands, PrinterSendRefusesBeforeConnecting) {
  // Listens throughout, and the last three cases name its real port, so a job let through by
  // mistake would find someone to connect to.
  const Peer peer = start_peer("read-all");
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string payload;
    std::string expected;
  };
  // "G0A=" decodes to the two bytes 1B 40, so it is a valid job wherever the host or port is at
  // fault. "G0A" lacks its padding. The longest payload is 12 * 1024 * 1024 + 1 characters, which
  // is no multiple of four either; expecting "too large" instead of "Invalid print job" pins the
  // size check ahead of the decoding.
  const std::vector<Case> cases = {
      {"8.8.8.8", 9100, "G0A=", "error: Printer must have a private local-network address"},
      {"127.0.0.1", 9100, "G0A=", "error: Printer must have a private local-network address"},
      {"printer.local", 9100, "G0A=",
       "error: Enter the printer's numeric local-network IP address"},
      {kPrinterHost, 9000, "G0A=",
       "error: Printer port must be 9100\u20139199 (raw printing) or 515 (LPD)"},
      {kPrinterHost, peer.port, "G0A", "error: Invalid print job"},
      {kPrinterHost, peer.port, "", "error: Print job is empty"},
      {kPrinterHost, peer.port, std::string(12'582'913, 'A'), "error: Print job is too large"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(run_task(runtime_,
                              pos::printing::printer_send(runtime_, c.host, c.port, c.payload))),
              c.expected)
        << c.host << ":" << c.port << " payload of " << c.payload.size();
  }
  // A read-all peer reports "done" even for a connection that carried no bytes, so silence here
  // rules out a bare connect as well as a delivery.
  EXPECT_FALSE(peer.process->wait_for_line("done", 300ms)) << "a refused job opened a connection";
}

TEST_F(PosPrinterCommands, PrinterSendReportsAnUnreachablePrinter) {
  // Port 515 passes the port rule, but peers get their ports from 9100 upwards, so nobody listens
  // there and the error comes from the connect itself.
  EXPECT_EQ(answer(run_task(runtime_,
                            pos::printing::printer_send(runtime_, kPrinterHost, 515, "G0A="))),
            "error: Printer is unreachable; nothing was sent.");
}

TEST_F(PosPrinterCommands, PrinterTestConnectsAndSendsNothing) {
  const Peer peer = start_peer("read-all");
  EXPECT_EQ(answer(run_task(runtime_,
                            pos::printing::printer_test(runtime_, kPrinterHost, peer.port))),
            R"({"status":"REACHABLE"})");
  // The last number is the count of bytes received: the connection was made and nothing was
  // written to it.
  ASSERT_TRUE(peer.process->wait_for_line("done 1 0", 5s));
  EXPECT_EQ(answer(run_task(runtime_, pos::printing::printer_test(runtime_, kPrinterHost, 9199))),
            "error: Printer is unreachable. Check its address, power and network.");
  // The trailing space alone makes this address invalid: input is refused, not trimmed.
  EXPECT_EQ(answer(run_task(runtime_, pos::printing::printer_test(runtime_, "10.77.0.9 ", 9100))),
            "error: Enter the printer's numeric local-network IP address");
}

TEST_F(PosPrinterCommands, SystemPrintChecksTheNameBeforeTheSpooler) {
  // CUPS_SERVER points nowhere: a name that passed the rule would reach the
  // spooler and fail differently.
  for (const std::string& name : std::vector<std::string>{"-o", "", std::string(257, 'q'), "q\tq"}) {
    // The payload is valid each time, so only the name can cause the error: a leading dash, no
    // characters, 257 of them, or a tab.
    EXPECT_EQ(answer(run_task(runtime_, pos::printing::system_print(runtime_, name, "G0A="))),
              "error: Select an installed printer")
        << "'" << name << "'";
  }
  // The name passes here and no such queue can be found, so this message shows that the payload is
  // checked before the queue is looked up.
  EXPECT_EQ(answer(run_task(runtime_, pos::printing::system_print(runtime_, "q", "G0A"))),
            "error: Invalid print job");
}

}  // namespace
