#pragma once
// `thermal_request`: the one command through which the business dashboard
// prints on a printer that staff approved on this computer. Every call first
// checks its payload, then passes the business session check, then answers
// one of five operations: SETTINGS (open the approvals window), PRINTERS (the
// approved installed printers), STATUS, TEST (reach an approved printer) and
// SEND (one print job, reserved in the print ledger before a byte is sent,
// so that a job identity prints at most once).
//
// Every failure is a sentence for the page. No lock is held across the
// session check or a printer send; store work runs on the blocking pool.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "shell/application.h"
#include "src/thermal/destination.h"

namespace print_request {

// The page's request. Absent optional fields stay empty; the defaults
// ("80mm", "TEST", "FIRST_PRINT", copy 0) apply where the command uses them.
struct PrintRequest {
  std::string operation;
  std::string tenant_id;
  std::optional<thermal::Destination> destination;
  std::optional<std::string> payload;  // Base64
  std::optional<std::string> width;
  std::optional<std::string> job_id;
  std::optional<std::string> document_id;
  std::optional<std::string> document_kind;
  std::optional<std::string> attempt_kind;
  std::optional<std::string> reason;
  std::optional<std::uint8_t> copy;
};

// Reads the request: an object with only the declared fields, or an array of
// exactly eleven values in field order. Null is absent for every optional
// field. The error is the reader's own message.
[[nodiscard]] base::Result<PrintRequest> read_print_request(const base::json::Value& value);

using CommandResult = base::Result<base::json::Value, std::string>;

// The command for `caller`: its window, and the document that sent the call.
// On a runtime worker.
[[nodiscard]] base::runtime::Task<CommandResult> thermal_request(shell::Application& app,
                                                                 base::runtime::Runtime& runtime,
                                                                 shell::Caller caller,
                                                                 PrintRequest request);

// The installed printers among a business's approved destination keys, in
// key order; keys that do not read and network printers are skipped.
[[nodiscard]] std::vector<std::string> approved_system_printers(std::span<const std::string> keys);

}  // namespace print_request
