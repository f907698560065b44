/*
 * Keeps printer approvals and a ledger of print jobs in an SQLite database, so that a job is on
 * record before it is sent. reserve_print_job writes a PENDING row in its own transaction, and
 * record_print_outcome later turns that row into SENT or UNCERTAIN. A job that never got an
 * outcome stays PENDING and is refused when it is tried again. Queries run through Statement, a
 * short-lived handle on a prepared statement that the store keeps for reuse. The connection is
 * opened without SQLite's own mutex, so callers must use one store from one thread at a time.
 */
#include "src/thermal/store.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

namespace thermal {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Run in this order every time the store opens; every statement is idempotent.
constexpr const char* kSchemaBatch =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS approvals (origin TEXT NOT NULL, tenant TEXT NOT NULL, "
    "destination TEXT NOT NULL, width TEXT NOT NULL, drawer INTEGER NOT NULL, "
    "PRIMARY KEY(origin,tenant,destination));"
    "CREATE TABLE IF NOT EXISTS jobs (origin TEXT NOT NULL, tenant TEXT NOT NULL, "
    "job TEXT NOT NULL, document TEXT NOT NULL, destination TEXT NOT NULL, "
    "copy INTEGER NOT NULL, digest TEXT NOT NULL, account TEXT NOT NULL, reason TEXT, "
    "status TEXT NOT NULL, created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "PRIMARY KEY(origin,tenant,job));";

// The duplicate check of a reservation looks a document up among all of a
// business's jobs; without this index each print would read the whole ledger,
// which only grows. Kept apart from the schema batch, whose text is fixed.
constexpr const char* kDocumentIndex =
    "CREATE INDEX IF NOT EXISTS jobs_by_document ON jobs(origin,tenant,document,destination,copy)";

constexpr std::string_view kStorageUnavailable =
    "Printer storage is unavailable. Nothing will be sent without a durable print record.";
constexpr std::string_view kIdentityReused = "Print identity was reused with different data.";
constexpr std::string_view kOutcomeUncertain =
    "Print outcome is uncertain. Check the printer and use a deliberate reprint with a reason.";
constexpr std::string_view kDocumentAttempted =
    "This document already has a print attempt. Check its outcome and enter a reprint reason.";

// SQLite keeps only the latest error of a connection, so this must run before another call on db.
// A null db, which a failed open can leave when memory runs out, gives the bare text.
StoreError error_of(sqlite3* db, std::string_view what) {
  std::string detail(what);
  if (db != nullptr) {
    detail += ": ";
    detail += sqlite3_errmsg(db);
  }
  return StoreError{std::move(detail)};
}

// One use of a kept statement, reset and unbound when dropped (so it holds
// no read transaction and no copy of a value). Column readers check the
// storage class: sqlite3_column_* would convert a wrong type silently.
class Statement {
 public:
  // Two live Statements with the same SQL would share one sqlite3_stmt, each overwriting the
  // other's bindings and position. Let one go out of scope before preparing the same text again.
  static base::Result<Statement, StoreError> prepare(PrinterStore& store, std::string_view sql) {
    sqlite3_stmt* stmt = store.kept_statement(sql);
    if (stmt == nullptr) return base::unexpected(error_of(store.connection(), "prepare"));
    return Statement(store.connection(), stmt);
  }

