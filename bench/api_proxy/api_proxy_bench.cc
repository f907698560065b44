// api_proxy: one api_request as the command gate runs it (arguments decoded
// from the page's JSON object, the command run as a task on the runtime, the
// reply written back as JSON text), against one direct request with the same
// HTTP client to the same endpoint. The endpoint is the test business server
// on loopback, answering 64 KiB of JSON; both sides run on warm connections,
// in alternation, and the medians are compared.
//
// Runs inside with-test-ca.sh (a private network namespace whose system CA
// bundle trusts this run's test CA).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "platform/credentials/memory_credential_store.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/server_calls.h"
#include "pos/native/session/session_commands.h"
#include "tests/support/server/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace ps = pos::session;

constexpr int kWarmup = 100;
constexpr int kRuns = 400;
constexpr std::size_t kAnswerBytes = 64 * 1024;
constexpr std::string_view kPath = "/pos/catalogue";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A catalogue page of about 64 KiB of compact JSON.
json catalogue() {
  json items = json::array();
  json page = {{"meta", {{"requestId", "bench"}}}, {"data", items}};
  for (int i = 0; page.dump().size() < kAnswerBytes; ++i) {
    page["data"].push_back({{"id", i},
                            {"name", "Item " + std::to_string(i)},
                            {"price", 1250 + i},
                            {"taxRate", 0.15},
                            {"tags", {"drink", "hot"}},
                            {"available", i % 3 != 0}});
  }
  return page;
}

template <class T>
T wait(std::future<T>& future) {
  if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    throw std::runtime_error("a call did not finish within a minute");
  }
  return future.get();
}

// What the gate does with one call: decode the arguments in table order, run
// the command as a task, settle the call with the reply as JSON text.
std::string dispatch_api_request(base::runtime::Runtime& runtime, ps::SessionApp& app,
                                 ps::SessionState& state, const json& arguments) {
  std::string path = arguments.at("path").get<std::string>();
  std::string method = arguments.at("method").get<std::string>();
  std::optional<json> body;
  if (auto found = arguments.find("body"); found != arguments.end() && !found->is_null()) {
    body = *found;
  }
  std::optional<std::string> key;
  if (auto found = arguments.find("key"); found != arguments.end() && !found->is_null()) {
    key = found->get<std::string>();
  }
  auto settled = std::make_shared<std::promise<std::string>>();
  auto reply = settled->get_future();
  runtime.spawn([&app, &state, settled, path = std::move(path), method = std::move(method),
                 body = std::move(body),
                 key = std::move(key)]() mutable -> base::runtime::Task<void> {
    auto done = co_await ps::api_request(app, state, std::move(path), std::move(method),
                                         std::move(body), std::move(key));
    settled->set_value(done ? std::move(done->text) : "error: " + done.error());
  });
  return wait(reply);
}

}  // namespace

