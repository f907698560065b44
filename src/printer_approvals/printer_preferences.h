#pragma once
// `printer_preferences`, the command of the printer approvals page: list,
// approve and revoke the printers of the business that the dashboard last
// verified (thermal::State's business context), and list the installed
// printers. The page can neither choose nor change the business: every write
// and every list uses the verified business; the page's `origin` and
// `tenantId` only prove that it still shows that business.
//
// Failures are short codes that the page words ("wrong-window", "printer-…").

#include <optional>
#include <span>
#include <string>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "shell/application.h"
#include "src/thermal/destination.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"

namespace printer_approvals {

struct Preferences {
  std::string operation;  // LIST, APPROVE, REMOVE, SYSTEM_PRINTERS
  std::optional<std::string> origin;
  std::optional<std::string> tenant_id;
  std::optional<thermal::Destination> destination;
  std::optional<std::string> width;
  bool drawer = false;
};

// Only the declared fields; `operation` required. The error is the reader's.
[[nodiscard]] base::Result<Preferences> read_preferences(const base::json::Value& value);

// {"origin", "tenantId", "tenantName"}.
[[nodiscard]] base::json::Value write_business_context(const thermal::BusinessContext& context);

// One object per row: the destination key read back as a JSON object (null
// when it does not read as one), the width and the drawer flag.
[[nodiscard]] base::json::Value approvals_to_json(std::span<const thermal::ApprovalRow> rows);

using CommandResult = base::Result<base::json::Value, std::string>;

// The command for `caller`: the approvals window, whose sending document and
// shown page are both application pages. On a runtime worker;
// the printer store and the printer listing run on the blocking pool.
[[nodiscard]] base::runtime::Task<CommandResult> printer_preferences(
    shell::Application& app, base::runtime::Runtime& runtime, shell::Caller caller,
    Preferences request);

}  // namespace printer_approvals
