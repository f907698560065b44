#include "platform/spooler/spooler.h"

#include <cups/cups.h>

#include <memory>
#include <string>

namespace platform::spooler {
namespace {

// Milliseconds libcups may spend connecting to the print server.
constexpr int kConnectTimeoutMs = 10'000;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

Http connect_to_server() {
  return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           kConnectTimeoutMs, nullptr));
}

bool is_success(ipp_status_t status) {
  return static_cast<int>(status) < 0x0100;  // 0x0000-0x00ff are the successful-ok codes
}

struct Collected {
  std::vector<std::string> names;
};

int collect_queue(void* user_data, unsigned flags, cups_dest_t* dest) {
  auto* collected = static_cast<Collected*>(user_data);
  if ((flags & CUPS_DEST_FLAGS_REMOVED) != 0 || dest == nullptr || dest->name == nullptr) {
    return 1;
  }
  if (dest->instance != nullptr) return 1;  // an lpoptions instance is not a queue
  collected->names.emplace_back(dest->name);
  return 1;
}

}  // namespace

base::Result<std::vector<std::string>, ListFailure> installed_queues() {
  // The server must answer first: cupsEnumDests reports an unreachable server
  // the same way as one without queues.
  if (!connect_to_server()) return base::unexpected(ListFailure::kUnavailable);
  Collected collected;
  // msec 0: the server's queues only, no waiting for network discovery;
  // the mask drops any discovered printer that has no queue of its own.
  const int ok = cupsEnumDests(CUPS_DEST_FLAGS_NONE, 0, nullptr, 0, CUPS_PRINTER_DISCOVERED,
                               collect_queue, &collected);
  const ipp_status_t status = cupsLastError();
  // A server without queues answers "not found" to the listing.
  if (ok == 0 || (!is_success(status) && status != IPP_STATUS_ERROR_NOT_FOUND)) {
    return base::unexpected(ListFailure::kUnavailable);
  }
  return std::move(collected.names);
}

base::Result<void, RawJobFailure> print_raw(std::string_view queue, std::string_view title,
                                            std::span<const std::uint8_t> bytes) {
  auto queues = installed_queues();
  if (!queues) return base::unexpected(RawJobFailure::kNotFound);
  bool installed = false;
  for (const std::string& name : *queues) installed = installed || name == queue;
  if (!installed) return base::unexpected(RawJobFailure::kNotFound);

  Http http = connect_to_server();
  if (!http) return base::unexpected(RawJobFailure::kNotFound);
  const std::string name(queue);
  const std::string job_title(title);
  const int job = cupsCreateJob(http.get(), name.c_str(), job_title.c_str(), 0, nullptr);
  if (job <= 0) return base::unexpected(RawJobFailure::kJobRejected);

  if (cupsStartDocument(http.get(), name.c_str(), job, job_title.c_str(), CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    // Nothing of the document arrived; leave no held job behind. A fresh
    // connection, since the refused request may have left this one mid-way.
    if (Http fresh = connect_to_server()) cupsCancelJob2(fresh.get(), name.c_str(), job, 0);
    return base::unexpected(RawJobFailure::kPageRejected);
  }
  const bool written = cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(bytes.data()),
                                            bytes.size()) == HTTP_STATUS_CONTINUE;
  const bool finished = is_success(cupsFinishDocument(http.get(), name.c_str()));
  if (!written || !finished) return base::unexpected(RawJobFailure::kUncertain);
  return {};
}

}  // namespace platform::spooler
