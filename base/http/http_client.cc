#include "base/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/http/proxy.h"
#include "base/http/request_lines.h"
#include "base/text/text.h"

namespace base::http {
namespace {

// SIGPIPE is ignored for the whole process: a peer that closes while libcurl
// (or OpenSSL under it) writes would otherwise kill the program, and with
// CURLOPT_NOSIGNAL libcurl leaves signals to us.
Result<void, Error> initialise_process() {
  static std::once_flag once;
  static CURLcode status = CURLE_OK;
  std::call_once(once, [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    status = curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  if (status != CURLE_OK) {
    return unexpected(Error{ErrorKind::other, "libcurl could not be initialised"});
  }
  return {};
}

void wipe(std::string& text) {
  secure_wipe(text.data(), text.size());
  text.clear();
}

using detail::trim_whitespace;

// The caller's header lines as a libcurl list, wiped before it is freed
// (they may carry a bearer token or session cookies).
class HeaderList {
 public:
  explicit HeaderList(std::vector<std::string> lines) {
    for (std::string& line : lines) {
      if (!failed_) {
        curl_slist* grown = curl_slist_append(list_, line.c_str());
        if (grown == nullptr) {
          failed_ = true;
        }
        list_ = grown == nullptr ? list_ : grown;
      }
      wipe(line);
    }
  }
  ~HeaderList() {
    for (curl_slist* item = list_; item != nullptr; item = item->next) {
      secure_wipe(item->data, std::char_traits<char>::length(item->data));
    }
    curl_slist_free_all(list_);
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  HeaderList(HeaderList&&) = delete;
  HeaderList& operator=(HeaderList&&) = delete;

  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
  bool failed_ = false;
};

// What the callbacks collect during one transfer.
struct Transfer {
  const Request& request;
  Response response;
  int head_status = 0;     // status of the head being read
  bool head_done = false;  // a final (non-1xx) head has been read whole
  bool stopped_after_head = false;
  bool too_large = false;
  bool out_of_memory = false;
};

int status_of_line(std::string_view status_line) {
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos || status_line.size() < space + 4) {
    return 0;
  }
  int status = 0;
  for (const char c : status_line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') {
      return 0;
    }
    status = status * 10 + (c - '0');
  }
  return status;
}

// The body buffer takes the announced length at once (up to a modest
// amount; a larger answer grows as it arrives), so that reading it neither
// copies nor wipes partial blocks.
void reserve_announced_body(Transfer& transfer) {
  constexpr std::size_t kLargestReservation = std::size_t{4} * 1024 * 1024;
  if (!transfer.request.read_body || transfer.request.method == "HEAD") {
    return;
  }
  const auto length = transfer.response.header("content-length");
  if (!length || length->empty() || length->size() > 9) {
    return;
  }
  std::size_t bytes = 0;
  for (const char c : *length) {
    if (c < '0' || c > '9') {
      return;
    }
    bytes = bytes * 10 + static_cast<std::size_t>(c - '0');
  }
  if (bytes <= std::min(transfer.request.max_body_bytes, kLargestReservation)) {
    transfer.response.body.reserve(bytes);
  }
}

void add_header_line(Transfer& transfer, std::string_view line) {
  if (line.starts_with("HTTP/")) {  // a new head: an interim 1xx one is dropped
    transfer.response.headers.clear();
    transfer.head_status = status_of_line(line);
    return;
  }
  if (transfer.head_done) {
    return;  // trailers of a chunked body
  }
  if (line.empty()) {
    transfer.head_done = transfer.head_status >= 200;
    if (transfer.head_done) {
      reserve_announced_body(transfer);
    }
    return;
  }
  std::vector<Header>& headers = transfer.response.headers;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    headers.back().value += ' ';  // a folded continuation line
    headers.back().value += trim_whitespace(line);
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    return;
  }
  Header header;
  header.name.resize(colon);
  std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                 header.name.begin(), base::text::to_ascii_lower);
  header.value = std::string{trim_whitespace(line.substr(colon + 1))};
  headers.push_back(std::move(header));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line{data, length};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  try {
    add_header_line(transfer, line);
  } catch (const std::bad_alloc&) {
    transfer.out_of_memory = true;
    return 0;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer.request.read_body) {
    transfer.stopped_after_head = true;
    return 0;  // aborts the transfer; the head is all the caller wants
  }
  if (length > transfer.request.max_body_bytes - transfer.response.body.size()) {
    transfer.too_large = true;
    return 0;
  }
  try {
    transfer.response.body.append(
        std::span<const std::uint8_t>{reinterpret_cast<const std::uint8_t*>(data), length});
  } catch (const std::bad_alloc&) {
    transfer.out_of_memory = true;
    return 0;
  }
  return length;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return ErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::tls;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::too_large;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::invalid_request;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_UNKNOWN_OPTION:
      return ErrorKind::protocol;
    default:
      return ErrorKind::other;
  }
}

