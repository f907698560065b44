// Raw TCP printer output against real peers on private addresses inside the
// test's network namespace: the bytes that arrive, and how each way a printer
// can behave ends the job.

#include <chrono>
#include <string>
#include <string_view>

#include "src/thermal/destination.h"
#include "src/thermal/output.h"
#include "tests/printing/printing_fixture.h"

namespace {

using namespace printing_test;
using Clock = std::chrono::steady_clock;

const std::string kInterrupted =
    "Printing interrupted. The printer may have received part or all of this job. Check the "
    "paper before reprinting.";
const std::string kUnreachableNothingSent = "Printer is unreachable; nothing was sent.";
const std::string kUnreachable = "Printer is unreachable. Check its address, power and network.";

platform::sockets::Endpoint endpoint(const char* host, std::uint16_t port) {
  auto checked = thermal::check_network_printer(host, port);
  EXPECT_TRUE(checked) << host << ":" << port;
  return *checked;
}

std::string result_text(const base::Result<void>& result) {
  return result ? std::string("SENT") : result.error();
}

class NetworkOutput : public NamespaceTest {
 protected:
  static void SetUpTestSuite() {
    if (!test_support::inside_test_namespace()) return;
    // The rule lives and dies with the namespace the test runs in.
    const auto rules = dropped_syn_rules();
    syns_dropped_ = run_program("/usr/sbin/nft", {"-f", rules.string()}) == 0;
    std::filesystem::remove(rules);
  }

  static std::filesystem::path dropped_syn_rules() {
    const auto path =
        std::filesystem::temp_directory_path() / ("printing-nft-" + std::to_string(::getpid()));
    std::ofstream(path) << "table inet printing_test {\n"
                           "  chain output {\n"
                           "    type filter hook output priority 0; policy accept;\n"
                           "    ip daddr "
                        << kDroppedHost
                        << " tcp flags syn drop\n"
                           "  }\n"
                           "}\n";
    return path;
  }

  static inline bool syns_dropped_ = false;
};

TEST_F(NetworkOutput, PeerThatReadsEverythingAndClosesGetsExactlyThePayload) {
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{4096}, std::size_t{4097}, std::size_t{1'000'003}}) {
    const Peer peer = start_peer("read-all");
    const Bytes payload = random_bytes(size, static_cast<std::uint32_t>(size));
    EXPECT_EQ(
        result_text(thermal::send_to_network_printer(endpoint(kPrinterHost, peer.port), payload)),
        "SENT")
        << size << " bytes";
    ASSERT_TRUE(peer.process->wait_for_line("done 1", 5s)) << size;
    EXPECT_TRUE(read_file(peer.out) == payload) << size << " bytes";
  }
}

TEST_F(NetworkOutput, SilentPeerIsDoneShortlyAfterTheHalfClose) {
  const Peer peer = start_peer("silent");
  const Bytes payload = random_bytes(50'000);
  const auto start = Clock::now();
  EXPECT_EQ(
      result_text(thermal::send_to_network_printer(endpoint(kPrinterHost, peer.port), payload)),
      "SENT");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 250ms) << "the drain waits for 300 ms of quiet";
  EXPECT_LT(took, 2900ms) << "a silent printer does not hold the job for the whole drain";
  ASSERT_TRUE(peer.process->wait_for_line("done 1", 10s));
  EXPECT_TRUE(read_file(peer.out) == payload);
}

