/*
 * Carries out the approvals page's command in stages, where a failed stage ends it with a short
 * code. The calling window is checked first, then a request for installed printers branches off,
 * as it needs no business. The other operations take the verified business from thermal::State,
 * and a write must also name that same business. The store work then runs on the blocking pool
 * with its own copies of business and request, so a later change of the shared business does not
 * redirect it. Store calls take origin and tenant from the verified record, not from the request.
 */
#include "src/printer_approvals/printer_preferences.h"

#include <utility>

#include "base/url/url.h"
#include "config/permissions/permissions.h"
#include "src/printer_approvals/approvals_window.h"
#include "src/thermal/output.h"

namespace printer_approvals {
namespace {

using base::json::Value;
using base::runtime::Task;

constexpr std::string_view kWrongWindow = "wrong-window";
constexpr std::string_view kListFailed = "printer-list";
// Covers missing shared state, an unreadable business context, the store guard, a failed write or
// list, and an exception from the blocking task.
constexpr std::string_view kStorage = "printer-storage";
constexpr std::string_view kNoContext = "printer-context";
// Has two causes: the connected origin is not the verified one, or a write names another business.
constexpr std::string_view kBusinessChanged = "printer-business-changed";
constexpr std::string_view kSelect = "printer-select";
constexpr std::string_view kWidth = "printer-width";
constexpr std::string_view kDestination = "printer-destination";
constexpr std::string_view kUnsupported = "printer-unsupported";

base::Unexpected<std::string> fail(std::string_view code) {
  return base::unexpected(std::string(code));
}

bool is_app_address(const std::string& address) {
  auto page = base::url::parse(address);
  return page && config::is_app_url(*page);
}

// The label, and an application page both in the sending document and in
// that window right now.
Task<bool> is_settings_page(shell::Application& app, base::runtime::Runtime& runtime,
                            const shell::Caller& caller) {
  const std::string& caller_label = caller.window_label;
  // Checked before the trip to the main thread, which a wrong caller therefore does not cost.
  if (caller_label != kWindowLabel || !is_app_address(caller.address)) co_return false;
  // Named: GCC 12 mishandles lambda temporaries with owning captures in a co_await.
  auto read_address = [&app, label = caller_label]() -> std::optional<std::string> {
    shell::Window* window = app.window(label);
    // The window may have closed since the call was sent; the check then answers false.
    if (!window) return std::nullopt;
    return window->web_view().url();
  };
  std::optional<std::string> shown = co_await runtime.run_on_main(std::move(read_address));
  co_return shown && is_app_address(*shown);
}

Task<CommandResult> system_printers(base::runtime::Runtime& runtime) {
  // Starts as a failure so that it can be declared before the try block and assigned inside it.
  base::Result<std::vector<std::string>> names = fail(kListFailed);
  try {
    auto list = [] { return thermal::list_system_printers(); };
    names = co_await runtime.run_blocking(std::move(list));
  } catch (...) {  // the blocking task failed, not the listing
    co_return fail(kListFailed);
  }
  if (!names) co_return fail(kListFailed);
  co_return Value(std::move(*names));
}

// The verified business, when it is the connected one.
base::Result<thermal::BusinessContext> working_business(thermal::State& state) {
  auto context = state.business_context();
  // Two levels: the outer result says whether the context could be read, the inner one whether a
  // business has been verified.
  if (!context) return fail(kStorage);
  if (!*context) return fail(kNoContext);
  // connected_origin() cannot tell an unusable lock from none; either way
  // there is no business to work for.
  const std::optional<base::url::Url> connected = state.connected_origin();
  if (!connected) return fail(kNoContext);
  const base::url::Origin origin = connected->origin();
  if (origin.is_opaque() || origin.serialization_unsafe_for_checks() != (*context)->origin) {
    return fail(kBusinessChanged);
  }
  return std::move(**context);
}

// Both fields must be present and equal; a matching origin without a tenant id is not enough.
bool names_the_business(const Preferences& request, const thermal::BusinessContext& business) {
  return request.origin && *request.origin == business.origin && request.tenant_id &&
         *request.tenant_id == business.tenant_id;
}

// Blocking: the write, then the list, under one hold of the store lock.
CommandResult change_and_list(thermal::State& state, const thermal::BusinessContext& business,
                              const Preferences& request) {
  // Held until the function returns, so the list shows the store as this write left it.
  auto guard = state.printer_store_guard();
  if (!guard) return fail(kStorage);
  thermal::PrinterStore& store = guard->store();
  if (request.operation == "REMOVE" || request.operation == "APPROVE") {
    // Tested before the width, so an approval lacking both reports "printer-select". Removal
    // ignores the width.
    if (!request.destination) return fail(kSelect);
    const bool approving = request.operation == "APPROVE";
    if (approving && (!request.width || (*request.width != "58mm" && *request.width != "80mm"))) {
      return fail(kWidth);
    }
    auto key = thermal::destination_key(*request.destination);
    if (!key) return fail(kDestination);
    const auto written =
        approving ? thermal::approve_printer(store, business.origin, business.tenant_id, *key,
                                             *request.width, request.drawer)
                  : thermal::remove_approval(store, business.origin, business.tenant_id, *key);
    if (!written) return fail(kStorage);
  } else if (request.operation != "LIST") {
    // Operation names are exact, so "list" ends here. SYSTEM_PRINTERS does not arrive, being
    // answered earlier in printer_preferences.
    return fail(kUnsupported);
  }
  auto rows = thermal::list_approvals(store, business.origin, business.tenant_id);
  if (!rows) return fail(kStorage);
  return Value{{"context", write_business_context(business)},
               {"approvals", approvals_to_json(*rows)}};
}

}  // namespace

base::Result<Preferences> read_preferences(const Value& value) {
  base::json::RecordReader reader(value, base::json::UnknownFields::kRefuse);
  Preferences request;
  // Held as raw JSON first, because thermal::read_destination checks its inner fields and gives
  // its own error, prefixed below with the field name.
  std::optional<Value> destination;
  reader.required("operation", request.operation);
  reader.optional("origin", request.origin);
  reader.optional("tenantId", request.tenant_id);
  reader.optional("destination", destination);
  reader.optional("width", request.width);
  reader.optional("drawer", request.drawer, false);
  if (auto done = reader.finish(); !done) return base::unexpected(std::string(done.error()));
  if (destination) {
    auto read = thermal::read_destination(*destination);
    if (!read) return base::unexpected("field `destination`: " + read.error());
    request.destination = std::move(*read);
  }
  return request;
}

Value write_business_context(const thermal::BusinessContext& context) {
  return Value{{"origin", context.origin},
               {"tenantId", context.tenant_id},
               {"tenantName", context.tenant_name}};
}

Value approvals_to_json(std::span<const thermal::ApprovalRow> rows) {
  Value list = Value::array();
  for (const thermal::ApprovalRow& row : rows) {
    auto destination = base::json::parse_strict(row.destination);
    // A key that does not parse to an object gives null but keeps its row, so the page still sees
    // that approval's width and drawer flag.
    list.push_back(Value{
        {"destination", destination && destination->is_object() ? std::move(*destination) : Value()},
        {"width", row.width},
        {"drawer", row.drawer}});
  }
  return list;
}

// Caller and request are taken by value because the coroutine uses them after suspending; app and
// runtime are references and must outlive it.
Task<CommandResult> printer_preferences(shell::Application& app, base::runtime::Runtime& runtime,
                                        shell::Caller caller, Preferences request) {
  if (!co_await is_settings_page(app, runtime, caller)) co_return fail(kWrongWindow);
  if (request.operation == "SYSTEM_PRINTERS") co_return co_await system_printers(runtime);

  thermal::State* state = app.state<thermal::State>();
  if (!state) co_return fail(kStorage);
  auto business = working_business(*state);
  if (!business) co_return base::unexpected(std::move(business).error());
  const bool writes = request.operation == "APPROVE" || request.operation == "REMOVE";
  // LIST needs no origin or tenant id, since its answer tells the page which business it is for.
  if (writes && !names_the_business(request, *business)) co_return fail(kBusinessChanged);

  // Moves business and request, so neither may be used after this line.
  auto change = [state, business = std::move(*business), request = std::move(request)] {
    return change_and_list(*state, business, request);
  };
  // Only exceptions are turned into a code here; an error returned by change_and_list passes
  // through unchanged.
  try {
    co_return co_await runtime.run_blocking(std::move(change));
  } catch (...) {  // the blocking task failed
    co_return fail(kStorage);
  }
}

}  // namespace printer_approvals
