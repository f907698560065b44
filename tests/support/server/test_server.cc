/*
 * Runs a Node server as a child process and talks to it over two channels: pipes for its lifetime
 * and plain HTTP on the loopback address for control. start spawns it and waits for one line of
 * JSON on its standard output, which carries the three ports; the object is handed out only after
 * they are known. The route, request and state methods are thin wrappers that pass a verb and a
 * path to control, then reduce its JSON answer to what the caller needs. stop ends the child by
 * closing its standard input, and the destructor calls it too.
 */
#include "tests/support/server/test_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace test_support {
namespace {

using base::unexpected;

// Takes the error number as an argument because posix_spawnp returns its error, while the other
// calls here leave theirs in errno.
std::string errno_text(std::string_view what, int error) {
  return std::string{what} + ": " + std::strerror(error);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads the first line the server prints, waiting at most `limit`.
base::Result<std::string> read_first_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    // Rounded up so that a remaining 0.4 ms becomes a 1 ms poll; rounding down would give 0 and
    // report a timeout before the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return unexpected(std::string{"the test server did not start in time"});
    }
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      return unexpected(errno_text("poll", errno));
    }
    if (ready == 0) {
      // Nothing arrived in time; the check at the top of the loop decides whether the deadline has
      // really passed.
      continue;
    }
    char chunk[512];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // A read of 0 means that no process holds the write end any more. That can only show up
    // because start closes its own copy after the spawn.
    if (got <= 0) {
      return unexpected(std::string{"the test server exited before it was ready"});
    }
    line.append(chunk, static_cast<std::size_t>(got));
  }
  // Anything that came in the same chunk after the newline is dropped.
  return line.substr(0, line.find('\n'));
}

void ensure_curl() {
  static std::once_flag once;
  // curl_global_init is meant to run once before other libcurl use; call_once also makes threads
  // that arrive together wait until it has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may call this several times for one answer, so each piece is appended. Returning any
// other number than the bytes offered would make the transfer fail.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Method, target and headers must be present, since at() throws without them; the other fields
// fall back to 0 or empty text. recorded_list turns the exception into an error result.
RecordedRequest recorded_from(const nlohmann::json& entry) {
  RecordedRequest request;
  request.seq = entry.value("seq", 0);
  request.connection = entry.value("connection", 0);
  request.method = entry.at("method").get<std::string>();
  request.target = entry.at("target").get<std::string>();
  request.http_version = entry.value("httpVersion", "");
  for (const auto& pair : entry.at("headers")) {
    // A list of pairs rather than a map keeps repeated headers and their order.
    request.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  }
  request.body = entry.value("body", "");
  return request;
}

// Takes the whole result of control, so callers can nest the two calls; a failed request passes
// through with its error unchanged.
base::Result<std::vector<RecordedRequest>> recorded_list(base::Result<nlohmann::json> answer) {
  if (!answer) {
    return unexpected(std::move(answer).error());
  }
  try {
    std::vector<RecordedRequest> list;
    for (const auto& entry : answer->at("requests")) {
      list.push_back(recorded_from(entry));
    }
    return list;
  } catch (const nlohmann::json::exception& error) {
    return unexpected(std::string{"unexpected recorded request: "} + error.what());
  }
}

// Keeps only success or failure, for endpoints whose answer body the caller does not need.
base::Result<void> ok(base::Result<nlohmann::json> answer) {
  if (!answer) {
    return unexpected(std::move(answer).error());
  }
  return {};
}

}  // namespace

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [header, value] : headers) {
    if (same_ignoring_case(header, name)) {
      values.push_back(value);
    }
  }
  return values;
}

// When the header is repeated, the first value wins. nullopt means it was absent, which differs
// from a header sent with an empty value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto values = header_values(name);
  if (values.empty()) {
    return std::nullopt;
  }
  return values.front();
}

TestServer::TestServer(pid_t pid, int stdin_fd, std::string host)
    : pid_(pid), stdin_fd_(stdin_fd), host_(std::move(host)) {}

TestServer::~TestServer() { (void)stop(); }

base::Result<void> TestServer::stop() {
  if (pid_ < 0) {
    return {};
  }
  // Cleared before waiting, so a second stop, or the destructor after a failed one, returns at
  // once and never signals a process id that was already reaped.
  const pid_t pid = std::exchange(pid_, -1);
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);  // the server exits when its input ends
  }
  stdin_fd_ = -1;
  int status = 0;
  // 200 tries with 50 ms between them give the server about 10 seconds to exit before it is
  // killed.
  for (int tries = 0; tries < 200; ++tries) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
      }
      return unexpected(std::string{"the test server exited with a failure"});
    }
    if (done < 0 && errno != EINTR) {
      return unexpected(errno_text("waitpid", errno));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
  }
  kill(pid, SIGKILL);
  // Waits without a limit, as SIGKILL cannot be ignored; this reaps the child so that no zombie
  // stays behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return unexpected(std::string{"the test server did not exit when its input closed"});
}

