/*
 * Answers a page's printing request. read_print_request turns the JSON into a PrintRequest;
 * thermal_request then checks the payload, has the session verified and routes by operation.
 * SETTINGS, PRINTERS and STATUS are answered without a chosen printer, while the rest first needs
 * an approval for the destination: TEST probes it, and SEND reserves the job in the printer store,
 * sends the bytes and records the outcome, in that order. Store and printer work runs on the
 * blocking pool, and a failure comes back as the text for the page.
 */
#include "src/print_request/print_request.h"

#include <array>
#include <exception>
#include <utility>
#include <variant>

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "src/print_request/session_check.h"
#include "src/printer_approvals/approvals_window.h"
#include "src/thermal/output.h"
#include "src/thermal/payload.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"

namespace print_request {
namespace {

using base::json::Value;
using base::runtime::Task;
using Bytes = std::vector<std::uint8_t>;

// The order is the contract of the array form: read_print_request gives value i the name at i, so
// index 2 is the destination. A name added here must also be read in read_object, which refuses
// fields it does not know.
constexpr std::array<std::string_view, 11> kFields = {
    "operation", "tenantId",   "destination",  "payload",     "width", "jobId",
    "documentId", "documentKind", "attemptKind", "reason",      "copy"};

// Used for the check before the session when the request names no width; send checks again with
// the width of the approval.
constexpr std::string_view kDefaultWidth = "80mm";
// These limits count bytes, not characters: 160 bytes hold 80 letters of two bytes each.
constexpr std::size_t kMaxJobIdBytes = 160;
constexpr std::size_t kMaxDocumentIdBytes = 160;
constexpr std::size_t kMaxReasonBytes = 1000;
// `copy` counts from 0, so 0 to 4 pass and 5 is refused.
constexpr std::uint8_t kMaxCopies = 5;

constexpr std::string_view kStateUnavailable = "Printing state unavailable.";
constexpr std::string_view kSelectPrinter = "Select a printer.";
constexpr std::string_view kNotApproved = "Approve this printer in Desktop printer approvals first.";
constexpr std::string_view kDrawerNotApproved =
    "This printer is not approved to open the cash drawer.";
constexpr std::string_view kUnsupported = "Unsupported printing operation.";
constexpr std::string_view kListUnavailable = "Printer list unavailable";
constexpr std::string_view kProbeInterrupted = "Printer connection interrupted";
constexpr std::string_view kDataMissing = "Print data is missing.";
constexpr std::string_view kIdentityMissing = "Print identity is missing.";
constexpr std::string_view kEvidenceTooLarge = "Print evidence is too large.";
constexpr std::string_view kBadDocumentKind = "Invalid print document kind.";
constexpr std::string_view kDocumentMissing = "Document identity is missing.";
constexpr std::string_view kReasonNeeded =
    "Enter a reason before reprinting. Check for an earlier copy first.";
constexpr std::string_view kTooManyCopies = "At most five intentional copies are supported.";
constexpr std::string_view kSendFailed = "Print outcome is uncertain; check the printer";
constexpr std::string_view kOutcomeUnrecorded =
    "Print outcome is uncertain; check the printer before reprinting.";

base::Unexpected<std::string> fail(std::string_view text) {
  return base::unexpected(std::string(text));
}

// ---- the reader --------------------------------------------------------------

std::string expected_fields() {
  std::string list;
  for (const std::string_view field : kFields) {
    if (!list.empty()) list += ", ";
    list += "`" + std::string(field) + "`";
  }
  return list;
}

// The reader gathers the fields and finish() reports what went wrong, so the values count only
// after it succeeds. A null field reads as absent, which the array form relies on for the places
// it does not use.
base::Result<PrintRequest> read_object(const Value& value) {
  using base::json::Nulls;
  using base::json::RecordReader;
  using base::json::UnknownFields;
  RecordReader reader(value, UnknownFields::kRefuse, Nulls::kAreAbsent);
  PrintRequest request;
  std::optional<Value> destination;
  // Read wide and narrowed after the range check; cast straight to 8 bits, 256 would become 0.
  std::optional<std::uint64_t> copy;
  reader.required("operation", request.operation);
  reader.required("tenantId", request.tenant_id);
  reader.optional("destination", destination);
  reader.optional("payload", request.payload);
  reader.optional("width", request.width);
  reader.optional("jobId", request.job_id);
  reader.optional("documentId", request.document_id);
  reader.optional("documentKind", request.document_kind);
  reader.optional("attemptKind", request.attempt_kind);
  reader.optional("reason", request.reason);
  reader.optional("copy", copy);
  if (auto done = reader.finish(); !done) {
    std::string problem = done.error();
    // Depends on the reader's wording: if its message no longer starts this way, the list of names
    // is no longer added.
    if (problem.starts_with("unknown field")) problem += ", expected one of " + expected_fields();
    return base::unexpected(std::move(problem));
  }
  if (destination) {
    auto read = thermal::read_destination(*destination);
    if (!read) return base::unexpected("field `destination`: " + read.error());
    request.destination = std::move(*read);
  }
  if (copy) {
    // The range of the field's type; the limit of five copies applies to SEND alone, in
    // check_send_fields.
    if (*copy > 255) return base::unexpected(std::string("field `copy`: expected an integer 0 to 255"));
    request.copy = static_cast<std::uint8_t>(*copy);
  }
  return request;
}

// ---- small rules -------------------------------------------------------------------

std::string hex_digest(std::span<const std::uint8_t> bytes) {
  return base::text::hex_encode(base::crypto::sha256(bytes));
}

// Nothing but White_Space characters (the JSON reader admits only UTF-8).
bool blank(std::string_view text) { return base::text::trim_white_space(text).empty(); }

// ---- store steps, each one critical section on the blocking pool ------------------
//
// Callables are named before each co_await: GCC 12 mishandles lambda
// temporaries with owning captures inside a co_await expression.

struct Selected {
  std::string key;
  thermal::Approval approval;
};

// A printer-store step failed: the text for the page.
using StoreStep = base::Result<void>;

template <class T>
using StoreResult = base::Result<T>;

Task<StoreResult<std::vector<std::string>>> read_approved_keys(base::runtime::Runtime& runtime,
                                                               thermal::State& state,
                                                               thermal::BusinessContext business) {
  // Owns its copy of the business because it runs on another thread; the state is held by
  // reference and must outlive the call.
  auto read = [&state, business = std::move(business)]() -> StoreResult<std::vector<std::string>> {
    auto guard = state.printer_store_guard();
    if (!guard) return base::unexpected(std::move(guard).error());
    auto keys = thermal::approved_destinations(guard->store(), business.origin, business.tenant_id);
    if (!keys) return base::unexpected(thermal::printer_store_error(keys.error()));
    return std::move(*keys);
  };
  try {
    co_return co_await runtime.run_blocking(std::move(read));
  } catch (...) {
    // An exception from the pool ends here as an ordinary error, so the caller has one kind of
    // failure to handle.
    co_return fail(thermal::kStoreLockUnusable);
  }
}

Task<StoreResult<thermal::Approval>> look_up_approval(base::runtime::Runtime& runtime,
                                                      thermal::State& state,
                                                      thermal::BusinessContext business,
                                                      std::string key) {
  auto look_up = [&state, business = std::move(business),
                  key = std::move(key)]() -> StoreResult<thermal::Approval> {
    auto guard = state.printer_store_guard();
    if (!guard) return base::unexpected(std::move(guard).error());
    auto approval = thermal::approval_for_destination(guard->store(), business.origin,
                                                      business.tenant_id, key);
    // Any result without an approval gets this answer, so the page is told what the user can do
    // and not what the store found.
    if (!approval) return fail(kNotApproved);
    return std::move(*approval);
  };
  try {
    co_return co_await runtime.run_blocking(std::move(look_up));
  } catch (...) {
    co_return fail(thermal::kStoreLockUnusable);
  }
}

Task<StoreResult<thermal::Reservation>> reserve(base::runtime::Runtime& runtime,
                                                thermal::State& state, thermal::PrintJob job) {
  auto reserve_job = [&state, job = std::move(job)]() -> StoreResult<thermal::Reservation> {
    auto guard = state.printer_store_guard();
    if (!guard) return base::unexpected(std::move(guard).error());
    return thermal::reserve_print_job(guard->store(), job);
  };
  try {
    co_return co_await runtime.run_blocking(std::move(reserve_job));
  } catch (...) {
    co_return fail(thermal::kStoreLockUnusable);
  }
}

Task<StoreStep> record_outcome(base::runtime::Runtime& runtime, thermal::State& state,
                               thermal::BusinessContext business, std::string job_id,
                               thermal::PrintOutcome outcome) {
  auto record = [&state, business = std::move(business), job_id = std::move(job_id),
                 outcome]() -> StoreStep {
    auto guard = state.printer_store_guard();
    // Unlike the other store steps this hides the store's own error: the job has been through
    // send_job by now, so what the page must know is that the printer needs checking.
    if (!guard) return fail(kOutcomeUnrecorded);
    auto recorded = thermal::record_print_outcome(guard->store(), business.origin,
                                                  business.tenant_id, job_id, outcome);
    if (!recorded) return fail(kOutcomeUnrecorded);
    return {};
  };
  try {
    co_return co_await runtime.run_blocking(std::move(record));
  } catch (...) {
    co_return fail(kOutcomeUnrecorded);
  }
}

// ---- printer steps ----------------------------------------------------------------

Task<CommandResult> test_printer(base::runtime::Runtime& runtime,
                                 const thermal::Destination& destination) {
  // A system printer counts as reachable when its exact name is in the system's list; nothing is
  // sent to it. A name not listed answers false, while a network printer that fails its probe
  // answers with an error.
  if (const auto* system = std::get_if<thermal::SystemDestination>(&destination)) {
    base::Result<std::vector<std::string>> names = fail(kListUnavailable);
    try {
      auto list = [] { return thermal::list_system_printers(); };
      names = co_await runtime.run_blocking(std::move(list));
    } catch (...) {  // the blocking task failed, not the listing
      co_return fail(kListUnavailable);
    }
    if (!names) co_return base::unexpected(std::move(names).error());
    bool reachable = false;
    for (const std::string& name : *names) reachable = reachable || name == system->system_name;
    co_return Value{{"reachable", reachable}};
  }
  // std::get throws for another alternative, so a new kind of destination needs its own branch
  // above.
  const auto& network = std::get<thermal::NetworkDestination>(destination);
  auto endpoint = thermal::check_network_printer(network.host, network.port);
  if (!endpoint) co_return base::unexpected(std::move(endpoint).error());
  base::Result<void> reached = fail(kProbeInterrupted);
  try {
    auto probe = [printer = *endpoint] { return thermal::probe_network_printer(printer); };
    reached = co_await runtime.run_blocking(std::move(probe));
  } catch (...) {
    co_return fail(kProbeInterrupted);
  }
  if (!reached) co_return base::unexpected(std::move(reached).error());
  co_return Value{{"reachable", true}};
}

Task<base::Result<void>> send_job(base::runtime::Runtime& runtime,
                                  const thermal::Destination& destination, Bytes bytes) {
  try {
    if (const auto* system = std::get_if<thermal::SystemDestination>(&destination)) {
      // The name is copied and the bytes are moved in, so the job owns what it uses on the pool
      // thread. One of the two branches runs, so `bytes` is moved once.
      auto spool = [name = system->system_name, job = std::move(bytes)] {
        return thermal::spool_raw_job(name, job);
      };
      co_return co_await runtime.run_blocking(std::move(spool));
    }
    const auto& network = std::get<thermal::NetworkDestination>(destination);
    auto endpoint = thermal::check_network_printer(network.host, network.port);
    if (!endpoint) co_return base::unexpected(std::move(endpoint).error());
    auto send = [printer = *endpoint, job = std::move(bytes)] {
      return thermal::send_to_network_printer(printer, job);
    };
    co_return co_await runtime.run_blocking(std::move(send));
  } catch (...) {  // the blocking task failed: the printer may have printed
    co_return fail(kSendFailed);
  }
}

// ---- SEND ---------------------------------------------------------------------

struct CheckedJob {
  thermal::DocumentKind document_kind = thermal::DocumentKind::kTest;
  thermal::AttemptKind attempt = thermal::AttemptKind::kFirstPrint;
  std::uint8_t copy = 0;
};

// The field checks of a SEND, after the payload passed the approved width.
base::Result<CheckedJob> check_send_fields(const PrintRequest& request) {
  // send dereferences job_id after this check, so an absent one must be refused here.
  if (!request.job_id || request.job_id->empty() || request.job_id->size() > kMaxJobIdBytes) {
    return fail(kIdentityMissing);
  }
  if ((request.document_id && request.document_id->size() > kMaxDocumentIdBytes) ||
      (request.reason && request.reason->size() > kMaxReasonBytes)) {
    return fail(kEvidenceTooLarge);
  }
  CheckedJob job;
  // A request without a kind is a test, and tests and drawer jobs need no document; a kind that is
  // given but unknown is refused.
  const auto kind = thermal::parse_document_kind(request.document_kind.value_or("TEST"));
  if (!kind) return fail(kBadDocumentKind);
  job.document_kind = *kind;
  const bool needs_document = *kind != thermal::DocumentKind::kTest &&
                              *kind != thermal::DocumentKind::kCashDrawer;
  if (needs_document && (!request.document_id || request.document_id->empty())) {
    return fail(kDocumentMissing);
  }
  const auto attempt = thermal::parse_attempt_kind(request.attempt_kind.value_or("FIRST_PRINT"));
  if (!attempt) return fail(kReasonNeeded);
  // A reason of white space counts as none. A first print needs no reason.
  if (*attempt == thermal::AttemptKind::kReprint && (!request.reason || blank(*request.reason))) {
    return fail(kReasonNeeded);
  }
  job.attempt = *attempt;
  job.copy = request.copy.value_or(0);
  if (job.copy >= kMaxCopies) return fail(kTooManyCopies);
  return job;
}

Task<CommandResult> send(base::runtime::Runtime& runtime, thermal::State& state,
                         const VerifiedSession& session, PrintRequest request,
                         const Selected& selected, std::optional<Bytes> bytes) {
  // `bytes` is empty when the request had no payload, which TEST allows and SEND does not.
  if (!bytes) co_return fail(kDataMissing);
  // The second check of the same bytes. The first took the width from the request and let drawer
  // commands through; this one takes both from the stored approval, so what the request says about
  // the width no longer counts.
  auto approved = thermal::escpos_payload_validator(*bytes, selected.approval.width,
                                                    selected.approval.drawer);
  if (!approved) co_return base::unexpected(std::move(approved).error());
  auto checked = check_send_fields(request);
  if (!checked) co_return base::unexpected(std::move(checked).error());

  thermal::PrintJob job;
  // Origin, tenant and account come from the verified session, not from the request.
  job.origin = session.business.origin;
  job.tenant = session.business.tenant_id;
  job.job_id = *request.job_id;
  job.document_id = request.document_id.value_or("");
  job.destination = selected.key;
  job.copy = checked->copy;
  // Taken before send_job, which moves the bytes away.
  job.digest = hex_digest(*bytes);
  job.account = session.account;
  job.reason = request.reason;
  job.attempt = checked->attempt;
  job.document_kind = checked->document_kind;
  // Reserved before anything is sent, so the store knows of the job before the printer does.
  auto reservation = co_await reserve(runtime, state, std::move(job));
  if (!reservation) co_return base::unexpected(std::move(reservation).error());
  // A repeat of a sent job is a success without a second print, and its outcome is not recorded
  // again.
  if (*reservation == thermal::Reservation::kAlreadySent) {
    co_return Value{{"status", "ALREADY_SENT"}};
  }

  const base::Result<void> sent =
      co_await send_job(runtime, *request.destination, std::move(*bytes));
  // An error does not prove that nothing was printed, since it can come after part of the bytes
  // went out; so it is recorded as uncertain and not as unprinted.
  const auto outcome = sent ? thermal::PrintOutcome::kSent : thermal::PrintOutcome::kUncertain;
  auto recorded =
      co_await record_outcome(runtime, state, session.business, *request.job_id, outcome);
  // Checked before the send's own result: an outcome that could not be recorded is reported even
  // when the printer took the job.
  if (!recorded) co_return base::unexpected(std::move(recorded).error());
  if (!sent) co_return base::unexpected(sent.error());
  co_return Value{{"status", "SENT"}};
}

// ---- the operations after the session check -------------------------------------

Task<CommandResult> open_settings(shell::Application& app, base::runtime::Runtime& runtime) {
  base::Result<void, std::string> opened = fail("Cannot open printer approvals.");
  try {
    auto open = [&app] { return printer_approvals::open_printer_settings(app); };
    opened = co_await runtime.run_on_main(std::move(open));
  } catch (...) {
    co_return fail("Cannot open printer approvals.");
  }
  if (!opened) co_return base::unexpected(std::move(opened).error());
  co_return Value{{"opened", true}};
}

Task<CommandResult> list_printers(base::runtime::Runtime& runtime, thermal::State& state,
                                  const VerifiedSession& session) {
  auto keys = co_await read_approved_keys(runtime, state, session.business);
  if (!keys) co_return base::unexpected(std::move(keys).error());
  co_return Value(approved_system_printers(*keys));
}

// The checks run in a fixed order: destination, key, approval, drawer, then operation. An unknown
// operation is therefore refused as unsupported after an approval was found; without a destination
// it is answered with "Select a printer."
Task<CommandResult> use_printer(base::runtime::Runtime& runtime, thermal::State& state,
                                const VerifiedSession& session, PrintRequest request,
                                std::optional<Bytes> bytes, bool drawer_job) {
  if (!request.destination) co_return fail(kSelectPrinter);
  auto key = thermal::destination_key(*request.destination);
  if (!key) co_return base::unexpected(std::move(key).error());
  auto approval = co_await look_up_approval(runtime, state, session.business, *key);
  if (!approval) co_return base::unexpected(std::move(approval).error());
  // Holds for TEST too: a request whose payload has a drawer command needs a drawer approval even
  // if it just probes.
  if (drawer_job && !approval->drawer) co_return fail(kDrawerNotApproved);
  if (request.operation == "TEST") co_return co_await test_printer(runtime, *request.destination);
  if (request.operation != "SEND") co_return fail(kUnsupported);
  const Selected selected{std::move(*key), std::move(*approval)};
  // `selected` is passed by reference; it lives in this coroutine's frame, which waits here until
  // send is done.
  co_return co_await send(runtime, state, session, std::move(request), selected, std::move(bytes));
}

}  // namespace

base::Result<PrintRequest> read_print_request(const Value& value) {
  if (value.is_array()) {
    // All 11 places must be there, with null for those not used; a shorter array is refused
    // instead of being read as missing its end.
    if (value.size() != kFields.size()) {
      return base::unexpected("expected an array of " + std::to_string(kFields.size()) +
                              " values, got " + std::to_string(value.size()));
    }
    Value object = Value::object();
    for (std::size_t i = 0; i < kFields.size(); ++i) object[std::string(kFields[i])] = value[i];
    return read_object(object);
  }
  if (!value.is_object()) {
    return base::unexpected("expected an object or an array of " +
                            std::to_string(kFields.size()) + " values");
  }
  return read_object(value);
}

std::vector<std::string> approved_system_printers(std::span<const std::string> keys) {
  std::vector<std::string> names;
  for (const std::string& key : keys) {
    auto destination = thermal::read_destination_key(key);
    // One key that cannot be read is skipped and does not cost the page the rest of the list.
    if (!destination) continue;
    if (const auto* system = std::get_if<thermal::SystemDestination>(&*destination)) {
      names.push_back(system->system_name);
    }
  }
  return names;
}

Task<CommandResult> thermal_request(shell::Application& app, base::runtime::Runtime& runtime,
                                    shell::Caller caller, PrintRequest request) {
  // A malformed payload never causes a server request.
  std::optional<Bytes> bytes;
  // Stays false without a payload, so a plain TEST is not treated as a drawer job.
  bool drawer_job = false;
  if (request.payload) {
    auto decoded = thermal::decode_print_payload(*request.payload);
    if (!decoded) co_return base::unexpected(std::move(decoded).error());
    request.payload.reset();  // the text is no longer needed
    // Passing true lets drawer commands through at this point; the result says whether there are
    // any, and that decides what verify_print_session is asked and whether use_printer needs a
    // drawer approval.
    auto checked = thermal::escpos_payload_validator(
        *decoded, request.width.value_or(std::string(kDefaultWidth)), true);
    if (!checked) co_return base::unexpected(std::move(checked).error());
    drawer_job = *checked;
    bytes = std::move(*decoded);
  }

  auto session = co_await verify_print_session(app, runtime, std::move(caller),
                                               request.tenant_id, drawer_job);
  if (!session) co_return base::unexpected(std::move(session).error());
  // Looked up after the session, so a caller that fails verification gets that error first.
  thermal::State* state = app.state<thermal::State>();
  if (!state) co_return fail(kStateUnavailable);

  if (request.operation == "SETTINGS") co_return co_await open_settings(app, runtime);
  if (request.operation == "PRINTERS") co_return co_await list_printers(runtime, *state, *session);
  // Reaching this line already shows what STATUS reports: the session passed and the printing
  // state exists.
  if (request.operation == "STATUS") co_return Value{{"available", true}};
  co_return co_await use_printer(runtime, *state, *session, std::move(request), std::move(bytes),
                                 drawer_job);
}

}  // namespace print_request
