#pragma once
// TCP streams on POSIX sockets, for raw printer output: a connect with a time
// limit, then a blocking socket whose own send and receive time-outs bound
// every call, and the pieces of a careful end of transmission (half-close,
// the kernel's count of bytes the peer has not acknowledged yet).
//
// Sending never raises SIGPIPE. Every stream owns its descriptor and closes it
// when dropped.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result/result.h"

namespace platform::sockets {

// A numeric IP address with a port. Parsing follows inet_pton: IPv4 only as
// four decimal numbers 0 to 255 without leading zeros, IPv6 in its textual
// forms (with "::" and an IPv4 tail); no names, brackets, zones, ports or
// white space. IPv6 endpoints carry flow information 0 and scope 0.
class Endpoint {
 public:
  [[nodiscard]] static std::optional<Endpoint> parse_numeric(std::string_view host,
                                                             std::uint16_t port);

  [[nodiscard]] bool is_ipv4() const { return ipv4_; }
  // 4 bytes for IPv4, 16 for IPv6, in network order.
  [[nodiscard]] std::span<const std::uint8_t> address() const {
    return {bytes_.data(), ipv4_ ? std::size_t{4} : std::size_t{16}};
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string to_string() const;  // "10.0.0.5:9100", "[fd00::1]:9100"

  friend bool operator==(const Endpoint&, const Endpoint&) = default;

 private:
  Endpoint() = default;
  std::array<std::uint8_t, 16> bytes_{};
  bool ipv4_ = true;
  std::uint16_t port_ = 0;
};

enum class ConnectFailure {
  kTimedOut,  // nothing answered within the limit
  kRefused,   // the peer refused (RST)
  kFailed,    // anything else: no route, no socket, ...
};

enum class ReceiveStatus {
  kData,    // `size` bytes were read
  kEnd,     // the peer closed its sending side
  kNoData,  // nothing within the receive time-out, or the read was interrupted
  kFailed,  // a real failure (a reset connection, for instance); see `error`
};

struct Received {
  ReceiveStatus status = ReceiveStatus::kNoData;
  std::size_t size = 0;
  int error = 0;  // errno for kFailed
};

class TcpStream {
 public:
  // Connects without blocking past `limit`; the stream it returns is blocking.
  [[nodiscard]] static base::Result<TcpStream, ConnectFailure> connect(
      const Endpoint& endpoint, std::chrono::milliseconds limit);

  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  [[nodiscard]] bool set_send_timeout(std::chrono::milliseconds timeout);
  [[nodiscard]] bool set_receive_timeout(std::chrono::milliseconds timeout);
  [[nodiscard]] bool set_no_delay();

  // Writes `bytes` in consecutive pieces of at most `chunk` bytes, each written
  // whole before the next. A write interrupted by a signal is repeated; a
  // write that accepts nothing, times out or fails ends it with false.
  [[nodiscard]] bool send_all(std::span<const std::uint8_t> bytes, std::size_t chunk);

  // Half-close: the peer sees the end of the stream; reading goes on.
  [[nodiscard]] bool shutdown_send();

  // One read of at most buffer.size() bytes, waiting at most the receive time-out.
  [[nodiscard]] Received receive(std::span<std::uint8_t> buffer);

  // Bytes handed to the kernel that the peer has not acknowledged yet; a sent
  // FIN counts until it is acknowledged. nullopt when the kernel cannot tell.
  [[nodiscard]] std::optional<std::size_t> unacknowledged_bytes() const;

  // Takes the socket's pending error (ECONNRESET after a reset, for
  // instance); 0 when there is none.
  [[nodiscard]] int take_pending_error();

  void close();

 private:
  explicit TcpStream(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform::sockets
