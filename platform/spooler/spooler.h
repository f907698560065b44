#pragma once
// The system print queues (CUPS): the installed queues, and RAW jobs whose
// bytes reach the printer unchanged. Blocking calls: run them on the blocking
// pool. Every call opens and closes its own connection to the print server
// that libcups is configured for (CUPS_SERVER, client.conf, or the local one).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"

namespace platform::spooler {

enum class ListFailure {
  kUnavailable,  // the print server could not be asked
};

// The names of the installed queues, in the server's order. Discovered
// network printers that have no queue yet, and lpoptions instances, are left
// out: only a real queue can take a job by its name.
[[nodiscard]] base::Result<std::vector<std::string>, ListFailure> installed_queues();

enum class RawJobFailure {
  kNotFound,      // no installed queue has exactly this name; nothing was sent
  kJobRejected,   // the server refused to create the job; nothing was sent
  kPageRejected,  // the server refused the document; the job was cancelled
  kUncertain,     // writing or finishing the document failed: maybe printed
};

// Queues one RAW job (no filtering) holding exactly `bytes`, titled `title`,
// on the queue whose name equals `queue` byte for byte.
[[nodiscard]] base::Result<void, RawJobFailure> print_raw(std::string_view queue,
                                                          std::string_view title,
                                                          std::span<const std::uint8_t> bytes);

}  // namespace platform::spooler
