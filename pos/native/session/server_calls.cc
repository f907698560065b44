/*
 * Turns a ServerRequest into one HTTP exchange and reads what comes back. The blocking path runs
 * from call_api_here, which writes the body, through call_api_now and send_api_request_now to
 * read_call_answer; the coroutines run the same steps on the network pool. A send has three
 * outcomes, which stay apart until call_api_now: an error text, no answer, or an answer with its
 * status. The token helpers write a sorted request body and read tokens or an error code from an
 * answer.
 */
#include "pos/native/session/server_calls.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "pos/native/session/json_text.h"

namespace pos::session {
namespace {

base::Unexpected<std::string> fail(std::string_view text) {
  return base::unexpected(std::string(text));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return kSymbols.find(c) != std::string_view::npos;
}

// An empty method, or one with a space or line break, would spoil the request line, so only token
// characters pass.
bool is_method_token(std::string_view method) {
  return !method.empty() && std::all_of(method.begin(), method.end(), is_token_char);
}

// The request's header values carry the bearer token: wiped when it goes.
class WipedRequest {
 public:
  WipedRequest() = default;
  ~WipedRequest() {
    for (auto& header : request.headers) {
      base::secure_wipe(header.value.data(), header.value.size());
    }
    base::secure_wipe(request.url.data(), request.url.size());
  }
  // A copy would be a second set of header values to wipe; build_request fills the one object in
  // place instead.
  WipedRequest(const WipedRequest&) = delete;
  WipedRequest& operator=(const WipedRequest&) = delete;
  WipedRequest(WipedRequest&&) = delete;
  WipedRequest& operator=(WipedRequest&&) = delete;
  base::http::Request request;
};

void build_request(const ServerRequest& call, base::http::Request& request) {
  request.method = std::string(call.method);
  // The 7 is the length of "/api/v1"; a path of "/items" goes out as the base followed by
  // "/api/v1/items".
  request.url.reserve(call.base.size() + 7 + call.path.size());
  request.url.append(call.base).append("/api/v1").append(call.path);
  if (call.token) {
    std::string value;
    // The 7 is the length of "Bearer ". The string is then moved into the header list, where
    // ~WipedRequest finds it and wipes it.
    value.reserve(7 + call.token->size());
    value.append("Bearer ").append(*call.token);
    request.headers.push_back({"Authorization", std::move(value)});
  }
  if (call.key) {
    request.headers.push_back({"X-Idempotency-Key", std::string(*call.key)});
  }
  if (call.body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = as_text(*call.body);
  }
  request.deadline = base::http::Clock::now() + kRequestTimeout;
  request.connect_timeout = kConnectTimeout;
  request.max_body_bytes = kMaxAnswerBytes;
  request.fresh_connection = call.fresh_connection;
}

// Overwrites every string inside `value` (a parsed token answer).
void wipe_strings(base::json::Value& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    // get_ref gives the string stored in the tree, so this overwrites it in place; member names
    // are not touched.
    base::secure_wipe(text.data(), text.size());
  } else if (value.is_structured()) {
    for (auto& child : value) {
      wipe_strings(child);
    }
  }
}

// The compact text of a request body in a wiping buffer. nlohmann's objects
// are ordered maps, so members come out in ascending byte order at every level.
base::Result<base::SecureBuffer> compact_body(const base::json::Value& body) {
  try {
    // The strict handler throws on strings that are not UTF-8. This plain text may hold the same
    // secrets as the body, so it is wiped once the buffer has been filled from it.
    std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    base::SecureBuffer bytes{std::string_view(text)};
    base::secure_wipe(text.data(), text.size());
    return bytes;
  } catch (const std::exception&) {
    return fail(text::kInvalidBody);
  }
}

}  // namespace

std::string text::temporarily_unavailable(std::uint16_t status) {
  return "TRANSIENT: The server is temporarily unavailable (" + std::to_string(status) +
         "). Reconcile a submitted operation before retrying.";
}