base::Result<std::unique_ptr<TestServer>> TestServer::start(ServerOptions options) {
  if (options.cert_dir.empty()) {
    const char* dir = std::getenv("TAV_TEST_CERTS");
    if (dir == nullptr || *dir == '\0') {
      return unexpected(std::string{
          "no certificates: run under tests/support/certs/with-test-ca.sh or pass cert_dir"});
    }
    options.cert_dir = dir;
  }
  // In each pair, index 0 is the read end and index 1 the write end. The child reads to_child[0]
  // and writes from_child[1]; this process keeps the other two.
  int to_child[2];
  int from_child[2];
  // Close-on-exec matters for stop: if the child inherited the write end of its own input pipe,
  // closing ours would never end that input. The dup2 copies made for the child do not carry the
  // flag.
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    return unexpected(errno_text("pipe", errno));
  }
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return unexpected(errno_text("pipe", errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  std::vector<std::string> args{
      "node", TAV_TEST_SERVER_SCRIPT, "--certs", options.cert_dir, "--host", options.host};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    // Points into args, which must stay unchanged until the spawn call has returned.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  if (spawned != 0) {
    close(to_child[1]);
    close(from_child[0]);
    return unexpected(errno_text("spawn node", spawned));
  }
  // Owned from here on, so each error return below runs the destructor, which closes the child's
  // input and reaps it. Plain new is used because the constructor is private and out of reach for
  // make_unique.
  std::unique_ptr<TestServer> server{new TestServer(pid, to_child[1], options.host)};
  auto line = read_first_line(from_child[0], std::chrono::seconds{30});
  close(from_child[0]);  // the server writes nothing more there
  if (!line) {
    return unexpected(std::move(line).error());
  }
  try {
    const auto ports = nlohmann::json::parse(*line);
    server->https_port_ = ports.at("https").get<int>();
    server->control_port_ = ports.at("control").get<int>();
    server->proxy_port_ = ports.at("proxy").get<int>();
  } catch (const nlohmann::json::exception& error) {
    return unexpected(std::string{"the test server printed no ports: "} + error.what());
  }
  return server;
}

std::string TestServer::origin() const {
  const std::string host = host_ == "127.0.0.1" ? "localhost" : host_;
  return "https://" + host + ":" + std::to_string(https_port_);
}

std::string TestServer::url(std::string_view path) const { return origin() + std::string{path}; }

// Each call uses a fresh handle, so no option or connection carries over to the next. Transport
// failures, answers that are not JSON and any status but 200 all come back as errors that name the
// verb and path.
base::Result<nlohmann::json> TestServer::control(std::string_view method, std::string_view path,
                                                 const std::optional<nlohmann::json>& body) const {
  ensure_curl();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    return unexpected(std::string{"curl_easy_init failed"});
  }
  const std::string address =
      "http://127.0.0.1:" + std::to_string(control_port_) + std::string{path};
  const std::string verb{method};
  // libcurl does not copy the data given to CURLOPT_POSTFIELDS, so this string has to outlive
  // curl_easy_perform.
  const std::string sent = body ? body->dump() : std::string{};
  std::string received;
  curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for its timeouts, which would be a hazard in a process with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Also caps the wait passed to requests: a server that holds its answer for longer than 120
  // seconds shows up as a transfer timeout.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 120000L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  if (body) {
    // Setting a body makes libcurl prepare a POST; the custom verb set above replaces only the
    // method name, which is how a PUT with a body is sent.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, sent.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
  }
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  if (code != CURLE_OK) {
    return unexpected("control " + verb + " " + std::string{path} + ": " +
                      curl_easy_strerror(code));
  }
  // With false as the last argument, bad input gives a discarded value instead of an exception.
  // This runs before the status check, so an error page that is not JSON is reported as such,
  // without its status.
  nlohmann::json answer = nlohmann::json::parse(received, nullptr, false);
  if (answer.is_discarded()) {
    return unexpected("control " + verb + " " + std::string{path} + ": answer is not JSON");
  }
  if (status != 200) {
    // Prefers the server's own "error" text and falls back to the raw answer.
    const std::string why =
        answer.is_object() && answer.contains("error") && answer["error"].is_string()
            ? answer["error"].get<std::string>()
            : received;
    return unexpected("control " + verb + " " + std::string{path} + " (" + std::to_string(status) +
                      "): " + why);
  }
  return answer;
}

base::Result<std::vector<int>> TestServer::add_routes(const nlohmann::json& routes) const {
  auto answer = control("POST", "/routes", routes);
  if (!answer) {
    return unexpected(std::move(answer).error());
  }
  return answer->at("ids").get<std::vector<int>>();
}

// Discards the new id; call add_routes instead when the route is to be removed later through
// remove_route.
base::Result<void> TestServer::add_route(const nlohmann::json& route) const {
  auto ids = add_routes(route);
  if (!ids) {
    return unexpected(std::move(ids).error());
  }
  return {};
}

base::Result<void> TestServer::remove_route(int id) const {
  return ok(control("DELETE", "/routes/" + std::to_string(id)));
}

base::Result<void> TestServer::clear_routes() const { return ok(control("DELETE", "/routes")); }
base::Result<void> TestServer::clear_requests() const { return ok(control("DELETE", "/requests")); }
base::Result<void> TestServer::reset() const { return ok(control("POST", "/reset")); }

base::Result<std::vector<RecordedRequest>> TestServer::requests(
    std::size_t at_least, std::chrono::milliseconds wait) const {
  // For two requests within half a second the path is "/requests?min=2&timeoutMs=500". The waiting
  // happens in the server, so there is no polling here.
  return recorded_list(control("GET", "/requests?min=" + std::to_string(at_least) +
                                          "&timeoutMs=" + std::to_string(wait.count())));
}

base::Result<std::vector<RecordedRequest>> TestServer::proxy_requests() const {
  return recorded_list(control("GET", "/proxy-requests"));
}

base::Result<void> TestServer::set_handler_state(std::string_view handler,
                                                 const nlohmann::json& state) const {
  // The handler name goes into the path as it is, without percent-encoding, so it must already be
  // fit for a URL.
  return ok(control("PUT", "/state/" + std::string{handler}, state));
}

base::Result<nlohmann::json> TestServer::handler_state(std::string_view handler) const {
  return control("GET", "/state/" + std::string{handler});
}

}  // namespace test_support
