// The HTTP client against the real test business server over TLS. Runs inside
// with-test-ca.sh (a network namespace with loopback only, and a system CA
// bundle that holds this run's test CA), except OutsideTheSandbox.

#include "base/http/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "tests/support/certs/test_certs.h"
#include "tests/support/server/test_server.h"

namespace {

using base::http::Client;
using base::http::Clock;
using base::http::Error;
using base::http::ErrorKind;
using base::http::Header;
using base::http::Request;
using base::http::Response;
using nlohmann::json;
using test_support::RecordedRequest;
using test_support::TestServer;
using namespace std::chrono_literals;

using Outcome = base::Result<Response, Error>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string describe(const Outcome& outcome) {
  if (outcome) {
    return "answer " + std::to_string(outcome->status);
  }
  return std::string{to_string(outcome.error().kind)} + ": " + outcome.error().message +
         " (status " + std::to_string(outcome.error().status) + ")";
}

std::string text_of(const Response& response) { return std::string{response.body.view()}; }

Client make_client() {
  auto client = Client::create();
  if (!client) {
    throw std::runtime_error(client.error().message);
  }
  return std::move(client).value();
}

std::unique_ptr<TestServer> start_server(test_support::ServerOptions options = {}) {
  auto server = TestServer::start(std::move(options));
  if (!server) {
    throw std::runtime_error(server.error());
  }
  return std::move(server).value();
}

Request request_to(std::string url, std::chrono::milliseconds within = 10s) {
  Request request;
  request.url = std::move(url);
  request.deadline = Clock::now() + within;
  return request;
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Sets environment variables for one scope (the test runs single-threaded
// while it changes them) and puts the old values back.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy", "NO_PROXY"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>{old} : std::nullopt);
      unsetenv(name);
    }
    for (const auto& [name, value] : values) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    base::http::proxy_settings_changed();
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    base::http::proxy_settings_changed();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One server for the whole binary, reset before every test.
class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = start_server(); }
  static void TearDownTestSuite() { server_.reset(); }

  // One call first, so that the TLS handshake and the proxy resolver's
  // start-up stay out of the time limits that the tests set.
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    const Outcome warm = client_.send(get("/warm-up"));
    ASSERT_TRUE(warm) << describe(warm);
    ASSERT_TRUE(server_->reset());
  }

  static void route(const json& route) {
    auto added = server_->add_route(route);
    ASSERT_TRUE(added) << added.error();
  }

  static std::vector<RecordedRequest> seen() {
    auto requests = server_->requests();
    EXPECT_TRUE(requests) << requests.error();
    return requests ? *requests : std::vector<RecordedRequest>{};
  }

  static Request get(std::string_view path, std::chrono::milliseconds within = 10s) {
    return request_to(server_->url(path), within);
  }

  static inline std::unique_ptr<TestServer> server_;
  Client client_ = make_client();
};

TEST_F(Http, DeadlineEndsTheExchangeWhereverItIs) {
  struct Case {
    const char* name;
    json route;
    std::chrono::milliseconds within;
    int head_status;  // the head had arrived when time ran out
    std::size_t reached_server;
  };
  const std::vector<Case> cases{
      {"slow head", {{"path", "/slow"}, {"delayMs", 8000}, {"body", "late"}}, 2000ms, 0, 1},
      {"stalled body",
       {{"path", "/slow"}, {"stallMs", 8000}, {"body", std::string(1000, 'b')}},
       2000ms,
       200,
       1},
      {"deadline already passed", {{"path", "/slow"}, {"body", "x"}}, -1ms, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->reset());
    route(c.route);
    const auto started = Clock::now();
    const Outcome outcome = client_.send(get("/slow", c.within));
    const auto took = Clock::now() - started;
    ASSERT_FALSE(outcome) << describe(outcome);
    EXPECT_EQ(outcome.error().kind, ErrorKind::timeout) << describe(outcome);
    EXPECT_EQ(outcome.error().status, c.head_status) << describe(outcome);
    EXPECT_LT(took, 6000ms) << "the call waited for the server instead of its deadline";
    EXPECT_EQ(seen().size(), c.reached_server);
  }
}