base::Result<const base::http::Client*> api_http_client() {
  static std::mutex mutex;
  // Kept until the process ends: requests may still run on the network pool
  // while static objects are destroyed.
  static const base::http::Client* client = nullptr;
  // Held while the client is built, so that two first callers cannot each create one.
  const std::scoped_lock lock(mutex);
  if (client == nullptr) {
    auto created = base::http::Client::create();
    if (!created) {
      return fail(text::kNetworkInit);
    }
    client = new (std::nothrow) base::http::Client(std::move(created).value());
    if (client == nullptr) {
      return fail(text::kNetworkInit);
    }
  }
  return client;
}

SendOutcome send_api_request_now(const ServerRequest& call) {
  if (!is_method_token(call.method)) {
    return fail(text::kInvalidMethod);
  }
  auto client = api_http_client();
  if (!client) {
    return base::unexpected(std::move(client).error());
  }
  try {
    WipedRequest wiped;
    build_request(call, wiped.request);
    auto answer = (*client)->send(wiped.request);
    // A status that does not fit 16 bits counts as no answer, since the cast would turn 70000 into
    // 4464.
    if (!answer || answer->status < 0 || answer->status > 0xffff) {
      return std::optional<RawAnswer>();  // the cause is dropped: callers choose their sentence
    }
    return std::optional<RawAnswer>(
        RawAnswer{static_cast<std::uint16_t>(answer->status), std::move(answer->body)});
  } catch (const std::bad_alloc&) {
    // Running out of memory counts as no answer, because the request may already have gone out.
    return std::optional<RawAnswer>();
  }
}

base::runtime::Task<SendOutcome> send_api_request(base::runtime::Runtime& runtime,
                                                  ServerRequest request) {
  try {
    // Capturing by reference works because request lives in this coroutine's frame, which waits
    // here until the work is done. The bytes its views point to still belong to the caller and
    // must last as long.
    co_return co_await runtime.run_network([&request] { return send_api_request_now(request); });
  } catch (const std::exception&) {
    co_return std::optional<RawAnswer>();
  }
}

base::runtime::Task<SendOutcome> send_auth_request(base::runtime::Runtime& runtime,
                                                   std::string_view base, std::string_view path,
                                                   std::span<const std::uint8_t> body) {
  co_return co_await send_api_request(
      runtime, {base, path, "POST", std::nullopt, std::nullopt, body, /*fresh_connection=*/true});
}

base::Result<base::json::Value> CallResult::tree() const {
  // Empty text is not valid JSON, so it must be caught before the strict reader.
  if (body.empty()) {
    return base::json::Value(nullptr);
  }
  return base::json::parse_strict(body.view(), {.max_depth = kAnswerMaxDepth});
}

base::Result<CallResult> read_call_answer(RawAnswer answer) {
  if (answer.body.empty() ||
      base::json::check_strict(answer.body.view(), {.max_depth = kAnswerMaxDepth})) {
    return CallResult{answer.status, std::move(answer.body)};
  }
  // Reached only when the body is not JSON: an HTML page with 503 gives the temporary sentence,
  // with 404 the invalid one. A 503 with a JSON body has already returned as a normal result, so
  // callers must look at the status.
  if (answer.status == 408 || answer.status == 429 || answer.status >= 500) {
    return base::unexpected(text::temporarily_unavailable(answer.status));
  }
  return fail(text::kInvalidResponse);
}

base::Result<CallResult> call_api_now(const ServerRequest& request) {
  auto sent = send_api_request_now(request);
  if (!sent) {
    return base::unexpected(std::move(sent).error());
  }
  // An error above means nothing was sent. An empty optional means the request may have reached
  // the server, hence a sentence that asks to reconcile.
  if (!sent->has_value()) {
    return fail(text::kConnectionFailed);
  }
  return read_call_answer(std::move(**sent));  // the answer bytes are wiped when they go
}

base::Result<CallResult> call_api_here(std::string_view base, std::string_view path,
                                       std::string_view method,
                                       std::optional<std::string_view> token,
                                       std::optional<std::string_view> key,
                                       const base::json::Value* body) {
  // Declared outside the block because request.body only views these bytes, until call_api_now
  // returns. A null pointer sends no body; a JSON null value sends the text null.
  std::optional<base::SecureBuffer> bytes;
  if (body != nullptr) {
    auto written = compact_body(*body);
    if (!written) {
      return base::unexpected(std::move(written).error());
    }
    bytes = std::move(written).value();
  }
  ServerRequest request{base, path, method, token, key, std::nullopt};
  if (bytes) {
    request.body = bytes->span();
  }
  return call_api_now(request);
}