// libcurl's own detail for the kinds whose detail names hosts, ports and
// certificates only; other kinds get the generic text, which cannot echo a
// header or body.
std::string message_of(CURLcode code, ErrorKind kind, const char* detail) {
  const bool detailed =
      kind == ErrorKind::timeout || kind == ErrorKind::connect || kind == ErrorKind::tls;
  std::string message = detailed && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  message.erase(
      std::remove_if(message.begin(), message.end(), [](char c) { return c < 0x20 || c == 0x7f; }),
      message.end());
  constexpr std::size_t kLongest = 300;
  if (message.size() > kLongest) {
    message.resize(kLongest);
  }
  return message;
}

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

}  // namespace

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_request:
      return "invalid_request";
    case ErrorKind::timeout:
      return "timeout";
    case ErrorKind::connect:
      return "connect";
    case ErrorKind::tls:
      return "tls";
    case ErrorKind::too_large:
      return "too_large";
    case ErrorKind::protocol:
      return "protocol";
    case ErrorKind::other:
      return "other";
  }
  return "other";
}

std::optional<std::string_view> Response::header(std::string_view lower_name) const {
  const auto found = std::find_if(headers.begin(), headers.end(),
                                  [&](const Header& h) { return h.name == lower_name; });
  if (found == headers.end()) {
    return std::nullopt;
  }
  return std::string_view{found->value};
}

namespace detail {

// Idle libcurl handles, the most recently used first: whichever thread sends
// next takes the handle whose connection is warmest. A handle moves between
// threads but serves one call at a time, which is all libcurl asks.
class HandlePool {
 public:
  Easy take() {
    {
      const std::scoped_lock lock{mutex_};
      if (!idle_.empty()) {
        Easy easy = std::move(idle_.back());
        idle_.pop_back();
        return easy;
      }
    }
    return Easy{curl_easy_init()};
  }

  void give_back(Easy easy) {
    const std::scoped_lock lock{mutex_};
    idle_.push_back(std::move(easy));
  }

 private:
  std::mutex mutex_;
  std::vector<Easy> idle_;
};

}  // namespace detail

namespace {

// One handle borrowed from the pool for one call, returned when it ends. The
// reset keeps the handle's connections and TLS sessions, and drops every
// pointer into the call (headers, body, callbacks' state).
class Lease {
 public:
  explicit Lease(detail::HandlePool& pool) : pool_(pool), easy_(pool.take()) {}
  ~Lease() {
    if (!easy_) {
      return;
    }
    curl_easy_reset(easy_.get());
    pool_.give_back(std::move(easy_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Lease(Lease&&) = delete;
  Lease& operator=(Lease&&) = delete;
  [[nodiscard]] CURL* get() const { return easy_.get(); }

 private:
  detail::HandlePool& pool_;
  Easy easy_;
};

// Every option, set afresh on a reset handle. Returns the first failure.
CURLcode configure(CURL* easy, const Request& request, const std::string& proxy,
                   const HeaderList& headers, Transfer& transfer, char* error_text) {
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) {
      code = curl_easy_setopt(easy, option, value);
    }
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
  set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // GIO decided: "" is a direct connection. An empty no-proxy list keeps
  // libcurl from consulting the environment on top of that decision.
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.fresh_connection) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  if (request.read_body && request.max_body_bytes > 0) {  // 0 would mean no limit
    constexpr auto kLargest = static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max());
    set(CURLOPT_MAXFILESIZE_LARGE,
        static_cast<curl_off_t>(std::min(request.max_body_bytes, kLargest)));
  }
  if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    // A view may have no storage when empty; libcurl needs a real pointer
    // or it reads the body from a callback instead.
    const char* bytes = request.body->empty() ? "" : request.body->data();
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, bytes);
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    set(CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") {
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  return code;
}

Result<void, Error> apply_time_limits(CURL* easy, const Request& request) {
  const std::chrono::milliseconds left = remaining(request.deadline);
  if (left.count() <= 0) {
    return unexpected(Error{ErrorKind::timeout, "the deadline passed before the request was sent"});
  }
  const std::chrono::milliseconds connect = std::min(left, request.connect_timeout.value_or(left));
  CURLcode code = curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  if (code == CURLE_OK) {
    code = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                            static_cast<long>(std::max<std::int64_t>(connect.count(), 1)));
  }
  if (code != CURLE_OK) {
    return unexpected(Error{ErrorKind::other, curl_easy_strerror(code)});
  }
  return {};
}

