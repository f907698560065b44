#pragma once
// The POS window's printer commands. They take arguments the command layer
// has already decoded (so a missing or ill-typed argument never gets here),
// check the printer address or name and the payload encoding in the task,
// and do every socket and spooler call on the runtime's blocking pool. No
// grammar check: the POS builds its own raster and a bare drawer kick.
//
// Each answers a JSON value or an English sentence for the page.

#include <cstdint>
#include <string>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"

namespace pos::printing {

using CommandResult = base::Result<base::json::Value, std::string>;

// Raw bytes over TCP to a private-network printer: {"status": "SENT"}.
base::runtime::Task<CommandResult> printer_send(base::runtime::Runtime& runtime, std::string host,
                                                std::uint16_t port, std::string payload);

// Whether something accepts TCP connections there: {"status": "REACHABLE"}.
base::runtime::Task<CommandResult> printer_test(base::runtime::Runtime& runtime, std::string host,
                                                std::uint16_t port);

// A RAW job on an installed print queue: {"status": "SENT"}.
base::runtime::Task<CommandResult> system_print(base::runtime::Runtime& runtime,
                                                std::string printer, std::string payload);

// The installed printers' names, as a JSON array.
base::runtime::Task<CommandResult> system_printers(base::runtime::Runtime& runtime);

}  // namespace pos::printing