int main() {
  auto server = test_support::TestServer::start();
  if (!server) {
    (void)std::fprintf(stderr, "api_proxy: %s\n", server.error().c_str());
    return 1;
  }
  auto& business = **server;
  const json token_route = {{"path", "/api/v1/auth/token"},
                            {"method", "POST"},
                            {"handler", "pos-api"},
                            {"options", {{"op", "token"}}}};
  const json answer_route = {{"path", "/api/v1" + std::string(kPath)}, {"json", catalogue()}};
  if (!business.add_routes(json::array({token_route, answer_route})) ||
      !business.set_handler_state("pos-api", {{"codes", {"123456789012"}}})) {
    (void)std::fprintf(stderr, "api_proxy: the test server refused the set-up\n");
    return 1;
  }

  base::runtime::Runtime runtime;
  platform::credentials::MemoryCredentialStore credentials;
  keychain::DeviceKey device_key{"bench.tavrenhold.api-proxy"};
  keychain::CredentialDeviceKeyStore device_keys(device_key, credentials);
  char directory_template[] = "/tmp/api-proxy-bench-XXXXXX";
  if (::mkdtemp(directory_template) == nullptr) {
    return 1;
  }
  const std::filesystem::path directory = directory_template;
  ps::SessionApp app{
      runtime,
      {[directory]() -> base::Result<std::filesystem::path> { return directory; }, device_keys}};
  ps::SessionState state;

  auto paired_future = std::make_shared<std::promise<bool>>();
  auto paired = paired_future->get_future();
  runtime.spawn([&app, &state, paired_future, &business]() -> base::runtime::Task<void> {
    std::string origin = business.origin();
    auto done = co_await ps::session_pair(app, state, std::move(origin),
                                          base::SecureBuffer(std::string_view("123456789012")),
                                          base::SecureBuffer(), false);
    paired_future->set_value(static_cast<bool>(done));
  });
  if (!wait(paired)) {
    (void)std::fprintf(stderr, "api_proxy: pairing failed\n");
    return 1;
  }

  auto client = ps::api_http_client();
  if (!client) {
    return 1;
  }
  // The direct request: the same client, URL and headers.
  const auto token_state = business.handler_state("pos-api");
  std::string access_token;
  for (const auto& [token, accepted] : token_state->at("access").items()) {
    access_token = token;
  }
  auto direct = [&] {
    base::http::Request request;
    request.url = business.origin() + "/api/v1" + std::string(kPath);
    request.headers.push_back({"Authorization", "Bearer " + access_token});
    request.deadline = base::http::Clock::now() + ps::kRequestTimeout;
    request.connect_timeout = ps::kConnectTimeout;
    request.max_body_bytes = ps::kMaxAnswerBytes;
    auto answer = (*client)->send(request);
    return answer && answer->status == 200 && answer->body.size() >= kAnswerBytes;
  };
  const json arguments = {{"path", kPath}, {"method", "GET"}, {"body", nullptr}, {"key", nullptr}};
  auto proxied = [&] {
    const std::string reply = dispatch_api_request(runtime, app, state, arguments);
    return reply.size() >= kAnswerBytes && reply.find("\"status\":200") != std::string::npos;
  };

  // For the record: the same exchange through the blocking pool, without
  // reading the answer as JSON.
  auto pooled = [&] {
    auto done = std::make_shared<std::promise<bool>>();
    auto finished = done->get_future();
    runtime.spawn([&, done]() -> base::runtime::Task<void> {
      const std::string bearer = access_token;
      const std::string origin = business.origin();
      auto sent = co_await ps::send_api_request(
          runtime, {origin, kPath, "GET", bearer, std::nullopt, std::nullopt});
      done->set_value(sent && sent->has_value());
    });
    return wait(finished);
  };
  bool ok = true;
  for (int i = 0; i < kWarmup; ++i) {  // every blocking thread gets its warm connection
    ok = ok && direct() && pooled() && proxied();
  }
  std::vector<double> through_proxy;
  std::vector<double> through_pool;
  std::vector<double> straight;
  auto seconds = [](auto&& work, bool& fine) {
    const auto start = Clock::now();
    fine = work() && fine;
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (int run = 0; run < kRuns; ++run) {
    straight.push_back(seconds(direct, ok));
    through_pool.push_back(seconds(pooled, ok));
    through_proxy.push_back(seconds(proxied, ok));
  }
  std::filesystem::remove_all(directory);
  if (!ok) {
    (void)std::fprintf(stderr, "api_proxy: a call failed\n");
    return 1;
  }
  (void)std::fprintf(stderr,
                     "api_proxy: medians %.0f us direct, %.0f us the exchange on the blocking "
                     "pool, %.0f us through api_request\n",
                     median(straight) * 1e6, median(through_pool) * 1e6,
                     median(through_proxy) * 1e6);
  bench::report_ratio("api_proxy", median(through_proxy), median(straight), "1.2");
  return 0;
}