TEST_F(Http, OneDeadlineCoversAChainOfRedirects) {
  // Each hop alone fits into the deadline, three in a row do not.
  route({{"path", "/hop1"}, {"delayMs", 1200}, {"redirect", server_->url("/hop2")}});
  route({{"path", "/hop2"}, {"delayMs", 1200}, {"redirect", server_->url("/hop3")}});
  route({{"path", "/hop3"}, {"delayMs", 1200}, {"body", "arrived"}});

  // Follows redirects as a caller does: every hop under the first deadline.
  const auto follow = [&](std::chrono::milliseconds within, std::vector<std::string>& visited) {
    Request request = get("/hop1", within);
    for (;;) {
      visited.push_back(request.url);
      Outcome outcome = client_.send(request);
      if (!outcome || outcome->status / 100 != 3) {
        return outcome;
      }
      request.url = std::string{outcome->header("location").value_or("")};
    }
  };

  std::vector<std::string> visited;
  const Outcome late = follow(3500ms, visited);
  ASSERT_FALSE(late) << describe(late);
  EXPECT_EQ(late.error().kind, ErrorKind::timeout);
  EXPECT_EQ(visited.size(), 3U) << "two hops fit into the deadline, the third does not";

  visited.clear();
  const Outcome in_time = follow(10s, visited);
  ASSERT_TRUE(in_time) << describe(in_time);
  EXPECT_EQ(in_time->status, 200);
  EXPECT_EQ(text_of(*in_time), "arrived");
  EXPECT_EQ(visited.size(), 3U);
}

TEST_F(Http, RedirectIsReturnedNotFollowed) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(server_->reset());
    route({{"path", "/old"},
           {"status", status},
           {"redirect", server_->url("/new")},
           {"json", {{"moved", true}}}});
    route({{"path", "/new"}, {"body", "followed"}});
    const Outcome outcome = client_.send(get("/old"));
    ASSERT_TRUE(outcome) << describe(outcome);
    EXPECT_EQ(outcome->status, status);
    EXPECT_EQ(outcome->header("location"), server_->url("/new"));
    EXPECT_EQ(text_of(*outcome), R"({"moved":true})");
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].target, "/old");
  }
}

TEST_F(Http, BodyCapIsItsOwnError) {
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    json route;
    std::size_t cap;
    bool read_body;
    std::optional<std::size_t> body_size;  // absent: too_large
  };
  const std::vector<Case> cases{
      {"exactly the cap", {{"body", std::string(1000, 'a')}}, 1000, true, 1000},
      {"one byte over, length given", {{"body", std::string(1001, 'a')}}, 1000, true, {}},
      {"one byte over, chunked",
       {{"body", std::string(1001, 'a')}, {"chunked", true}},
       1000,
       true,
       {}},
      {"endless stream", {{"hugeBytes", 256 * kMiB}, {"chunked", true}}, kMiB, true, {}},
      {"huge length announced", {{"hugeBytes", 256 * kMiB}}, kMiB, true, {}},
      {"empty body under a zero cap", {{"body", ""}}, 0, true, 0},
      {"head only of a huge answer", {{"hugeBytes", 256 * kMiB}}, kMiB, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->reset());
    json with_path = c.route;
    with_path["path"] = "/big";
    route(with_path);
    Request request = get("/big");
    request.max_body_bytes = c.cap;
    request.read_body = c.read_body;
    const Outcome outcome = client_.send(request);
    if (c.body_size) {
      ASSERT_TRUE(outcome) << describe(outcome);
      EXPECT_EQ(outcome->status, 200);
      EXPECT_EQ(outcome->body.size(), *c.body_size);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, ErrorKind::too_large) << describe(outcome);
      EXPECT_EQ(outcome.error().status, 200);
    }
  }
}

