#include "src/thermal/output.h"

#include <array>
#include <chrono>
#include <thread>

#include "base/text/text.h"
#include "platform/spooler/spooler.h"

namespace thermal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using platform::sockets::ReceiveStatus;
using platform::sockets::TcpStream;

constexpr milliseconds kConnectLimit{5000};
constexpr milliseconds kSendTimeout{10'000};
constexpr milliseconds kReceiveTimeout{50};
constexpr std::size_t kSendChunk = 4096;
constexpr std::size_t kDrainRead = 512;
constexpr milliseconds kDrainQuiet{300};
constexpr std::chrono::seconds kDrainLimit{3};  // "more than 2 whole seconds"
constexpr milliseconds kAcknowledgeLimit{10'000};
constexpr milliseconds kAcknowledgePoll{10};

constexpr std::string_view kJobTitle = "Tavrenhold POS";

constexpr std::string_view kUnreachableNothingSent = "Printer is unreachable; nothing was sent.";
constexpr std::string_view kTimeoutSetup = "Printer timeout configuration failed";
constexpr std::string_view kInterrupted =
    "Printing interrupted. The printer may have received part or all of this job. Check the "
    "paper before reprinting.";
constexpr std::string_view kUnreachable =
    "Printer is unreachable. Check its address, power and network.";
constexpr std::string_view kNotFound = "Printer not found. Select an installed printer.";
constexpr std::string_view kJobRejected = "Printer rejected the job";
constexpr std::string_view kPageRejected = "Printer rejected the page";
constexpr std::string_view kSpoolUncertain =
    "Print outcome is uncertain; check the printer before reprinting";
constexpr std::string_view kListUnavailable = "Printer list unavailable";

base::Unexpected<std::string> fail(std::string_view text) {
  return base::unexpected(std::string(text));
}

struct Drained {
  bool ok = false;
  bool peer_closed = false;
};

// Reads and discards what the printer sends after the half-close, until it
// closes its side, stays quiet for 300 ms, or 3 s have passed.
Drained drain(TcpStream& stream) {
  std::array<std::uint8_t, kDrainRead> buffer{};
  const auto start = Clock::now();
  auto last_activity = start;
  for (;;) {
    const auto got = stream.receive(buffer);
    if (got.status == ReceiveStatus::kData) last_activity = Clock::now();
    if (got.status == ReceiveStatus::kEnd) return {true, true};
    if (got.status == ReceiveStatus::kFailed) return {false, false};
    const auto now = Clock::now();
    if (now - last_activity >= kDrainQuiet) return {true, false};
    if (now - start >= kDrainLimit) return {true, false};
  }
}

// Bytes still in the kernel's send queue are not at the printer yet, and
// closing the socket while the printer's answers wait unread makes Linux
// reset the connection and drop them. So wait, still reading and discarding,
// until the printer has acknowledged everything (the FIN included).
bool await_acknowledged(TcpStream& stream, bool peer_closed) {
  std::array<std::uint8_t, kDrainRead> buffer{};
  const auto deadline = Clock::now() + kAcknowledgeLimit;
  for (;;) {
    const auto unacknowledged = stream.unacknowledged_bytes();
    if (!unacknowledged) return false;
    if (*unacknowledged == 0) return true;
    if (Clock::now() >= deadline) return false;
    if (peer_closed) {
      // Reads would return the end at once; poll the queue instead.
      if (stream.take_pending_error() != 0) return false;
      std::this_thread::sleep_for(kAcknowledgePoll);
      continue;
    }
    const auto got = stream.receive(buffer);  // waits at most the receive time-out
    if (got.status == ReceiveStatus::kEnd) peer_closed = true;
    if (got.status == ReceiveStatus::kFailed) return false;
  }
}

}  // namespace

base::Result<void> send_to_network_printer(const platform::sockets::Endpoint& printer,
                                           std::span<const std::uint8_t> payload) {
  auto connected = TcpStream::connect(printer, kConnectLimit);
  if (!connected) return fail(kUnreachableNothingSent);
  TcpStream stream = std::move(connected).value();
  if (!stream.set_send_timeout(kSendTimeout) || !stream.set_receive_timeout(kReceiveTimeout)) {
    return fail(kTimeoutSetup);
  }
  (void)stream.set_no_delay();  // a latency nicety only
  if (!stream.send_all(payload, kSendChunk)) return fail(kInterrupted);
  if (!stream.shutdown_send()) return fail(kInterrupted);
  const Drained drained = drain(stream);
  if (!drained.ok) return fail(kInterrupted);
  if (!await_acknowledged(stream, drained.peer_closed)) return fail(kInterrupted);
  return {};
}

base::Result<void> probe_network_printer(const platform::sockets::Endpoint& printer) {
  auto connected = TcpStream::connect(printer, kConnectLimit);
  if (!connected) return fail(kUnreachable);
  return {};
}

base::Result<void> spool_raw_job(std::string_view printer, std::span<const std::uint8_t> payload) {
  auto spooled = platform::spooler::print_raw(printer, kJobTitle, payload);
  if (spooled) return {};
  switch (spooled.error()) {
    case platform::spooler::RawJobFailure::kNotFound: return fail(kNotFound);
    case platform::spooler::RawJobFailure::kJobRejected: return fail(kJobRejected);
    case platform::spooler::RawJobFailure::kPageRejected: return fail(kPageRejected);
    case platform::spooler::RawJobFailure::kUncertain: return fail(kSpoolUncertain);
  }
  return fail(kSpoolUncertain);
}

base::Result<std::vector<std::string>> list_system_printers() {
  auto queues = platform::spooler::installed_queues();
  if (!queues) return fail(kListUnavailable);
  // Names go to pages as JSON text; a name that is not UTF-8 is shown with
  // replacement characters (and so matches no queue if sent back).
  std::vector<std::string> names;
  names.reserve(queues->size());
  for (const auto& queue : *queues) names.push_back(base::text::valid_utf8(queue));
  return names;
}

}  // namespace thermal
