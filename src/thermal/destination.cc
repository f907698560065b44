/*
 * Turns a page's description of a printer into a destination, and a destination into the one text
 * key that stands for it. Reading checks only the shape of the record: its members, their types
 * and a port that fits 16 bits. The rules on addresses, ports and queue names are applied by
 * check_network_printer and is_installed_printer_name, which destination_key calls before it
 * writes a key. A key that is read back is parsed but not held against those rules again, so code
 * about to use it must run the check itself.
 */
#include "src/thermal/destination.h"

#include <optional>

#include "base/text/text.h"

namespace thermal {
namespace {

constexpr std::string_view kNotNumeric = "Enter the printer's numeric local-network IP address";
constexpr std::string_view kNotPrivate = "Printer must have a private local-network address";
constexpr std::string_view kBadPort =
    "Printer port must be 9100\u20139199 (raw printing) or 515 (LPD)";
constexpr std::string_view kBadSystemName = "Select a valid installed printer.";

bool is_private(const platform::sockets::Endpoint& endpoint) {
  const auto a = endpoint.address();
  if (endpoint.is_ipv4()) {
    // The mask keeps the upper four bits of the second byte, so 172.16 to 172.31 pass: 31 & 0xF0
    // is 16, while 32 & 0xF0 is 32 and is refused. Loopback and link-local addresses match none of
    // the three ranges.
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
  }
  return (a[0] & 0xFE) == 0xFC;  // fc00::/7, unique local addresses
}

bool is_printer_port(std::uint16_t port) { return (port >= 9100 && port <= 9199) || port == 515; }

// JSON string text: quotation mark and reverse solidus escaped, everything
// else as it stands (the checks leave no control characters).
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

base::Result<Destination> read_network(const base::json::Value& value) {
  base::json::RecordReader reader(value, base::json::UnknownFields::kRefuse);
  std::string type;
  NetworkDestination network;
  // Read wide and narrowed only after the range test; a direct cast would turn 65636 into port
  // 100.
  std::uint64_t port = 0;
  // The caller has already looked at this member, but the reader refuses members nobody asked for,
  // so it has to be claimed here as well.
  reader.required("connectionType", type);
  reader.required("host", network.host);
  reader.required("port", port);
  if (auto done = reader.finish(); !done) return base::unexpected(std::string(done.error()));
  if (port > 65535) return base::unexpected(std::string("field `port`: expected 0 to 65535"));
  network.port = static_cast<std::uint16_t>(port);
  return Destination(std::move(network));
}

base::Result<Destination> read_system(const base::json::Value& value) {
  base::json::RecordReader reader(value, base::json::UnknownFields::kRefuse);
  std::string type;
  SystemDestination system;
  reader.required("connectionType", type);
  reader.required("systemName", system.system_name);
  if (auto done = reader.finish(); !done) return base::unexpected(std::string(done.error()));
  return Destination(std::move(system));
}

// inet_ntop's text of the address alone: "10.0.0.5", "fd00::1".
std::string canonical_host(const platform::sockets::Endpoint& endpoint) {
  std::string text = endpoint.to_string();  // "10.0.0.5:9100", "[fd00::1]:9100"
  // The last colon is the one before the port, even in IPv6 text: "[fd00::1]:9100" becomes
  // "[fd00::1]", and dropping the first and last character leaves "fd00::1".
  text.erase(text.rfind(':'));
  if (!endpoint.is_ipv4()) text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

base::Result<Destination> read_destination(const base::json::Value& value) {
  if (!value.is_object()) return base::unexpected(std::string("expected an object"));
  const auto type = value.find("connectionType");
  if (type == value.end()) return base::unexpected(std::string("missing field `connectionType`"));
  if (!type->is_string()) {
    return base::unexpected(std::string("field `connectionType`: expected a string"));
  }
  const auto& text = type->get_ref<const std::string&>();
  if (text == "NETWORK") return read_network(value);
  if (text == "SYSTEM") return read_system(value);
  return base::unexpected(
      std::string("field `connectionType`: expected \"NETWORK\" or \"SYSTEM\""));
}

base::Result<Destination> read_destination_key(std::string_view key) {
  auto value = base::json::parse_strict(key);
  if (!value) return base::unexpected(std::string(value.error()));
  return read_destination(*value);
}

base::Result<std::string> destination_key(const Destination& destination) {
  std::string key;
  if (const auto* system = std::get_if<SystemDestination>(&destination)) {
    if (!is_installed_printer_name(system->system_name)) {
      return base::unexpected(std::string(kBadSystemName));
    }
    key = R"({"connectionType":"SYSTEM","systemName":)";
    append_json_string(key, system->system_name);
  } else {
    const auto& network = std::get<NetworkDestination>(destination);
    auto checked = check_network_printer(network.host, network.port);
    if (!checked) return base::unexpected(std::string(checked.error()));
    // One printer, one key: the address in its canonical spelling, whatever was typed.
    key = R"({"connectionType":"NETWORK","host":)";
    append_json_string(key, canonical_host(*checked));
    key += R"(,"port":)";
    key += std::to_string(network.port);
  }
  key += '}';
  return key;
}

base::Result<platform::sockets::Endpoint> check_network_printer(std::string_view host,
                                                                std::uint16_t port) {
  // The order decides the message: a public address with a wrong port is reported as not private,
  // and the port is looked at only once the address has passed.
  auto endpoint = platform::sockets::Endpoint::parse_numeric(host, port);
  if (!endpoint) return base::unexpected(std::string(kNotNumeric));
  if (!is_private(*endpoint)) return base::unexpected(std::string(kNotPrivate));
  if (!is_printer_port(port)) return base::unexpected(std::string(kBadPort));
  return *endpoint;
}

bool is_installed_printer_name(std::string_view name) {
  if (name.empty() || name.size() > 256 || name.front() == '-') return false;
  // next_code_point moves i past the character it decodes, which is why the loop has no increment;
  // malformed UTF-8 ends the check with false. The limit above counts bytes, so 100 three-byte
  // characters (300 bytes) are refused.
  for (std::size_t i = 0; i < name.size();) {
    const auto cp = base::text::next_code_point(name, i);
    if (!cp || base::text::is_control(*cp)) return false;
  }
  return true;
}

}  // namespace thermal