TEST_F(Http, SendsExactlyTheGivenHeadersAndBody) {
  struct Case {
    const char* name;
    std::string method;
    std::vector<Header> headers;
    std::optional<std::string> body;
    Pairs expected;  // after Host, in order
  };
  const std::string big(2 * 1024 * 1024, 'p');
  const std::vector<Case> cases{
      {"empty Cookie header",
       "GET",
       {{"Cookie", ""}, {"X-Blank", "   "}},
       {},
       {{"Cookie", ""}, {"X-Blank", ""}}},
      {"cookies and a bearer token",
       "GET",
       {{"Cookie", "a=1; b=2"}, {"Authorization", "Bearer t0ken"}},
       {},
       {{"Cookie", "a=1; b=2"}, {"Authorization", "Bearer t0ken"}}},
      {"JSON body with its type",
       "POST",
       {{"Content-Type", "application/json"}, {"X-Idempotency-Key", "k-1"}},
       "{}",
       {{"Content-Type", "application/json"},
        {"X-Idempotency-Key", "k-1"},
        {"Content-Length", "2"}}},
      {"large body: no Expect, no type", "POST", {}, big, {{"Content-Length", "2097152"}}},
      {"GET with a body", "GET", {}, "abc", {{"Content-Length", "3"}}},
      {"empty body", "PUT", {}, "", {{"Content-Length", "0"}}},
      {"DELETE without a body", "DELETE", {}, {}, {}},
      {"HEAD", "HEAD", {}, {}, {}},
      {"the caller's own Accept",
       "GET",
       {{"Accept", "application/json"}},
       {},
       {{"Accept", "application/json"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->reset());
    route({{"path", "/sent"}});
    Request request = get("/sent");
    request.method = c.method;
    request.headers = c.headers;
    if (c.body) {
      request.body = *c.body;
    }
    const Outcome outcome = client_.send(request);
    ASSERT_TRUE(outcome) << describe(outcome);
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 1U);
    const RecordedRequest& got = requests[0];
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.http_version, "1.1");
    ASSERT_FALSE(got.headers.empty());
    EXPECT_EQ(got.headers[0], (std::pair<std::string, std::string>{
                                  "Host", "localhost:" + std::to_string(server_->https_port())}));
    const Pairs rest(got.headers.begin() + 1, got.headers.end());
    EXPECT_EQ(rest, c.expected);
    EXPECT_EQ(got.body.size(), c.body.value_or("").size());
    EXPECT_TRUE(got.body == c.body.value_or("")) << "the body arrived changed";
  }
}

TEST_F(Http, AddressIsSentAsWritten) {
  route({{"path", "/"}, {"prefix", true}});
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/api/v1/./auth/../token", "/api/v1/./auth/../token"},
      {"/%61uth/token", "/%61uth/token"},
      {"/dashboard/%2e%2e/secret", "/dashboard/%2e%2e/secret"},
      {"/api//double?x=%2F&y=..%2f&z", "/api//double?x=%2F&y=..%2f&z"},
      {"/empty-query?", "/empty-query?"},
      {"/sales?idempotencyKey=k#fragment", "/sales?idempotencyKey=k"},
  };
  for (const auto& [path, target] : cases) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(server_->clear_requests());
    const Outcome outcome = client_.send(get(path));
    ASSERT_TRUE(outcome) << describe(outcome);
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].target, target);
  }
}

TEST_F(Http, AnswerHeadersAreLowerCasedInOrder) {
  // json::array keeps the pairs a list; a braced list of pairs would become an object.
  const json headers = json::array(
      {json::array({"Set-Cookie", "a=1"}), json::array({"X-Spaced", "  padded value  "}),
       json::array({"set-cookie", "b=2"}), json::array({"X-Empty", ""})});
  route({{"path", "/h"}, {"headers", headers}, {"body", "ok"}});
  const Outcome outcome = client_.send(get("/h"));
  ASSERT_TRUE(outcome) << describe(outcome);
  Pairs ours;
  for (const Header& header : outcome->headers) {
    if (header.name.starts_with("set-cookie") || header.name.starts_with("x-")) {
      ours.emplace_back(header.name, header.value);
    }
  }
  EXPECT_EQ(ours, (Pairs{{"set-cookie", "a=1"},
                         {"x-spaced", "padded value"},
                         {"set-cookie", "b=2"},
                         {"x-empty", ""}}));
  EXPECT_EQ(outcome->header("content-length"), "2");
  EXPECT_EQ(text_of(*outcome), "ok");
}