TEST_F(NetworkOutput, TricklingPeerIsDoneAfterThreeSecondsOfDraining) {
  const Peer peer = start_peer("trickle");
  const Bytes payload = random_bytes(20'000);
  const auto start = Clock::now();
  EXPECT_EQ(
      result_text(thermal::send_to_network_printer(endpoint(kPrinterHost, peer.port), payload)),
      "SENT");
  const auto took = Clock::now() - start;
  constexpr std::string_view kPause = "longest-pause ";
  const auto pause = peer.process->wait_for_line(std::string(kPause), 20s);
  ASSERT_TRUE(pause);
  // Only a peer that really fell quiet for a while (a stall of this process
  // on a loaded machine, far beyond its 100 ms) may end the drain early.
  if (std::stoi(pause->substr(kPause.size())) < 200) {
    EXPECT_GE(took, 2900ms);
  }
  ASSERT_TRUE(peer.process->wait_for_line("done 1", 20s));
  EXPECT_TRUE(read_file(peer.out) == payload);
}

TEST_F(NetworkOutput, PeerThatResetsWhileBeingDrainedInterruptsTheJob) {
  const Peer peer = start_peer("reset");
  EXPECT_EQ(result_text(thermal::send_to_network_printer(endpoint(kPrinterHost, peer.port),
                                                         random_bytes(10'000))),
            kInterrupted);
}

TEST_F(NetworkOutput, PeerThatClosesBeforeReadingEverythingInterruptsTheJob) {
  const Peer peer = start_peer("close-early", {"--count", "1000"});
  EXPECT_EQ(result_text(thermal::send_to_network_printer(endpoint(kPrinterHost, peer.port),
                                                         random_bytes(3'000'000))),
            kInterrupted);
}

TEST_F(NetworkOutput, PeerThatNeverReadsEndsInTheSendTimeout) {
  const Peer peer = start_peer("never-read", {"--rcvbuf", "4096"});
  const auto start = Clock::now();
  EXPECT_EQ(result_text(thermal::send_to_network_printer(endpoint(kPrinterHost, peer.port),
                                                         random_bytes(9'437'184))),
            kInterrupted);
  EXPECT_GE(Clock::now() - start, 9500ms) << "a blocked write waits for the 10 s send time-out";
}

// The bytes of a small job fit in the socket buffers, so every write succeeds
// and the printer stays quiet; but it has taken none of them. Closing then
// and calling the job sent would report a failure as success.
TEST_F(NetworkOutput, BytesThePeerNeverAcknowledgedAreNotReportedAsSent) {
  const Peer peer = start_peer("never-read", {"--rcvbuf", "4096"});
  EXPECT_EQ(result_text(thermal::send_to_network_printer(endpoint(kPrinterHost, peer.port),
                                                         random_bytes(40'000))),
            kInterrupted);
}

// A slow printer that keeps sending status bytes: the drain ends after 3 s
// while part of the job still waits in the send queue. Closing then, with
// its answers unread, would reset the connection and drop that tail.
TEST_F(NetworkOutput, SlowPeerThatTalksStillReceivesTheWholeJob) {
  const Peer peer =
      start_peer("slow", {"--rcvbuf", "4096", "--count", "512", "--interval-ms", "100"});
  const Bytes payload = random_bytes(40'000);
  EXPECT_EQ(
      result_text(thermal::send_to_network_printer(endpoint(kPrinterHost, peer.port), payload)),
      "SENT");
  ASSERT_TRUE(peer.process->wait_for_line("done 1", 15s));
  const Bytes received = read_file(peer.out);
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
}

TEST_F(NetworkOutput, RefusedConnectionFailsAtOnceAndSendsNothing) {
  const auto start = Clock::now();
  EXPECT_EQ(
      result_text(thermal::send_to_network_printer(endpoint(kPrinterHost, 9199), random_bytes(10))),
      kUnreachableNothingSent);
  EXPECT_LT(Clock::now() - start, 2s) << "a refusal is reported as soon as it comes";
}

TEST_F(NetworkOutput, ConnectGivesUpAfterFiveSecondsWhenSynsAreDropped) {
  if (!syns_dropped_) GTEST_SKIP() << "nft is not available to drop SYNs";
  // Something listens there, so only the dropped SYNs keep the handshake from completing.
  const Peer peer = start_peer("no-accept", {}, kDroppedHost);
  const auto start = Clock::now();
  EXPECT_EQ(result_text(thermal::send_to_network_printer(endpoint(kDroppedHost, peer.port),
                                                         random_bytes(10))),
            kUnreachableNothingSent);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 9s);

  EXPECT_EQ(result_text(thermal::probe_network_printer(endpoint(kDroppedHost, peer.port))),
            kUnreachable);
}

TEST_F(NetworkOutput, ProbeConnectsAndSendsNoByte) {
  const Peer peer = start_peer("read-all");
  EXPECT_EQ(result_text(thermal::probe_network_printer(endpoint(kPrinterHost, peer.port))), "SENT");
  ASSERT_TRUE(peer.process->wait_for_line("done 1 0", 5s));
  EXPECT_TRUE(read_file(peer.out).empty());

  // A listener that never accepts still completes the handshake.
  const Peer backlog = start_peer("no-accept");
  EXPECT_TRUE(thermal::probe_network_printer(endpoint(kPrinterHost, backlog.port)));
  EXPECT_EQ(result_text(thermal::probe_network_printer(endpoint(kPrinterHost, 9198))),
            kUnreachable);
}

}  // namespace
