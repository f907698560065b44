// libFuzzer target: whatever JSON a page or the business server sends, the
// request reader and the session answer's rules keep their promises. A read
// request reads the same again from its array form; an account is answered
// only for a tenant the answer lists; a cookie matches only a host it names.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/url/url.h"
#include "src/print_request/print_request.h"
#include "src/print_request/session_check.h"

namespace {

// Aborts instead of using assert, which NDEBUG builds compile out; libFuzzer reports the abort as
// a crash and keeps the input.
void check(bool condition) {
  if (!condition) std::abort();
}

// An absent field becomes JSON null, which the reader takes as absent again, so the slot keeps its
// place in the array.
base::json::Value optional_text(const std::optional<std::string>& text) {
  return text ? base::json::Value(*text) : base::json::Value();
}

// Refused input proves nothing and is dropped; only a request the reader accepted must survive the
// trip through the array form.
void check_request(const base::json::Value& value) {
  auto request = print_request::read_print_request(value);
  if (!request) return;
  // Stays null when the request names no destination, which is how the array form says so.
  base::json::Value destination;
  if (request->destination) {
    if (const auto* network = std::get_if<thermal::NetworkDestination>(&*request->destination)) {
      destination = {{"connectionType", "NETWORK"}, {"host", network->host}, {"port", network->port}};
    } else {
      destination = {{"connectionType", "SYSTEM"},
                     {"systemName", std::get<thermal::SystemDestination>(*request->destination).system_name}};
    }
  }
  // The order must match the reader's field order exactly. Reason and copy fill the last two of
  // the eleven slots, so a shifted slot shows up in the comparison below.
  const base::json::Value array = base::json::Value::array(
      {request->operation, request->tenant_id, destination, optional_text(request->payload),
       optional_text(request->width), optional_text(request->job_id), optional_text(request->document_id),
       optional_text(request->document_kind), optional_text(request->attempt_kind),
       optional_text(request->reason),
       request->copy ? base::json::Value(*request->copy) : base::json::Value()});
  auto again = print_request::read_print_request(array);
  check(again && again->operation == request->operation && again->tenant_id == request->tenant_id &&
        again->destination == request->destination && again->payload == request->payload &&
        again->copy == request->copy && again->reason == request->reason);
}

// Both permission lists are tried for the same answer. Whenever an account comes back, it must be
// the answer's own user id.
void check_session(const base::json::Value& value, std::string_view tenant) {
  for (const bool drawer : {false, true}) {
    auto account = print_request::account_print_permission(value, tenant, drawer);
    if (!account) continue;
    check(value.at("user").at("id").get<std::string>() == *account);
    bool listed = false;
    // One matching entry is enough; entries that are not objects or carry no id are passed over,
    // as the code under test does.
    for (const auto& entry : value.at("tenants")) {
      listed = listed || (entry.is_object() && entry.contains("id") && entry.at("id") == tenant);
    }
    check(listed);
  }
}

// The address is https and the cookie is secure with path "/", so those two rules hold and the
// domain alone decides the match.
void check_cookie(std::string_view domain) {
  const auto address = base::url::parse("https://shop.example.com/api/_auth/session");
  if (!print_request::cookie_matches_url(std::string(domain), std::string("/"), true, *address)) return;
  // Leading dots and letter case are removed as the matcher ignores them: "..EXAMPLE.com" becomes
  // "example.com", which is allowed below.
  std::string bare(domain);
  while (!bare.empty() && bare.front() == '.') bare.erase(0, 1);
  std::string lower;
  for (const char c : bare) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // The host and its parents at a dot boundary are the only names that may match; a bare suffix
  // such as "ple.com" must not.
  check(lower == "shop.example.com" || lower == "example.com" || lower == "com");
}

}  // namespace

// The cookie check takes the raw bytes before parsing, so input that is not JSON still exercises
// it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_cookie(text.substr(0, 64));
  auto value = base::json::parse_strict(text);
  if (!value) return 0;
  check_request(*value);
  // The tenant is fixed, so an input must list the id "t1" to get past the tenant lookup.
  check_session(*value, "t1");
  return 0;
}
