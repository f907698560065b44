// The TCP layer on loopback (no namespace needed): connect, write in pieces,
// half-close, read the end, and the kernel's unacknowledged count.

#include "platform/sockets/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::sockets::ConnectFailure;
using platform::sockets::Endpoint;
using platform::sockets::ReceiveStatus;
using platform::sockets::TcpStream;

// A listener on 127.0.0.1 with a port the kernel picks.
struct Listener {
  // Once listen returns, the kernel completes handshakes by itself and queues up to the backlog,
  // so tests can connect before anyone calls accept, or without it.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing leaves sin_port at 0, which asks bind for a free port; getsockname then overwrites
    // this struct with the port chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd;
  std::uint16_t port;
};

Endpoint loopback(std::uint16_t port) { return *Endpoint::parse_numeric("127.0.0.1", port); }

TEST(TcpStream, WritesHalfClosesAndSeesTheEnd) {
  Listener listener;
  std::vector<std::uint8_t> received;
  // Only this thread touches `received` until the join below, so the vector needs no lock.
  std::thread peer([&] {
    const int fd = ::accept(listener.fd, nullptr, nullptr);
    char buffer[8192];
    // recv returns 0 only after the client's half-close. The reply is sent after that, so
    // receiving it proves that shutting down one direction leaves the other open.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      received.insert(received.end(), reinterpret_cast<std::uint8_t*>(buffer),
                      reinterpret_cast<std::uint8_t*>(buffer) + got);
    }
    ::send(fd, "ok", 2, MSG_NOSIGNAL);
    ::close(fd);
  });

  auto stream = TcpStream::connect(loopback(listener.port), 1s);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->set_send_timeout(2s));
  ASSERT_TRUE(stream->set_receive_timeout(50ms));
  ASSERT_TRUE(stream->set_no_delay());
  // Not a multiple of the 4096-byte piece: 24 full pieces make 98,304 bytes and a last one of
  // 1,697 remains, so the short tail is covered too.
  std::vector<std::uint8_t> payload(100'001);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(stream->send_all(payload, 4096));
  // Without this the peer's read loop would never end, no reply would come, and the join would
  // hang.
  ASSERT_TRUE(stream->shutdown_send());

  std::vector<std::uint8_t> buffer(512);
  std::string answer;
  // Rounds without data are tolerated, since the peer may still be reading. At 50 ms each, 100 of
  // them bound the wait to about 5 s.
  for (int i = 0; i < 100; ++i) {
    const auto got = stream->receive(buffer);
    if (got.status == ReceiveStatus::kEnd) break;
    ASSERT_NE(got.status, ReceiveStatus::kFailed) << got.error;
    answer.append(reinterpret_cast<const char*>(buffer.data()), got.size);
  }
  // Must come before `received` is compared: it makes the thread's writes visible here.
  peer.join();
  EXPECT_EQ(answer, "ok");
  EXPECT_EQ(received, payload);
  // The peer read up to the end of the stream before it answered, so its kernel has acknowledged
  // everything.
  EXPECT_EQ(stream->unacknowledged_bytes(), 0U);
}

TEST(TcpStream, ReceiveTimeOutIsNoDataNotAFailure) {
  Listener listener;
  // Nobody accepts this connection, so it is open but silent, and receive can only run into its 20
  // ms limit.
  auto stream = TcpStream::connect(loopback(listener.port), 1s);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->set_receive_timeout(20ms));
  std::vector<std::uint8_t> buffer(16);
  EXPECT_EQ(stream->receive(buffer).status, ReceiveStatus::kNoData);
}

TEST(TcpStream, RefusedConnectionIsReportedAsRefused) {
  std::uint16_t port = 0;
  {
    Listener closed;  // a port that was free a moment ago and has no listener now
    // Copied out because the listener closes at the end of this block; from then on the kernel
    // answers a connect to that port with a refusal.
    port = closed.port;
  }
  auto stream = TcpStream::connect(loopback(port), 1s);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), ConnectFailure::kRefused);
}

TEST(TcpStream, WritingToAResetPeerFailsWithoutSigpipe) {
  Listener listener;
  auto stream = TcpStream::connect(loopback(listener.port), 1s);
  ASSERT_TRUE(stream);
  const int accepted = ::accept(listener.fd, nullptr, nullptr);
  // Lingering on with a time of zero makes close drop the connection with a reset instead of an
  // orderly end.
  const linger hard{1, 0};
  ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(accepted);  // a reset
  // Gives the reset time to arrive, so that the write meets a connection already broken.
  std::this_thread::sleep_for(50ms);
  std::vector<std::uint8_t> payload(1 << 20);
  ASSERT_TRUE(stream->set_send_timeout(2s));
  EXPECT_FALSE(stream->send_all(payload, 4096));  // the process is still here: no SIGPIPE
}

TEST(Endpoint, ParsesOnlyNumericAddresses) {
  EXPECT_TRUE(Endpoint::parse_numeric("127.0.0.1", 1));
  EXPECT_TRUE(Endpoint::parse_numeric("::1", 1));
  EXPECT_FALSE(Endpoint::parse_numeric("localhost", 1));
  EXPECT_FALSE(Endpoint::parse_numeric("127.1", 1));
  // The explicit length of 11 keeps the NUL and the "x" after the nine address characters. A
  // parser that stopped at the NUL would accept this.
  EXPECT_FALSE(Endpoint::parse_numeric(std::string_view("127.0.0.1\0x", 11), 1));
  // A mapped IPv4 address stays IPv6 when printed, in brackets so that its colons can't be
  // confused with the one before the port.
  EXPECT_EQ(Endpoint::parse_numeric("::ffff:1.2.3.4", 80)->to_string(), "[::ffff:1.2.3.4]:80");
}

}  // namespace
