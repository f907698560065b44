#pragma once
// A blocking HTTPS client over libcurl, for the runtime's network pool.
//
// What it sends is exactly what the caller asked for: the method, the address
// as written (no dot segments removed, nothing decoded or re-escaped), the
// caller's headers and nothing libcurl would add of its own (no Accept, no
// Expect, no Content-Type unless given), and the body when one is given. It
// never follows a redirect: a 3xx answer is returned like any other, so a
// caller that follows redirects itself sees each hop and passes the same
// deadline to the next one. No cookie engine, no credentials from the address
// or from netrc, HTTPS only, the system trust store, and the proxy that GIO's
// resolver names for each address (desktop settings and environment alike),
// asked once per origin and asked again when GIO reports that the proxy
// settings or the network changed.
//
// A Client may be used from many threads at once. Each thread gets libcurl
// handles of its own; a thread's idle handle keeps its connection and TLS
// session warm for that thread's next call. Calls block: run them on the
// network pool, never on a runtime worker or the main thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"
#include "base/secure/secure_buffer.h"

namespace base::http {

namespace detail {
class HandlePool;
}

using Clock = std::chrono::steady_clock;

struct Header {
  std::string name;
  std::string value;  // may be empty: an empty header is still sent
};

struct Request {
  std::string method = "GET";   // any HTTP token; HEAD reads no body
  std::string url;              // absolute https:// address, sent as written
  std::vector<Header> headers;  // sent in this order, names as written
  // Sent with Content-Length when present (an empty view sends an empty
  // body); a GET may carry one. Absent: no body and no Content-Length.
  // The bytes must stay valid until send() returns.
  std::optional<std::string_view> body;
  // One instant for the whole exchange, from the proxy lookup to the last
  // body byte. A caller following redirects passes the same one to each hop.
  Clock::time_point deadline;
  // A separate, shorter limit for establishing the connection (TCP and TLS).
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Answers with a longer body fail with ErrorKind::too_large.
  std::size_t max_body_bytes = std::size_t{64} * 1024 * 1024;
  // False: stop once the head has arrived and return it with an empty body.
  bool read_body = true;
  // True: a new connection for this request alone, closed after it. libcurl
  // sends a request again by itself when a reused connection dies before
  // the first answer byte; a request that must reach the server at most once
  // (a single-use code, a rotating token) never goes on a reused one.
  bool fresh_connection = false;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // names in lower case, in the order received
  SecureBuffer body;            // wiped when dropped, and on every regrowth

  // The first header with this name (given in lower case), if any.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view lower_name) const;
};

enum class ErrorKind {
  invalid_request,  // the request itself is unusable: address, method or a header
  timeout,          // the deadline or the connect time-out passed
  connect,          // no connection: name resolution, refused, unreachable, proxy
  tls,              // TLS handshake or certificate verification failed
  too_large,        // the answer body exceeds max_body_bytes
  protocol,         // the connection broke, or the answer is not valid HTTP
  other,            // anything else (out of memory, client set-up)
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  // For people and logs; never carries header values or body bytes.
  std::string message;
  // The answer's status when the failure came after its head had arrived,
  // 0 when no head was received.
  int status = 0;
};

[[nodiscard]] std::string_view to_string(ErrorKind kind);

class Client {
 public:
  // Fails only when libcurl cannot be initialised.
  [[nodiscard]] static Result<Client, Error> create();

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();  // no call may still be running; a moved-from Client only fails

  // Blocks until the answer is complete, the deadline passes or the
  // exchange fails.
  [[nodiscard]] Result<Response, Error> send(const Request& request) const;

 private:
  explicit Client(std::unique_ptr<detail::HandlePool> pool);
  std::unique_ptr<detail::HandlePool> pool_;
};

// Drops the proxy decisions kept so far, for a change GIO does not report:
// the process's own environment (http_proxy, no_proxy, ...) set anew.
void proxy_settings_changed();

}  // namespace base::http
