/*
 * Wraps a socket descriptor in a move-only owner and turns errno values into small result types.
 * Endpoint parses a numeric address, and TcpStream::connect() makes a non-blocking connection,
 * waits for it with poll() and then switches the socket to blocking. After that the time-outs set
 * on the socket bound each single send or receive, not a whole transfer. To end a transmission
 * with care, a caller can half-close, watch the unacknowledged count fall and check the pending
 * error. The shared state is the descriptor, where -1 means that the stream owns nothing.
 */
#include "platform/sockets/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::sockets {
namespace {

using Clock = std::chrono::steady_clock;

// Room for either address family; `length` is the size of the one actually stored, which connect()
// needs.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

SocketAddress to_socket_address(const Endpoint& endpoint) {
  SocketAddress out;
  if (endpoint.is_ipv4()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    // The port is held in host order and must be swapped: 9100 is 0x238C and goes out as the bytes
    // 23 8C. The address bytes are in network order already and are copied as they are.
    in.sin_port = htons(endpoint.port());
    std::memcpy(&in.sin_addr, endpoint.address().data(), 4);
    std::memcpy(&out.storage, &in, sizeof in);
    out.length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(endpoint.port());
    in6.sin6_flowinfo = 0;
    in6.sin6_scope_id = 0;
    std::memcpy(&in6.sin6_addr, endpoint.address().data(), 16);
    std::memcpy(&out.storage, &in6, sizeof in6);
    out.length = sizeof in6;
  }
  return out;
}

// 1500 ms becomes 1 s and 500000 µs, as tv_usec has to stay below one million. A zero timeval
// means no time-out at all to the kernel, so 0 ms makes calls wait without limit.
timeval to_timeval(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return tv;
}

ConnectFailure classify_connect_error(int error) {
  if (error == ECONNREFUSED) return ConnectFailure::kRefused;
  if (error == ETIMEDOUT) return ConnectFailure::kTimedOut;
  return ConnectFailure::kFailed;
}

// Waits until the non-blocking connect on `fd` completes or `limit` passes.
base::Result<void, ConnectFailure> await_connect(int fd, std::chrono::milliseconds limit) {
  // Fixed once, so that interrupted or repeated polls use up the same limit instead of starting it
  // again.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so less than 1 ms left counts as time up, and a limit of 0 ends
    // here without a poll.
    if (left.count() <= 0) return base::unexpected(ConnectFailure::kTimedOut);
    pollfd pfd{fd, POLLOUT, 0};
    // poll() takes an int, so long limits are cut into slices: 150 s is waited as 60, 60 and 30 s.
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::unexpected(ConnectFailure::kFailed);
    }
    if (ready == 0) continue;  // the loop head decides whether time is up
    // A failed connect wakes poll() as well, so being ready proves nothing; SO_ERROR holds the
    // real outcome.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      return base::unexpected(ConnectFailure::kFailed);
    }
    if (error != 0) return base::unexpected(classify_connect_error(error));
    return {};
  }
}

}  // namespace

std::optional<Endpoint> Endpoint::parse_numeric(std::string_view host, std::uint16_t port) {
  // inet_pton reads a C string: an embedded NUL would cut the text short and
  // let "10.0.0.1\0anything" through as 10.0.0.1.
  if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(host);
  Endpoint endpoint;
  endpoint.port_ = port;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    // Fills 4 of the 16 bytes. The others stay zero from initialisation, which matters because the
    // defaulted == compares the whole array.
    std::memcpy(endpoint.bytes_.data(), &v4, 4);
    endpoint.ipv4_ = true;
    return endpoint;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(endpoint.bytes_.data(), &v6, 16);
    endpoint.ipv4_ = false;
    return endpoint;
  }
  return std::nullopt;
}

std::string Endpoint::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(ipv4_ ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
  std::string out;
  // IPv6 text contains colons itself; the brackets keep the port apart from it.
  if (!ipv4_) out.push_back('[');
  out.append(text);
  if (!ipv4_) out.push_back(']');
  out.push_back(':');
  out.append(std::to_string(port_));
  return out;
}

base::Result<TcpStream, ConnectFailure> TcpStream::connect(const Endpoint& endpoint,
                                                           std::chrono::milliseconds limit) {
  const SocketAddress address = to_socket_address(endpoint);
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          IPPROTO_TCP);
  if (fd < 0) return base::unexpected(ConnectFailure::kFailed);
  // Owns the descriptor from here on, so every early return below closes it.
  TcpStream stream(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    // An interrupted connect carries on in the background just like one in progress. Calling
    // connect() again would not restart it, so both cases wait for its completion.
    if (errno != EINPROGRESS && errno != EINTR) {
      return base::unexpected(classify_connect_error(errno));
    }
    if (auto done = await_connect(fd, limit); !done) return base::unexpected(done.error());
  }
  // Blocking from here on, so that the send and receive time-outs act.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return base::unexpected(ConnectFailure::kFailed);
  }
  return stream;
}

// The source is left at -1, so its destructor does not close the descriptor that moved here.
TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // Without this test a self-move would close the very descriptor it should keep.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close() harmless: the kernel may already have given the old number to another
    // file.
    fd_ = -1;
  }
}

bool TcpStream::set_send_timeout(std::chrono::milliseconds timeout) {
  const timeval tv = to_timeval(timeout);
  return ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool TcpStream::set_receive_timeout(std::chrono::milliseconds timeout) {
  const timeval tv = to_timeval(timeout);
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Turns off Nagle's algorithm, so a small write is not held back until earlier data is
// acknowledged.
bool TcpStream::set_no_delay() {
  const int on = 1;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool TcpStream::send_all(std::span<const std::uint8_t> bytes, std::size_t chunk) {
  // A chunk of 0 would yield empty pieces and the loop would never advance; only an empty input
  // can succeed with it.
  if (chunk == 0) return bytes.empty();
  while (!bytes.empty()) {
    // With a chunk of 1024, 2500 bytes go out as 1024, 1024 and 452. The inner loop is needed
    // because send() may accept only part of a piece.
    auto piece = bytes.first(std::min(chunk, bytes.size()));
    bytes = bytes.subspan(piece.size());
    while (!piece.empty()) {
      const ssize_t written = ::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR) continue;
      // Earlier bytes may already be on their way, so false does not mean that nothing was sent.
      if (written <= 0) return false;  // the send time-out shows as EAGAIN here
      piece = piece.subspan(static_cast<std::size_t>(written));
    }
  }
  return true;
}

bool TcpStream::shutdown_send() { return ::shutdown(fd_, SHUT_WR) == 0; }

Received TcpStream::receive(std::span<std::uint8_t> buffer) {
  const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (got > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(got), 0};
  // A read into an empty buffer also returns 0, so callers must pass room for at least one byte or
  // they will see a false end.
  if (got == 0) return {ReceiveStatus::kEnd, 0, 0};
  const int error = errno;
  // The receive time-out shows as EAGAIN. ETIMEDOUT is not that: it means the
  // connection itself died (retransmissions gave up).
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
    // The errno goes along here too, which lets a caller tell an interrupted read (EINTR) from a
    // time-out.
    return {ReceiveStatus::kNoData, 0, error};
  }
  return {ReceiveStatus::kFailed, 0, error};
}

std::optional<std::size_t> TcpStream::unacknowledged_bytes() const {
  int queued = 0;
  if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

int TcpStream::take_pending_error() {
  // Reading SO_ERROR also clears it, so a second call returns 0 unless something new went wrong.
  // If the query itself fails, its errno is returned instead, EBADF on a closed stream for
  // example.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace platform::sockets
