// A network printer for tests: listens on HOST:PORT, records what each
// connection sends, and misbehaves on demand.
//
//   printer_peer --listen HOST:PORT [--out FILE] [--mode MODE] [--connections N]
//                [--rcvbuf BYTES] [--count BYTES] [--interval-ms MS]
//
// Modes (what happens on each accepted connection):
//   read-all    read to the end, then close                       (default)
//   silent      read to the end, then hold the connection open --interval-ms
//               (4000) without sending anything, then close
//   trickle     read to the end, then send one status byte every --interval-ms
//               (100) until the other side has closed (at most 15 s); prints
//               "longest-pause MS", the longest time between two bytes
//   reset       read to the end, send one status byte, then reset the connection
//   close-early read --count bytes, then close with the rest unread (a reset)
//   never-read  accept and never read; hold the connection open
//   slow        read --count bytes (4096) every --interval-ms (20) while sending a
//               status byte every 100 ms, to the end; then close
//   no-accept   listen but never accept
//
// Standard output, one line each: "listening HOST:PORT" once the socket
// listens, then "done N BYTES" after connection N ended and its bytes were
// appended to FILE. Runs until --connections connections ended, or forever.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options {
  std::string host;
  int port = 0;
  std::string out;
  std::string mode = "read-all";
  long connections = -1;
  int rcvbuf = 0;
  std::size_t count = 0;
  int interval_ms = -1;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "printer_peer: %s\n", message.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) die("missing value for " + args[i]);
      return args[++i];
    };
    const std::string& flag = args[i];
    if (flag == "--listen") {
      const std::string& hp = value();
      const auto colon = hp.rfind(':');
      if (colon == std::string::npos) die("--listen wants HOST:PORT");
      o.host = hp.substr(0, colon);
      if (o.host.size() > 1 && o.host.front() == '[') o.host = o.host.substr(1, o.host.size() - 2);
      o.port = std::atoi(hp.substr(colon + 1).c_str());
    } else if (flag == "--out") {
      o.out = value();
    } else if (flag == "--mode") {
      o.mode = value();
    } else if (flag == "--connections") {
      o.connections = std::atol(value().c_str());
    } else if (flag == "--rcvbuf") {
      o.rcvbuf = std::atoi(value().c_str());
    } else if (flag == "--count") {
      o.count = static_cast<std::size_t>(std::atol(value().c_str()));
    } else if (flag == "--interval-ms") {
      o.interval_ms = std::atoi(value().c_str());
    } else {
      die("unknown option " + flag);
    }
  }
  if (o.host.empty()) die("--listen is required");
  return o;
}

int listen_on(const Options& o) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, o.host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(o.port));
    std::memcpy(&storage, &v4, sizeof v4);
    length = sizeof v4;
  } else if (::inet_pton(AF_INET6, o.host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(o.port));
    std::memcpy(&storage, &v6, sizeof v6);
    length = sizeof v6;
  } else {
    die("not a numeric address: " + o.host);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (o.rcvbuf > 0) {  // inherited by accepted sockets; must precede listen
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &o.rcvbuf, sizeof o.rcvbuf);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    die("bind " + o.host + ": " + std::strerror(errno));
  }
  if (::listen(fd, 16) != 0) die("listen");
  return fd;
}

// Reads what is there (waiting at most `wait`); nullopt at the end of the
// stream or on an error.
std::optional<std::size_t> read_some(int fd, std::vector<char>& into, std::size_t most,
                                     milliseconds wait) {
  pollfd pfd{fd, POLLIN, 0};
  const int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return std::size_t{0};
  std::vector<char> buffer(most);
  const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
  if (got <= 0) return std::nullopt;
  into.insert(into.end(), buffer.begin(), buffer.begin() + got);
  return static_cast<std::size_t>(got);
}

void read_to_end(int fd, std::vector<char>& into) {
  while (read_some(fd, into, 65536, milliseconds(1000))) {
  }
}

bool send_status_byte(int fd) {
  const char status = 0x12;  // any byte: a printer status answer
  return ::send(fd, &status, 1, MSG_NOSIGNAL) == 1;
}

void hold_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void reset(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

void serve(const Options& o, int fd, std::vector<char>& received) {
  const std::string& m = o.mode;
  if (m == "read-all") {
    read_to_end(fd, received);
    ::close(fd);
  } else if (m == "silent") {
    read_to_end(fd, received);
    // The other side has half-closed already, so its full close shows no
    // further sign here: hold the connection for a while instead.
    std::this_thread::sleep_for(milliseconds(o.interval_ms >= 0 ? o.interval_ms : 4000));
    ::close(fd);
  } else if (m == "trickle") {
    read_to_end(fd, received);
    const milliseconds interval(o.interval_ms >= 0 ? o.interval_ms : 100);
    // Until a status byte can no longer be sent (the other side closed), at most 15 s.
    const auto until = Clock::now() + std::chrono::seconds(15);
    // The longest pause between two bytes (from the end of reading to the
    // first, too): on a loaded machine this process may stall for longer
    // than it meant to, and the other side rightly sees that as quiet.
    auto last = Clock::now();
    milliseconds longest{0};
    while (Clock::now() < until && send_status_byte(fd)) {
      const auto now = Clock::now();
      longest = std::max(longest, std::chrono::duration_cast<milliseconds>(now - last));
      last = now;
      std::this_thread::sleep_for(interval);
    }
    std::printf("longest-pause %lld\n", static_cast<long long>(longest.count()));
    ::close(fd);
  } else if (m == "reset") {
    read_to_end(fd, received);
    (void)send_status_byte(fd);
    std::this_thread::sleep_for(milliseconds(20));
    reset(fd);
  } else if (m == "close-early") {
    while (received.size() < o.count) {
      if (!read_some(fd, received, o.count - received.size(), milliseconds(1000))) break;
    }
    ::close(fd);
  } else if (m == "never-read") {
    hold_forever();
  } else if (m == "slow") {
    const std::size_t step = o.count > 0 ? o.count : 4096;
    const milliseconds interval(o.interval_ms >= 0 ? o.interval_ms : 20);
    auto next_status = Clock::now();
    for (;;) {
      if (Clock::now() >= next_status) {
        (void)send_status_byte(fd);
        next_status += milliseconds(100);
      }
      if (!read_some(fd, received, step, milliseconds(0))) break;
      std::this_thread::sleep_for(interval);
    }
    ::close(fd);
  } else {
    die("unknown mode " + m);
  }
}

void append(const std::string& path, const std::vector<char>& bytes) {
  if (path.empty()) return;
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) die("cannot open " + path);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    die("cannot write " + path);
  }
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const int listener = listen_on(o);
  std::printf("listening %s:%d\n", o.host.c_str(), o.port);
  std::fflush(stdout);
  if (o.mode == "no-accept") hold_forever();
  for (long n = 1; o.connections < 0 || n <= o.connections; ++n) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      die("accept");
    }
    std::vector<char> received;
    serve(o, fd, received);
    append(o.out, received);
    std::printf("done %ld %zu\n", n, received.size());
    std::fflush(stdout);
  }
  ::close(listener);
  return 0;
}