Result<Response, Error> outcome(CURL* easy, CURLcode code, Transfer& transfer,
                                const char* error_text) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  const int head_status = transfer.head_done ? static_cast<int>(status) : 0;
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped_after_head)) {
    transfer.response.status = static_cast<int>(status);
    return std::move(transfer.response);
  }
  if (transfer.out_of_memory) {
    return unexpected(
        Error{ErrorKind::other, "out of memory while reading the answer", head_status});
  }
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    // An announced length over the cap stops the transfer inside the head.
    return unexpected(Error{ErrorKind::too_large,
                            "the answer body is larger than " +
                                std::to_string(transfer.request.max_body_bytes) + " bytes",
                            static_cast<int>(status)});
  }
  const ErrorKind kind = kind_of(code);
  std::string message = message_of(code, kind, error_text);
  if (head_status != 0) {
    message += " (while reading the answer body)";
  }
  return unexpected(Error{kind, std::move(message), head_status});
}

}  // namespace

Client::Client(std::unique_ptr<detail::HandlePool> pool) : pool_(std::move(pool)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client, Error> Client::create() {
  if (auto ready = initialise_process(); !ready) {
    return unexpected(ready.error());
  }
  try {
    return Client{std::make_unique<detail::HandlePool>()};
  } catch (const std::bad_alloc&) {
    return unexpected(Error{ErrorKind::other, "out of memory"});
  }
}

namespace {

Result<Response, Error> send_on(detail::HandlePool& pool, const Request& request) {
  if (auto checked = detail::check_request(request); !checked) {
    return unexpected(checked.error());
  }
  auto proxy = detail::proxy_for(request.url, request.deadline);
  if (!proxy) {
    return unexpected(std::move(proxy).error());
  }
  const Lease lease{pool};
  if (lease.get() == nullptr) {
    wipe(*proxy);
    return unexpected(Error{ErrorKind::other, "could not create a libcurl handle"});
  }
  const HeaderList headers{detail::header_lines(request)};
  Transfer transfer{request, {}};
  std::array<char, CURL_ERROR_SIZE> error_text{};
  const CURLcode configured = headers.failed() ? CURLE_OUT_OF_MEMORY
                                               : configure(lease.get(), request, *proxy, headers,
                                                           transfer, error_text.data());
  wipe(*proxy);  // libcurl keeps its own copy
  if (configured != CURLE_OK) {
    return unexpected(Error{ErrorKind::other, curl_easy_strerror(configured)});
  }
  if (auto limits = apply_time_limits(lease.get(), request); !limits) {
    return unexpected(limits.error());
  }
  const CURLcode code = curl_easy_perform(lease.get());
  return outcome(lease.get(), code, transfer, error_text.data());
}

}  // namespace

Result<Response, Error> Client::send(const Request& request) const {
  if (!pool_) {
    return unexpected(Error{ErrorKind::other, "the client was moved from"});
  }
  try {
    return send_on(*pool_, request);
  } catch (const std::bad_alloc&) {
    return unexpected(Error{ErrorKind::other, "out of memory"});
  }
}

}  // namespace base::http