  // Taking the pointer out of the source matters: otherwise the source's destructor would reset
  // the statement and clear its bindings while the new owner is using it.
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), ok_(other.ok_) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (stmt_ == nullptr) return;
    // The result of the reset is ignored because it only repeats the error of the last step, which
    // step() has already reported.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  Statement& text(int index, std::string_view value) {
    // The first failed bind clears ok_ and the later ones are skipped, so calls can be chained
    // without checks; step() reports the failure. SQLITE_TRANSIENT makes SQLite copy the bytes, so
    // value need not outlive this call.
    ok_ = ok_ && sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8) == SQLITE_OK;
    return *this;
  }
  Statement& integer(int index, std::int64_t value) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
    return *this;
  }
  Statement& null(int index) {
    ok_ = ok_ && sqlite3_bind_null(stmt_, index) == SQLITE_OK;
    return *this;
  }

  // true: a row is there; false: done; error: the statement failed.
  base::Result<bool, StoreError> step() {
    // Running with a parameter left unbound would treat it as NULL and could match or store the
    // wrong thing, so a failed bind stops the statement here.
    if (!ok_) return base::unexpected(error_of(db_, "bind"));
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return base::unexpected(error_of(db_, "step"));
  }

  // Runs a statement that returns no rows.
  base::Result<void, StoreError> run() {
    auto stepped = step();
    if (!stepped) return base::unexpected(std::move(stepped).error());
    return {};
  }

  base::Result<std::string, StoreError> column_text(int column) const {
    // The type has to be read before sqlite3_column_text, which may convert the value and so make
    // a later type query meaningless. A NULL is refused here too, so data below is not the null
    // pointer that SQLite gives for NULL.
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
      return base::unexpected(StoreError{"column " + std::to_string(column) + " is not text"});
    }
    const auto* data = sqlite3_column_text(stmt_, column);
    // Asked for after the text, so that it is the length of the UTF-8 form just fetched. Using it
    // instead of a terminator keeps embedded zero bytes.
    const int size = sqlite3_column_bytes(stmt_, column);
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  }

  base::Result<std::int64_t, StoreError> column_integer(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
      return base::unexpected(StoreError{"column " + std::to_string(column) + " is not an integer"});
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
  }

  base::Result<std::uint8_t, StoreError> column_u8(int column) const {
    auto value = column_integer(column);
    if (!value) return base::unexpected(std::move(value).error());
    // Without the range test a stored 257 would be narrowed to 1 and pass for a different copy
    // number.
    if (*value < 0 || *value > 255) {
      return base::unexpected(StoreError{"column " + std::to_string(column) + " is out of range"});
    }
    return static_cast<std::uint8_t>(*value);
  }

  base::Result<bool, StoreError> column_bool(int column) const {
    auto value = column_integer(column);
    if (!value) return base::unexpected(std::move(value).error());
    return *value != 0;
  }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool ok_ = true;
};

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A kept statement that returns no rows (BEGIN, COMMIT, ROLLBACK).
bool run_kept(PrinterStore& store, std::string_view sql) {
  // The statement is reset when this function returns, also on failure, so the kept BEGIN, COMMIT
  // and ROLLBACK are ready for the next transaction.
  auto statement = Statement::prepare(store, sql);
  return statement && statement->run();
}

// SQLite switches autocommit off while an explicit transaction is open and on again when it ends,
// so 0 means that one is open.
bool inside_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

// Leaves any open transaction; a failed ROLLBACK changes nothing more.
void leave_transaction(PrinterStore& store) {
  // SQLite ends the transaction by itself after some errors, such as a full disk, and a ROLLBACK
  // would then fail. Asking first also makes this a no-op after a successful COMMIT.
  if (inside_transaction(store.connection())) (void)run_kept(store, "ROLLBACK");
}

base::Unexpected<std::string> refuse(std::string_view text) {
  return base::unexpected(std::string(text));
}

// The kind is part of the identity, so a receipt and a kitchen ticket with the same id are
// different documents: id 42 gives "RECEIPT:42" and "KITCHEN:42". A job with no document id gets
// an empty identity, which skips_duplicate_check relies on.
std::string document_identity(const PrintJob& job) {
  if (job.document_id.empty()) return {};
  std::string identity(document_kind_text(job.document_kind));
  identity += ':';
  identity += job.document_id;
  return identity;
}

