#pragma once
// Printer output: raw TCP jobs with a careful end of transmission, the
// reachability probe, RAW jobs through the system print queues, and the list
// of installed printers. Every call blocks (for seconds): run each as one
// task on the blocking pool. Nothing is kept between calls.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"
#include "platform/sockets/tcp.h"

namespace thermal {

// Sends `payload` to a checked network printer and ends the transmission so
// that the printer has it all before the socket closes. Success only once
// the peer has acknowledged every byte. Takes at most about 5 s to connect,
// 10 s for each write that makes no progress, 3 s of draining and 10 s more
// for the last acknowledgements.
[[nodiscard]] base::Result<void> send_to_network_printer(
    const platform::sockets::Endpoint& printer, std::span<const std::uint8_t> payload);

// Connects within 5 s and closes at once; sends nothing.
[[nodiscard]] base::Result<void> probe_network_printer(
    const platform::sockets::Endpoint& printer);

// One RAW job, titled "Tavrenhold POS", on the installed queue named exactly
// `printer`.
[[nodiscard]] base::Result<void> spool_raw_job(std::string_view printer,
                                               std::span<const std::uint8_t> payload);

// The installed printers' names in the print server's order.
[[nodiscard]] base::Result<std::vector<std::string>> list_system_printers();

}  // namespace thermal
