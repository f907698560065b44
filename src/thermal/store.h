#pragma once
// thermal.sqlite: the printer approvals of each business and the print
// ledger, in which every dashboard job is reserved durably, exactly once,
// before a byte leaves for the printer.
//
// The connection is opened without SQLite's own mutex: it is used only under
// the store lock of thermal::State. Each statement text is prepared once per
// connection and kept (reset and unbound after every use), so that a print
// costs its two syncs and little else; every value is bound.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace thermal {

// What went wrong in the store; for logs, never shown to a page as it stands
// (printer_store_error gives the page's text).
struct StoreError {
  std::string detail;
};

class PrinterStore {
 public:
  PrinterStore(PrinterStore&& other) noexcept;
  PrinterStore& operator=(PrinterStore&& other) noexcept;
  PrinterStore(const PrinterStore&) = delete;
  PrinterStore& operator=(const PrinterStore&) = delete;
  ~PrinterStore();

  // The open connection, for the statements of this library.
  [[nodiscard]] sqlite3* connection() const { return db_; }

  // The kept statement for `sql`, prepared on first use; nullptr when it
  // cannot be prepared. The caller resets it after use.
  [[nodiscard]] sqlite3_stmt* kept_statement(std::string_view sql);

 private:
  friend base::Result<PrinterStore, StoreError> open_printer_store(
      const std::filesystem::path& data_directory);
  explicit PrinterStore(sqlite3* db) : db_(db) {}
  void close();

  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::string_view, sqlite3_stmt*>> kept_;  // texts are literals
};

inline constexpr std::string_view kStoreFileName = "thermal.sqlite";

// Creates `data_directory` with its parents, opens or creates thermal.sqlite
// in it (read-write, URI names, no connection mutex, 5000 ms busy time-out)
// and runs the schema batch. Existing rows are kept.
[[nodiscard]] base::Result<PrinterStore, StoreError> open_printer_store(
    const std::filesystem::path& data_directory);

// The page's text for any store failure.
[[nodiscard]] std::string printer_store_error(const StoreError& error);

// --- approvals -------------------------------------------------------------

struct Approval {
  std::string width;  // "58mm" or "80mm"
  bool drawer = false;
};

struct ApprovalRow {
  std::string destination;  // destination key
  std::string width;
  bool drawer = false;
};

// The approval of one printer; finding none is a failure like any other.
[[nodiscard]] base::Result<Approval, StoreError> approval_for_destination(
    PrinterStore& store, std::string_view origin, std::string_view tenant,
    std::string_view destination);

// The destination keys a business approved, in the order SQLite gives them.
[[nodiscard]] base::Result<std::vector<std::string>, StoreError> approved_destinations(
    PrinterStore& store, std::string_view origin, std::string_view tenant);

// A business's approvals sorted by destination key (byte order).
[[nodiscard]] base::Result<std::vector<ApprovalRow>, StoreError> list_approvals(
    PrinterStore& store, std::string_view origin, std::string_view tenant);

// Approves a printer, or replaces the width and drawer flag of its approval.
[[nodiscard]] base::Result<void, StoreError> approve_printer(PrinterStore& store,
                                                             std::string_view origin,
                                                             std::string_view tenant,
                                                             std::string_view destination,
                                                             std::string_view width, bool drawer);

// Removes an approval; removing one that does not exist is no failure.
[[nodiscard]] base::Result<void, StoreError> remove_approval(PrinterStore& store,
                                                             std::string_view origin,
                                                             std::string_view tenant,
                                                             std::string_view destination);

// --- the print ledger --------------------------------------------------------

enum class AttemptKind { kFirstPrint, kReprint };
enum class DocumentKind { kReceipt, kKitchen, kExpo, kCashDrawer, kTest };

// "FIRST_PRINT"/"REPRINT" and "RECEIPT", "KITCHEN", "EXPO", "CASH_DRAWER", "TEST".
[[nodiscard]] std::optional<AttemptKind> parse_attempt_kind(std::string_view text);
[[nodiscard]] std::optional<DocumentKind> parse_document_kind(std::string_view text);
[[nodiscard]] std::string_view document_kind_text(DocumentKind kind);

struct PrintJob {
  std::string origin;
  std::string tenant;
  std::string job_id;
  std::string document_id;  // may be empty
  std::string destination;  // destination key
  std::uint8_t copy = 0;
  std::string digest;       // lowercase hexadecimal SHA-256 of the payload
  std::string account;
  std::optional<std::string> reason;
  AttemptKind attempt = AttemptKind::kFirstPrint;
  DocumentKind document_kind = DocumentKind::kTest;
};

enum class Reservation {
  kReserved,     // a new PENDING row is committed: send now
  kAlreadySent,  // this very job was sent before; nothing was written
};

// Reserves `job` in one BEGIN IMMEDIATE transaction. The error is the page's
// text; after any error no row has been added.
[[nodiscard]] base::Result<Reservation> reserve_print_job(PrinterStore& store,
                                                          const PrintJob& job);

// Whether the document already has a print attempt on this printer and copy.
[[nodiscard]] base::Result<bool, StoreError> print_attempt_exists(
    PrinterStore& store, std::string_view origin, std::string_view tenant,
    std::string_view document, std::string_view destination, std::uint8_t copy);

enum class PrintOutcome { kSent, kUncertain };

// Records how the send of a reserved job ended. Changing no row (no such job)
// is a failure too: the outcome was not recorded.
[[nodiscard]] base::Result<void, StoreError> record_print_outcome(PrinterStore& store,
                                                                  std::string_view origin,
                                                                  std::string_view tenant,
                                                                  std::string_view job_id,
                                                                  PrintOutcome outcome);

}  // namespace thermal