// Jobs without a document all store the same empty text, so checking them would make the second
// one look like a duplicate of the first. Drawer and test jobs may repeat freely, and a reprint
// repeats on purpose.
bool skips_duplicate_check(const PrintJob& job, const std::string& document) {
  return document.empty() || job.document_kind == DocumentKind::kCashDrawer ||
         job.document_kind == DocumentKind::kTest || job.attempt == AttemptKind::kReprint;
}

// The steps inside the transaction, up to the insert. Its statements are
// finalised when it returns, before the caller commits or rolls back.
base::Result<Reservation> reserve_inside(PrinterStore& store, const PrintJob& job,
                                         const std::string& document) {
  // The three columns are the table's primary key, so there is at most one row. This lookup
  // applies to every kind of job, reprints included: a reprint needs a job id of its own.
  auto lookup = Statement::prepare(
      store, "SELECT digest,status,document,destination,copy FROM jobs WHERE origin=?1 AND "
          "tenant=?2 AND job=?3");
  if (!lookup) return refuse(kStorageUnavailable);
  lookup->text(1, job.origin).text(2, job.tenant).text(3, job.job_id);
  auto row = lookup->step();
  if (!row) return refuse(kStorageUnavailable);
  if (*row) {
    auto digest = lookup->column_text(0);
    auto status = lookup->column_text(1);
    auto stored_document = lookup->column_text(2);
    auto destination = lookup->column_text(3);
    auto copy = lookup->column_u8(4);
    // A column of the wrong type or a copy number out of range counts as a storage failure, so a
    // damaged row can neither pass as a match nor be taken for a free job id.
    if (!digest || !status || !stored_document || !destination || !copy) {
      return refuse(kStorageUnavailable);
    }
    // The same job id is accepted again only for the same content, document, destination and copy.
    // Account, reason and attempt kind are not compared, so a retry may differ in those.
    if (*digest != job.digest || *stored_document != document ||
        *destination != job.destination || *copy != job.copy) {
      return refuse(kIdentityReused);
    }
    // Only SENT proves that the job went out. PENDING may mean that the program stopped between
    // reserving and recording, when paper may or may not have been printed, so it is refused just
    // like UNCERTAIN.
    if (*status == "SENT") return Reservation::kAlreadySent;
    return refuse(kOutcomeUncertain);
  }

  // Reached only for a new job id. It catches the same document being sent again under another id,
  // which the lookup above cannot see.
  if (!skips_duplicate_check(job, document)) {
    auto exists =
        print_attempt_exists(store, job.origin, job.tenant, document, job.destination, job.copy);
    if (!exists) return refuse(kStorageUnavailable);
    if (*exists) return refuse(kDocumentAttempted);
  }

  auto insert = Statement::prepare(
      store, "INSERT INTO jobs(origin,tenant,job,document,destination,copy,digest,account,reason,"
          "status) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,'PENDING')");
  if (!insert) return refuse(kStorageUnavailable);
  insert->text(1, job.origin)
      .text(2, job.tenant)
      .text(3, job.job_id)
      .text(4, document)
      .text(5, job.destination)
      .integer(6, job.copy)
      .text(7, job.digest)
      .text(8, job.account);
  // An absent reason is stored as NULL, which keeps it apart from an empty one.
  if (job.reason) {
    insert->text(9, *job.reason);
  } else {
    insert->null(9);
  }
  if (!insert->run()) return refuse(kStorageUnavailable);
  return Reservation::kReserved;  // inserted; the caller commits
}

}  // namespace

// The prepared statements belong to the connection, so both move together. The source is left with
// a null connection and no statements, and its destructor then has nothing to release.
PrinterStore::PrinterStore(PrinterStore&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), kept_(std::exchange(other.kept_, {})) {}

PrinterStore& PrinterStore::operator=(PrinterStore&& other) noexcept {
  if (this != &other) {
    // The target's own statements and connection are released first; overwriting the pointers
    // would leak them. The self-assignment test above keeps this from closing the very connection
    // being moved.
    close();
    db_ = std::exchange(other.db_, nullptr);
    kept_ = std::exchange(other.kept_, {});
  }
  return *this;
}

