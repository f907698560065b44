#pragma once
// Printers named by a page: by network address or by installed queue name,
// the checks that stand between a page and a printer, and the destination
// key, the canonical text under which approvals and print records are kept.
// Pure functions: no state, no I/O; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "platform/sockets/tcp.h"

namespace thermal {

struct NetworkDestination {
  std::string host;  // as received; checked by check_network_printer
  std::uint16_t port = 0;
  friend bool operator==(const NetworkDestination&, const NetworkDestination&) = default;
};

struct SystemDestination {
  std::string system_name;  // an installed print queue
  friend bool operator==(const SystemDestination&, const SystemDestination&) = default;
};

using Destination = std::variant<NetworkDestination, SystemDestination>;

// Reads a destination record: {"connectionType": "NETWORK", "host", "port"}
// or {"connectionType": "SYSTEM", "systemName"}; members in any order, all
// required, none other allowed. The error says what was wrong with the record.
[[nodiscard]] base::Result<Destination> read_destination(const base::json::Value& value);

// A destination key read back (it is a destination record in JSON).
[[nodiscard]] base::Result<Destination> read_destination_key(std::string_view key);

// The checked destination's key: compact JSON, members in a fixed order, or
// the check's message.
[[nodiscard]] base::Result<std::string> destination_key(const Destination& destination);

// Only a numeric private-network address on a printer port: the socket
// address to use, or the message for the first rule that fails.
[[nodiscard]] base::Result<platform::sockets::Endpoint> check_network_printer(
    std::string_view host, std::uint16_t port);

// The rule for names of installed printers: 1 to 256 bytes of UTF-8, not
// beginning with "-", no control characters (below U+0020, U+007F to U+009F).
[[nodiscard]] bool is_installed_printer_name(std::string_view name);

}  // namespace thermal
