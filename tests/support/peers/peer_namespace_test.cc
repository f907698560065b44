// The harness itself: inside the network namespace the test made, a printer
// peer on a private address is reached and records exactly what was sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/peers/peer_process.h"

namespace {

using namespace std::chrono_literals;
using test_support::PeerProcess;

// Returns a connected socket that the caller must close, or the negated errno, so one int carries
// both results: -ECONNREFUSED for a refused connection.
int connect_to(const char* host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Kept before the close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PeerNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves dir_ empty and the test body unrun, but TearDown still runs and has to
    // check for that.
    if (!test_support::inside_test_namespace()) GTEST_SKIP() << "needs the test's own namespace";
    dir_ = std::filesystem::temp_directory_path() / ("peer-ns-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(PeerNamespace, PeerOnPrivateAddressRecordsTheBytesItWasSent) {
  const auto out = dir_ / "received";
  auto peer = PeerProcess::start(test_support::printer_peer_path(),
                                 {"--listen", "10.77.0.9:9100", "--out", out.string()});
  // A connection made before the peer listens would be refused.
  ASSERT_TRUE(peer.wait_for_line("listening", 5s));

  // The explicit length keeps the bytes after the embedded zero, which would otherwise end the
  // string: 19 in all, the number expected in the peer's "done" line.
  std::string payload("\x1b@ receipt \x00\xff bytes", 19);
  const int fd = connect_to("10.77.0.9", 9100);
  ASSERT_GE(fd, 0) << "connect failed: " << -fd;
  ASSERT_EQ(::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(payload.size()));
  ::shutdown(fd, SHUT_WR);
  char ignored = 0;
  // Zero means an orderly end of the stream; a reset would give -1.
  EXPECT_EQ(::recv(fd, &ignored, 1, 0), 0) << "the peer closes after reading everything";
  ::close(fd);

  ASSERT_TRUE(peer.wait_for_line("done 1 19", 5s));
  EXPECT_EQ(read_file(out), payload);
}

TEST_F(PeerNamespace, NothingListensOnOtherPorts) {
  // This test starts no peer, and the exact error tells a refusal from an unreachable address or a
  // timeout.
  EXPECT_EQ(connect_to("10.77.0.9", 9101), -ECONNREFUSED);
}

}  // namespace