base::runtime::Task<base::Result<CallResult>> call_api(base::runtime::Runtime& runtime,
                                                       std::string_view base, std::string_view path,
                                                       std::string_view method,
                                                       std::optional<std::string_view> token,
                                                       std::optional<std::string_view> key,
                                                       const base::json::Value* body) {
  // The body is written and the answer checked on the network pool too: an
  // answer of many megabytes takes a while to read, and the runtime's workers
  // must stay free.
  try {
    // The references stay valid while the frame is suspended at the co_await; the caller must keep
    // the value behind body until then.
    auto exchange = [&] { return call_api_here(base, path, method, token, key, body); };
    co_return co_await runtime.run_network(exchange);
  } catch (const std::exception&) {
    co_return fail(text::kConnectionFailed);
  }
}

base::Result<base::SecureBuffer> auth_request_body(std::vector<AuthField> fields) {
  // Sorted by bytes, so password and grant_type come out with grant_type first. Equal names are
  // both kept, in either order.
  std::sort(fields.begin(), fields.end(),
            [](const AuthField& a, const AuthField& b) { return a.first < b.first; });
  base::SecureBuffer out;
  out.append(std::string_view("{"));
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) {
      out.append(std::string_view(","));
    }
    first = false;
    if (!detail::append_json_string(out, name)) {
      return fail(text::kInvalidBody);
    }
    out.append(std::string_view(":"));
    if (!detail::append_json_string(out, value)) {
      return fail(text::kInvalidBody);
    }
  }
  out.append(std::string_view("}"));
  return out;
}

base::Result<TokenBody> parse_token_body(std::span<const std::uint8_t> answer) {
  auto parsed = base::json::parse_strict(as_text(answer));
  if (!parsed) {
    return fail(text::kMissingAccessToken);
  }
  TokenBody tokens;
  const base::json::Value& tree = *parsed;
  auto text_member = [&tree](std::string_view name) -> const std::string* {
    if (!tree.is_object()) {
      return nullptr;
    }
    auto found = tree.find(name);
    // get_ptr gives null for a member that is not a string, so a number and a missing member are
    // treated alike.
    return found == tree.end() ? nullptr : found->get_ptr<const std::string*>();
  };
  const std::string* access = text_member("access_token");
  const std::string* refresh = text_member("refresh_token");
  const bool complete =
      access != nullptr && refresh != nullptr && !access->empty() && !refresh->empty();
  // Copied before the wipe below, because access and refresh point into the tree that it
  // overwrites.
  if (complete) {
    tokens.access_token = base::SecureBuffer(std::string_view(*access));
    tokens.refresh_token = base::SecureBuffer(std::string_view(*refresh));
  }
  // Done for an incomplete answer too, which may still hold one real token.
  wipe_strings(*parsed);
  if (!complete) {
    return fail(text::kMissingAccessToken);
  }
  return tokens;
}

// {"error":{"code":"Token_Expired"}} gives token_expired; {"error":5} gives an empty string.
std::string api_error_code(std::span<const std::uint8_t> answer) {
  auto parsed = base::json::parse_strict(as_text(answer), {.max_depth = kAnswerMaxDepth});
  if (!parsed || !parsed->is_object()) {
    return {};
  }
  const base::json::Value& tree = *parsed;
  std::string code;
  if (auto found = tree.find("error"); found != tree.end()) {
    if (found->is_string()) {
      code = found->get<std::string>();
    } else if (found->is_object()) {
      if (auto inner = found->find("code"); inner != found->end() && inner->is_string()) {
        code = inner->get<std::string>();
      }
    }
  }
  // Only A to Z change, whatever the locale, so the bytes of other characters stay intact.
  std::transform(code.begin(), code.end(), code.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return code;
}

}  // namespace pos::session