PrinterStore::~PrinterStore() { close(); }

void PrinterStore::close() {
  // Statements are finalised before the connection closes, since sqlite3_close_v2 would otherwise
  // keep the connection alive until the last of them is gone. On a moved-from store the list is
  // empty and closing a null handle does nothing, so calling this again is harmless.
  for (const auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  kept_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Prepares each distinct SQL text once and returns the same statement for later requests with
// equal text. The store keeps ownership, so callers must not finalise the result. The list grows
// with every new text: values belong in bound parameters, not in the SQL.
sqlite3_stmt* PrinterStore::kept_statement(std::string_view sql) {
  for (const auto& [text, stmt] : kept_) {
    if (text == sql) return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a zero byte. SQLite can also report
  // success with a null statement, for text that holds no SQL, and that is treated as a failure.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK ||
      stmt == nullptr) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  try {
    // If the list cannot grow, nothing would own the new statement, so it is finalised and the
    // caller sees the same null as for a failed prepare.
    kept_.emplace_back(sql, stmt);
  } catch (...) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

base::Result<PrinterStore, StoreError> open_printer_store(
    const std::filesystem::path& data_directory) {
  std::error_code ec;
  // Absolute, so that the name can never read as a "file:" URI.
  const auto directory = std::filesystem::absolute(data_directory, ec);
  if (ec) return base::unexpected(StoreError{"data directory: " + ec.message()});
  std::filesystem::create_directories(directory, ec);
  if (ec) return base::unexpected(StoreError{"data directory: " + ec.message()});
  const auto file = directory / kStoreFileName;

  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // The message is copied before the handle goes away. A failed open usually still returns a
    // handle, which has to be closed.
    StoreError error = error_of(db, "open");
    sqlite3_close_v2(db);
    return base::unexpected(std::move(error));
  }
  // From here the store owns the connection, so each early return below closes it. The error text
  // is built before the store is destroyed.
  PrinterStore store(db);
  // Set before the schema runs, so that those statements too wait up to 5 seconds for another
  // connection's lock before they fail.
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    return base::unexpected(error_of(db, "busy time-out"));
  }
  if (!exec(db, kSchemaBatch)) return base::unexpected(error_of(db, "schema"));
  if (!exec(db, kDocumentIndex)) return base::unexpected(error_of(db, "schema"));
  return store;
}

// The detail in the error is dropped on purpose here: every storage failure gives the same fixed
// message, so a caller that wants the cause must use the error itself.
std::string printer_store_error(const StoreError& /*error*/) {
  return std::string(kStorageUnavailable);
}

// A missing approval comes back as an error, like a failed query, so a caller that only tests for
// success treats an unknown destination as not approved. The two cases differ only in the error's
// text.
base::Result<Approval, StoreError> approval_for_destination(PrinterStore& store,
                                                            std::string_view origin,
                                                            std::string_view tenant,
                                                            std::string_view destination) {
  auto query = Statement::prepare(
      store,
      "SELECT width,drawer FROM approvals WHERE origin=?1 AND tenant=?2 AND destination=?3");
  if (!query) return base::unexpected(std::move(query).error());
  query->text(1, origin).text(2, tenant).text(3, destination);
  auto row = query->step();
  if (!row) return base::unexpected(std::move(row).error());
  if (!*row) return base::unexpected(StoreError{"no approval"});
  auto width = query->column_text(0);
  if (!width) return base::unexpected(std::move(width).error());
  auto drawer = query->column_bool(1);
  if (!drawer) return base::unexpected(std::move(drawer).error());
  return Approval{std::move(*width), *drawer};
}

base::Result<std::vector<std::string>, StoreError> approved_destinations(PrinterStore& store,
                                                                         std::string_view origin,
                                                                         std::string_view tenant) {
  auto query = Statement::prepare(store,
                                  "SELECT destination FROM approvals WHERE origin=?1 AND tenant=?2");
  if (!query) return base::unexpected(std::move(query).error());
  query->text(1, origin).text(2, tenant);
  std::vector<std::string> keys;
  for (;;) {
    auto row = query->step();
    if (!row) return base::unexpected(std::move(row).error());
    // Rows are returned only when the query has run to its end; a failure on a later row discards
    // the keys already read instead of passing off a partial list as complete. With no ORDER BY,
    // callers cannot count on an order.
    if (!*row) return keys;
    auto key = query->column_text(0);
    if (!key) return base::unexpected(std::move(key).error());
    keys.push_back(std::move(*key));
  }
}

// No approvals gives an empty list, not an error. One row with a column of the wrong type fails
// the whole call.
base::Result<std::vector<ApprovalRow>, StoreError> list_approvals(PrinterStore& store,
                                                                  std::string_view origin,
                                                                  std::string_view tenant) {
  auto query = Statement::prepare(store,
                                  "SELECT destination,width,drawer FROM approvals WHERE origin=?1 "
                                  "AND tenant=?2 ORDER BY destination");
  if (!query) return base::unexpected(std::move(query).error());
  query->text(1, origin).text(2, tenant);
  std::vector<ApprovalRow> rows;
  for (;;) {
    auto row = query->step();
    if (!row) return base::unexpected(std::move(row).error());
    if (!*row) return rows;
    auto destination = query->column_text(0);
    auto width = query->column_text(1);
    auto drawer = query->column_bool(2);
    if (!destination) return base::unexpected(std::move(destination).error());
    if (!width) return base::unexpected(std::move(width).error());
    if (!drawer) return base::unexpected(std::move(drawer).error());
    rows.push_back({std::move(*destination), std::move(*width), *drawer});
  }
}

// Approving the same destination again replaces its settings, because the key is origin, tenant
// and destination: after 58mm with drawer and then 80mm without, one row remains, with 80mm and
// drawer 0. Nothing is checked here, so the caller must pass a key made by destination_key and a
// supported width.
base::Result<void, StoreError> approve_printer(PrinterStore& store, std::string_view origin,
                                               std::string_view tenant,
                                               std::string_view destination,
                                               std::string_view width, bool drawer) {
  auto statement = Statement::prepare(
      store,
      "INSERT INTO approvals(origin,tenant,destination,width,drawer) VALUES(?1,?2,?3,?4,?5) ON "
      "CONFLICT(origin,tenant,destination) DO UPDATE SET width=excluded.width,"
      "drawer=excluded.drawer");
  if (!statement) return base::unexpected(std::move(statement).error());
  statement->text(1, origin).text(2, tenant).text(3, destination).text(4, width).integer(
      5, drawer ? 1 : 0);
  return statement->run();
}

// Removing an approval that does not exist succeeds as well, since a DELETE that matches no row is
// not an error. Job records for the destination stay as they are.
base::Result<void, StoreError> remove_approval(PrinterStore& store, std::string_view origin,
                                               std::string_view tenant,
                                               std::string_view destination) {
  auto statement =
      Statement::prepare(store,
                         "DELETE FROM approvals WHERE origin=?1 AND tenant=?2 AND destination=?3");
  if (!statement) return base::unexpected(std::move(statement).error());
  statement->text(1, origin).text(2, tenant).text(3, destination);
  return statement->run();
}

std::optional<AttemptKind> parse_attempt_kind(std::string_view text) {
  if (text == "FIRST_PRINT") return AttemptKind::kFirstPrint;
  if (text == "REPRINT") return AttemptKind::kReprint;
  return std::nullopt;
}

// Matching is exact and case-sensitive. These words must stay in step with document_kind_text,
// whose output is stored in the ledger as part of a document's identity; renaming one would stop
// old rows from matching new jobs.
std::optional<DocumentKind> parse_document_kind(std::string_view text) {
  if (text == "RECEIPT") return DocumentKind::kReceipt;
  if (text == "KITCHEN") return DocumentKind::kKitchen;
  if (text == "EXPO") return DocumentKind::kExpo;
  if (text == "CASH_DRAWER") return DocumentKind::kCashDrawer;
  if (text == "TEST") return DocumentKind::kTest;
  return std::nullopt;
}

std::string_view document_kind_text(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::kReceipt: return "RECEIPT";
    case DocumentKind::kKitchen: return "KITCHEN";
    case DocumentKind::kExpo: return "EXPO";
    case DocumentKind::kCashDrawer: return "CASH_DRAWER";
    case DocumentKind::kTest: return "TEST";
  }
  // Reached only for a value outside the cases above; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "TEST";
}

