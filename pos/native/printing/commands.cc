#include "pos/native/printing/commands.h"

#include <exception>
#include <vector>

#include "src/thermal/destination.h"
#include "src/thermal/output.h"
#include "src/thermal/payload.h"

namespace pos::printing {
namespace {

// When the blocking task itself fails (it threw, or could not run), the
// printer may or may not have printed.
constexpr std::string_view kSendTaskFailed = "Print outcome is uncertain; check the printer";
constexpr std::string_view kProbeTaskFailed = "Printer connection interrupted";
constexpr std::string_view kListUnavailable = "Printer list unavailable";
constexpr std::string_view kBadPrinterName = "Select an installed printer";

base::Unexpected<std::string> fail(std::string text) { return base::unexpected(std::move(text)); }

base::json::Value status(const char* text) { return base::json::Value{{"status", text}}; }

}  // namespace

base::runtime::Task<CommandResult> printer_send(base::runtime::Runtime& runtime, std::string host,
                                                std::uint16_t port, std::string payload) {
  auto printer = thermal::check_network_printer(host, port);
  if (!printer) co_return fail(std::move(printer).error());
  auto bytes = thermal::decode_print_payload(payload);
  if (!bytes) co_return fail(std::move(bytes).error());
  payload = std::string();  // the text is no longer needed while the job runs

  // A named callable, not a temporary inside the co_await: GCC 12 mishandles
  // lambda temporaries with owning captures there.
  auto send = [endpoint = *printer, job = std::move(bytes).value()] {
    return thermal::send_to_network_printer(endpoint, job);
  };
  base::Result<void> sent = fail(std::string(kSendTaskFailed));
  try {
    sent = co_await runtime.run_blocking(std::move(send));
  } catch (...) {  // the blocking task failed, not the job
    sent = fail(std::string(kSendTaskFailed));
  }
  if (!sent) co_return fail(std::move(sent).error());
  co_return status("SENT");
}

base::runtime::Task<CommandResult> printer_test(base::runtime::Runtime& runtime, std::string host,
                                                std::uint16_t port) {
  auto printer = thermal::check_network_printer(host, port);
  if (!printer) co_return fail(std::move(printer).error());

  auto probe = [endpoint = *printer] { return thermal::probe_network_printer(endpoint); };
  base::Result<void> reached = fail(std::string(kProbeTaskFailed));
  try {
    reached = co_await runtime.run_blocking(std::move(probe));
  } catch (...) {  // the blocking task failed, not the job
    reached = fail(std::string(kProbeTaskFailed));
  }
  if (!reached) co_return fail(std::move(reached).error());
  co_return status("REACHABLE");
}

base::runtime::Task<CommandResult> system_print(base::runtime::Runtime& runtime,
                                                std::string printer, std::string payload) {
  if (!thermal::is_installed_printer_name(printer)) co_return fail(std::string(kBadPrinterName));
  auto bytes = thermal::decode_print_payload(payload);
  if (!bytes) co_return fail(std::move(bytes).error());
  payload = std::string();

  auto spool = [name = std::move(printer), job = std::move(bytes).value()] {
    return thermal::spool_raw_job(name, job);
  };
  base::Result<void> spooled = fail(std::string(kSendTaskFailed));
  try {
    spooled = co_await runtime.run_blocking(std::move(spool));
  } catch (...) {  // the blocking task failed, not the job
    spooled = fail(std::string(kSendTaskFailed));
  }
  if (!spooled) co_return fail(std::move(spooled).error());
  co_return status("SENT");
}

base::runtime::Task<CommandResult> system_printers(base::runtime::Runtime& runtime) {
  base::Result<std::vector<std::string>> names = fail(std::string(kListUnavailable));
  try {
    auto list = [] { return thermal::list_system_printers(); };
    names = co_await runtime.run_blocking(std::move(list));
  } catch (...) {  // the blocking task failed, not the job
    names = fail(std::string(kListUnavailable));
  }
  if (!names) co_return fail(std::string(kListUnavailable));
  co_return base::json::Value(std::move(names).value());
}

}  // namespace pos::printing