TEST_F(Http, BadRequestIsRefusedBeforeAnythingIsSent) {
  route({{"path", "/"}, {"prefix", true}});
  const std::string port = std::to_string(server_->https_port());
  struct Case {
    const char* name;
    std::function<void(Request&)> spoil;
  };
  const std::vector<Case> cases{
      {"space in the method", [](Request& r) { r.method = "GE T"; }},
      {"empty method", [](Request& r) { r.method = ""; }},
      {"plain http", [&](Request& r) { r.url = "http://localhost:" + port + "/x"; }},
      {"no scheme", [&](Request& r) { r.url = "localhost:" + port + "/x"; }},
      {"relative address", [](Request& r) { r.url = "/x"; }},
      {"space in the address", [&](Request& r) { r.url = "https://localhost:" + port + "/a b"; }},
      {"credentials in the address",
       [&](Request& r) { r.url = "https://user:s3cret@localhost:" + port + "/x"; }},
      {"space in a header name",
       [](Request& r) {
         r.headers = {{"Bad Name", "s3cret"}};
       }},
      {"empty header name",
       [](Request& r) {
         r.headers = {{"", "s3cret"}};
       }},
      {"CR LF in a value",
       [](Request& r) {
         r.headers = {{"Authorization", "Bearer s3cret\r\nX-Injected: 1"}};
       }},
      {"LF in a value",
       [](Request& r) {
         r.headers = {{"Cookie", "a=s3cret\nb=2"}};
       }},
      {"NUL in a value",
       [](Request& r) {
         r.headers = {{"Cookie", std::string("s3cret\0b", 8)}};
       }},
      {"Content-Length given",
       [](Request& r) {
         r.headers = {{"Content-Length", "5"}};
       }},
      {"Transfer-Encoding given",
       [](Request& r) {
         r.headers = {{"transfer-encoding", "chunked"}};
       }},
      {"HEAD with a body",
       [](Request& r) {
         r.method = "HEAD";
         r.body = "s3cret";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = get("/x");
    c.spoil(request);
    const Outcome outcome = client_.send(request);
    ASSERT_FALSE(outcome) << describe(outcome);
    EXPECT_EQ(outcome.error().kind, ErrorKind::invalid_request) << describe(outcome);
    EXPECT_FALSE(outcome.error().message.empty());
    EXPECT_EQ(outcome.error().message.find("s3cret"), std::string::npos) << outcome.error().message;
  }
  EXPECT_TRUE(seen().empty()) << "a refused request reached the server";
}

TEST_F(Http, DroppedConnectionIsAnError) {
  struct Case {
    const char* name;
    json route;
    ErrorKind kind;
    int head_status;
  };
  const std::vector<Case> cases{
      {"before the head", {{"drop", "before_head"}}, ErrorKind::protocol, 0},
      {"after the head",
       {{"drop", "after_head"}, {"body", std::string(100, 'd')}},
       ErrorKind::protocol,
       200},
      {"in the body",
       {{"drop", "mid_body"}, {"body", std::string(100000, 'd')}},
       ErrorKind::protocol,
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->reset());
    json with_path = c.route;
    with_path["path"] = "/drop";
    route(with_path);
    const Outcome outcome = client_.send(get("/drop"));
    ASSERT_FALSE(outcome) << describe(outcome);
    EXPECT_EQ(outcome.error().kind, c.kind) << describe(outcome);
    EXPECT_EQ(outcome.error().status, c.head_status) << describe(outcome);
  }

  const Outcome refused =
      client_.send(request_to("https://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::connect) << describe(refused);
}

TEST_F(Http, ConnectTimeoutIsSeparateFromTheDeadline) {
  // A listener whose accept queue is full drops further SYNs, so a connection
  // attempt hangs until the connect time-out.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), length), 0);

  Request request =
      request_to("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", 60s);
  request.connect_timeout = 300ms;
  const auto started = Clock::now();
  const Outcome outcome = client_.send(request);
  const auto took = Clock::now() - started;
  close(filler);
  close(listener);
  ASSERT_FALSE(outcome) << describe(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::timeout) << describe(outcome);
  EXPECT_LT(took, 30s) << "the connect time-out did not apply";
}

TEST_F(Http, CertificateOfAnotherCaOrNameIsRefused) {
  auto other_ca = test_support::make_untrusted_certs();
  ASSERT_TRUE(other_ca) << other_ca.error();
  struct Case {
    const char* name;
    test_support::ServerOptions options;
  };
  const std::vector<Case> cases{
      {"signed by another CA", {other_ca->path(), "127.0.0.1"}},
      {"address not in the certificate", {"", "127.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server = start_server(c.options);
    ASSERT_TRUE(server->add_route({{"path", "/"}, {"body", "must not be read"}}));
    const Outcome outcome = client_.send(request_to(server->url("/")));
    ASSERT_FALSE(outcome) << describe(outcome);
    EXPECT_EQ(outcome.error().kind, ErrorKind::tls) << describe(outcome);
    auto requests = server->requests();
    ASSERT_TRUE(requests) << requests.error();
    EXPECT_TRUE(requests->empty());
    auto stopped = server->stop();
    EXPECT_TRUE(stopped) << stopped.error();
  }
}

TEST_F(Http, ProxyIsWhatGioNamesForTheAddress) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server_->proxy_port());
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool via_proxy;
  };
  const std::vector<Case> cases{
      {"no proxy settings", {}, false},
      {"https_proxy", {{"https_proxy", proxy}}, true},
      {"host exempted by no_proxy", {{"https_proxy", proxy}, {"no_proxy", "localhost"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->reset());
    route({{"path", "/p"}, {"body", "through"}});
    const ScopedEnv env{c.env};
    const Outcome outcome = client_.send(get("/p"));
    ASSERT_TRUE(outcome) << describe(outcome);
    EXPECT_EQ(text_of(*outcome), "through");
    EXPECT_EQ(seen().size(), 1U);
    auto tunnels = server_->proxy_requests();
    ASSERT_TRUE(tunnels) << tunnels.error();
    ASSERT_EQ(tunnels->size(), c.via_proxy ? 1U : 0U);
    if (c.via_proxy) {
      EXPECT_EQ((*tunnels)[0].method, "CONNECT");
      EXPECT_EQ((*tunnels)[0].target, "localhost:" + std::to_string(server_->https_port()));
    }
  }

  const ScopedEnv unreachable{
      {{"https_proxy", "http://127.0.0.1:" + std::to_string(closed_port())}}};
  const Outcome outcome = client_.send(get("/p"));
  ASSERT_FALSE(outcome) << describe(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::connect) << describe(outcome);
}

TEST_F(Http, TheWarmConnectionServesWhicheverThreadSendsNextAndOneCallAtATime) {
  route({{"path", "/w"}, {"body", "warm"}});
  route({{"path", "/slow"}, {"body", "slow"}, {"delayMs", 300}});
  for (int i = 0; i < 2; ++i) {
    const Outcome outcome = client_.send(get("/w"));
    ASSERT_TRUE(outcome) << describe(outcome);
  }
  std::thread other{[&] {
    const Outcome outcome = client_.send(get("/w"));
    EXPECT_TRUE(outcome) << describe(outcome);
  }};
  other.join();
  // Two calls at once each get a handle of their own.
  std::thread first{[&] { EXPECT_TRUE(client_.send(get("/slow"))); }};
  std::thread second{[&] { EXPECT_TRUE(client_.send(get("/slow"))); }};
  first.join();
  second.join();
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 5U);
  EXPECT_EQ(requests[0].connection, requests[1].connection) << "the connection was not reused";
  EXPECT_EQ(requests[2].connection, requests[0].connection) << "another thread opened a connection of its own";
  EXPECT_NE(requests[3].connection, requests[4].connection) << "two calls at once shared a connection";
}

// libcurl sends a request again, on a new connection, when a reused one dies
// before the first answer byte. A fresh-connection request never goes on a
// reused connection, so the server sees it once; its connection is not kept.
TEST_F(Http, AFreshConnectionRequestReachesTheServerOnce) {
  route({{"path", "/once"}, {"drop", "reused_before_head"}, {"body", "done"}});
  route({{"path", "/after"}, {"body", "after"}});
  struct Case {
    bool fresh;
    std::size_t seen;
  };
  for (const Case c : {Case{false, 2}, Case{true, 1}}) {
    ASSERT_TRUE(server_->clear_requests());
    const Outcome warm = client_.send(get("/after"));  // this thread's connection, warm
    ASSERT_TRUE(warm) << describe(warm);
    Request once = get("/once");
    once.fresh_connection = c.fresh;
    const Outcome outcome = client_.send(once);
    ASSERT_TRUE(outcome) << describe(outcome);
    EXPECT_EQ(outcome->body.view(), "done");
    const Outcome after = client_.send(get("/after"));
    ASSERT_TRUE(after) << describe(after);

    const auto requests = seen();
    std::vector<int> once_connections;
    for (const auto& request : requests) {
      if (request.target == "/once") once_connections.push_back(request.connection);
    }
    ASSERT_EQ(once_connections.size(), c.seen) << "fresh: " << c.fresh;
    ASSERT_EQ(requests.size(), c.seen + 2);
    EXPECT_NE(once_connections.back(), requests.front().connection) << "fresh: " << c.fresh;
    if (c.fresh) {
      EXPECT_NE(requests.back().connection, once_connections.back()) << "the fresh one was kept";
    }
  }
}

TEST_F(Http, ConcurrentCallsGetTheirOwnAnswers) {
  route({{"path", "/c/"}, {"prefix", true}, {"handler", "echo"}});
  constexpr int kThreads = 8;
  constexpr int kCalls = 4;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string path = "/c/" + std::to_string(t) + "/" + std::to_string(i);
        const Outcome outcome = client_.send(get(path));
        const json echoed = outcome ? json::parse(outcome->body.view(), nullptr, false) : json{};
        if (!outcome || !echoed.is_object() || echoed.value("target", "") != path) {
          failures[static_cast<std::size_t>(t)] = path + ": " + describe(outcome);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::string& failure : failures) {
    EXPECT_EQ(failure, "");
  }
  EXPECT_EQ(seen().size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST_F(Http, SigpipeIsIgnoredOnceAClientExists) {
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

// The harness itself: later tests rely on these rules of the test server.
TEST_F(Http, TestServerScriptsRoutesAsData) {
  auto typo = server_->add_route({{"path", "/t"}, {"bdoy", "x"}});
  ASSERT_FALSE(typo);
  EXPECT_NE(typo.error().find("unknown route field \"bdoy\""), std::string::npos) << typo.error();

  route({{"path", "/t"}, {"body", "default"}});
  route({{"path", "/t"}, {"body", "once"}, {"times", 1}});
  route({{"path", "/t"}, {"method", "POST"}, {"body", "posted"}});
  std::vector<std::string> answers;
  for (const char* method : {"GET", "GET", "POST"}) {
    Request request = get("/t?q=1");
    request.method = method;
    const Outcome outcome = client_.send(request);
    ASSERT_TRUE(outcome) << describe(outcome);
    answers.push_back(text_of(*outcome));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"once", "default", "posted"}));

  ASSERT_TRUE(server_->clear_requests());
  std::thread late{[&] {
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(client_.send(get("/t")));
  }};
  auto waited = server_->requests(1, 10s);
  late.join();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(waited->size(), 1U) << "requests(1, ...) did not wait for the request";

  ASSERT_TRUE(server_->set_handler_state("echo", {{"accounts", 2}}));
  auto state = server_->handler_state("echo");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, (json{{"accounts", 2}}));
}

TEST(OutsideTheSandbox, TestCaIsNotTrusted) {
  if (test_support::trusted_certs()) {
    GTEST_SKIP() << "runs outside with-test-ca.sh only";
  }
  auto certs = test_support::make_untrusted_certs();
  ASSERT_TRUE(certs) << certs.error();
  const auto server = start_server({certs->path(), "127.0.0.1"});
  ASSERT_TRUE(server->add_route({{"path", "/"}, {"body", "must not be read"}}));
  const Client client = make_client();
  const Outcome outcome = client.send(request_to(server->url("/")));
  ASSERT_FALSE(outcome) << describe(outcome);
  EXPECT_EQ(outcome.error().kind, ErrorKind::tls) << describe(outcome);
  auto requests = server->requests();
  ASSERT_TRUE(requests) << requests.error();
  EXPECT_TRUE(requests->empty());
}

}  // namespace