base::Result<Reservation> reserve_print_job(PrinterStore& store, const PrintJob& job) {
  const std::string document = document_identity(job);
  // IMMEDIATE takes the write lock at the start, so no other connection can add a row between the
  // lookups and the insert. With a plain BEGIN, two connections could both find no earlier attempt
  // before either one writes.
  if (!run_kept(store, "BEGIN IMMEDIATE")) {
    leave_transaction(store);
    return refuse(kStorageUnavailable);
  }
  // A refusal or kAlreadySent has written nothing, so only kReserved is committed; the other
  // results end in the rollback below. The caller may send only after kReserved, when the PENDING
  // row has been committed.
  auto result = reserve_inside(store, job, document);
  // A COMMIT that could not finish (busy, an I/O error) may leave the
  // transaction open; leave_transaction rolls it back so that it cannot
  // linger and hold the write lock.
  if (result && *result == Reservation::kReserved && !run_kept(store, "COMMIT")) {
    result = refuse(kStorageUnavailable);
  }
  leave_transaction(store);
  return result;
}

// Status plays no part: a PENDING or UNCERTAIN attempt counts as much as a SENT one, because
// either may have reached the paper. Copies count separately, so copy 2 of a receipt is free even
// when copy 1 has been tried.
base::Result<bool, StoreError> print_attempt_exists(PrinterStore& store, std::string_view origin,
                                                    std::string_view tenant,
                                                    std::string_view document,
                                                    std::string_view destination,
                                                    std::uint8_t copy) {
  auto query = Statement::prepare(store,
                                  "SELECT EXISTS(SELECT 1 FROM jobs WHERE origin=?1 AND tenant=?2 "
                                  "AND document=?3 AND destination=?4 AND copy=?5)");
  if (!query) return base::unexpected(std::move(query).error());
  query->text(1, origin).text(2, tenant).text(3, document).text(4, destination).integer(5, copy);
  auto row = query->step();
  if (!row) return base::unexpected(std::move(row).error());
  if (!*row) return base::unexpected(StoreError{"EXISTS gave no row"});
  return query->column_bool(0);
}

base::Result<void, StoreError> record_print_outcome(PrinterStore& store, std::string_view origin,
                                                    std::string_view tenant,
                                                    std::string_view job_id,
                                                    PrintOutcome outcome) {
  auto statement = Statement::prepare(
      store, "UPDATE jobs SET status=?1 WHERE origin=?2 AND tenant=?3 AND job=?4");
  if (!statement) return base::unexpected(std::move(statement).error());
  // Each outcome other than kSent is stored as UNCERTAIN, which blocks a silent retry under the
  // same job id.
  statement->text(1, outcome == PrintOutcome::kSent ? "SENT" : "UNCERTAIN")
      .text(2, origin)
      .text(3, tenant)
      .text(4, job_id);
  if (auto ran = statement->run(); !ran) return ran;
  // An UPDATE that matches nothing still succeeds, so the row count is what shows that the job was
  // reserved; the primary key rules out more than one. It must be read before another statement
  // changes rows on this connection.
  if (sqlite3_changes(store.connection()) != 1) {
    return base::unexpected(StoreError{"no reserved job to update"});
  }
  return {};
}

}  // namespace thermal
