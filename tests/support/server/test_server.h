#pragma once
// Starts the Node test business server (server.js) as a child process and
// drives its control interface (README.md) from GoogleTest tests.
//
//   auto server = test_support::TestServer::start();
//   ASSERT_TRUE(server) << server.error();
//   ASSERT_TRUE((*server)->add_route({{"path", "/dashboard"}, {"body", "<p>hi</p>"}}));
//   ... make requests to (*server)->url("/dashboard") ...
//   auto seen = (*server)->requests();
//
// Routes are JSON as README.md describes, so fields that later tests add to
// the server need no change here. Write an ordered header list with
// json::array: nlohmann reads a braced list of string pairs as an object. The server exits when
// this object is dropped (its standard input closes), and with the test process.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result/result.h"

namespace test_support {

struct ServerOptions {
  std::string cert_dir;            // server.pem and server-key.pem; empty: $TAV_TEST_CERTS
  std::string host = "127.0.0.1";  // the HTTPS listening address (a loopback one)
};

struct RecordedRequest {
  int seq = 0;
  int connection = 0;  // the same number for requests on one connection
  std::string method;
  std::string target;  // path and query exactly as received
  std::string http_version;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
  std::string body;

  // Every value of the header `name` (compared ignoring ASCII case), in order.
  [[nodiscard]] std::vector<std::string> header_values(std::string_view name) const;
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class TestServer {
 public:
  static base::Result<std::unique_ptr<TestServer>> start(ServerOptions options = {});
  ~TestServer();  // stop()s the server if that has not happened yet

  // Closes the server's standard input and waits for it to exit; an error
  // when it had to be killed or exited with a failure.
  base::Result<void> stop();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] int https_port() const { return https_port_; }
  [[nodiscard]] int control_port() const { return control_port_; }
  [[nodiscard]] int proxy_port() const { return proxy_port_; }
  // "https://localhost:PORT" (the listening address instead of localhost
  // when it is not 127.0.0.1), and that origin followed by `path`.
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] std::string url(std::string_view path) const;

  // One route (a JSON object) or several (an array); answers their ids.
  base::Result<std::vector<int>> add_routes(const nlohmann::json& routes) const;
  base::Result<void> add_route(const nlohmann::json& route) const;
  base::Result<void> remove_route(int id) const;
  base::Result<void> clear_routes() const;
  base::Result<void> clear_requests() const;
  base::Result<void> reset() const;  // routes, requests and handler state

  // The recorded requests; waits up to `wait` until there are `at_least`.
  base::Result<std::vector<RecordedRequest>> requests(std::size_t at_least = 0,
                                                      std::chrono::milliseconds wait = {}) const;
  // What reached the CONNECT proxy (method "CONNECT", target "host:port").
  base::Result<std::vector<RecordedRequest>> proxy_requests() const;

  base::Result<void> set_handler_state(std::string_view handler, const nlohmann::json& state) const;
  base::Result<nlohmann::json> handler_state(std::string_view handler) const;

  // Any control endpoint: `method` and `path` as README.md lists them.
  base::Result<nlohmann::json> control(std::string_view method, std::string_view path,
                                       const std::optional<nlohmann::json>& body = {}) const;

 private:
  TestServer(pid_t pid, int stdin_fd, std::string host);

  pid_t pid_;  // -1 once stopped
  int stdin_fd_;
  std::string host_;
  int https_port_ = 0;
  int control_port_ = 0;
  int proxy_port_ = 0;
};

}  // namespace test_support
