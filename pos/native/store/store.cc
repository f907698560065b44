#include "pos/native/store/store.h"

#include <sqlite3.h>

#include "pos/native/store/open.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace store {
namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr std::string_view kJournalMode = "PRAGMA journal_mode=WAL";
constexpr std::string_view kPrepareBatch =
    "PRAGMA synchronous=FULL;\n"
    "         CREATE TABLE IF NOT EXISTS pos_records (scope TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY(scope,key));";
static_assert(kPrepareBatch.size() == 159);

constexpr std::string_view kSelect = "SELECT value FROM pos_records WHERE scope=?1 AND key=?2";
constexpr std::string_view kUpsert =
    "INSERT INTO pos_records (scope,key,value) VALUES (?1,?2,?3) "
    "ON CONFLICT(scope,key) DO UPDATE SET value=excluded.value";

base::Unexpected<std::string> refuse(std::string_view text) {
  return base::unexpected(std::string(text));
}

struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return Statement(stmt);
}

// Bound without a copy: every text outlives the statement, which is finalised
// before the command's arguments go (a 1 MiB value is not copied once more).
bool bind_texts(sqlite3_stmt* stmt, std::initializer_list<std::string_view> texts) {
  int index = 1;
  for (const std::string_view text : texts) {
    if (sqlite3_bind_text64(stmt, index++, text.data(), text.size(), SQLITE_STATIC,
                            SQLITE_UTF8) != SQLITE_OK) {
      return false;
    }
  }
  return true;
}

// The query's answer row is read and dropped: WAL is asked for, not checked.
bool set_journal_mode(sqlite3* db) {
  Statement stmt = prepare(db, kJournalMode);
  if (!stmt) return false;
  const int status = sqlite3_step(stmt.get());
  return status == SQLITE_ROW || status == SQLITE_DONE;
}

// SQLite's quick look over every page of the file: "ok", or what is wrong.
// A file cut short or with pages overwritten is found here, before any record
// of it is read or written.
constexpr std::string_view kQuickCheck = "PRAGMA quick_check(1)";

bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A connection that failed on a damaged file is closed without moving its
// WAL into the file: the damaged file is kept as it was found.
base::Unexpected<OpenFailure> open_failed(sqlite3* db, std::string text, bool damaged = false) {
  damaged = damaged || is_damage(sqlite3_extended_errcode(db));
  if (damaged) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return base::unexpected(OpenFailure{std::move(text), damaged});
}

enum class Check { kIntact, kDamaged, kFailed };

// Damage is what the check finds, or what it fails on; a check that could
// not run (busy, out of memory, a read error) says nothing of the file.
Check quick_check(sqlite3* db) {
  Statement stmt = prepare(db, kQuickCheck);
  const int status = stmt ? sqlite3_step(stmt.get()) : sqlite3_errcode(db);
  if (status != SQLITE_ROW) return is_passing_failure(status) ? Check::kFailed : Check::kDamaged;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  if (text == nullptr) return Check::kFailed;
  return std::string_view(text) == "ok" ? Check::kIntact : Check::kDamaged;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Holds the store lock for one open-and-statement. An exception while it is
// held poisons the store (what it guards is no longer trusted) and answers
// that the store was interrupted.
template <class Work>
StoreResult with_connection(StoreState& state, const DataDirectory& data_directory, Work work) {
  const std::lock_guard guard(state.lock);
  if (state.poisoned) return refuse(kUnavailable);
  try {
    if (!state.connection) {
      auto folder = data_directory();
      if (!folder) return refuse(kUnavailable);
      auto opened = open_pos_store(*folder);
      if (!opened) return refuse(kUnavailable);
      state.connection = std::move(*opened);
    }
    return work(state.connection.get());
  } catch (...) {  // out of memory, a resolver that threw: the connection's state is unknown
    state.poisoned = true;
    return refuse(kInterrupted);
  }
}

}  // namespace

bool keep_record_buffers_in_heap() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  constexpr int kHeapUpTo = 32 << 20;  // the largest the C library allows; a record is at most 32 MiB
  constexpr int kKeepFreed = 64 << 20;
  return mallopt(M_MMAP_THRESHOLD, kHeapUpTo) == 1 && mallopt(M_TRIM_THRESHOLD, kKeepFreed) == 1;
#else
  return true;
#endif
}

bool check_store_key(std::string_view scope, std::string_view key) {
  if (scope.empty() || scope.size() > kMaxScopeBytes || has_nul(scope)) return false;
  return !key.empty() && key.size() <= kMaxKeyBytes && !has_nul(key);
}

base::Result<std::shared_ptr<sqlite3>, OpenFailure> open_store_file(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  std::shared_ptr<sqlite3> db(raw, [](sqlite3* handle) { sqlite3_close_v2(handle); });
  if (opened != SQLITE_OK) return base::unexpected(OpenFailure{"cannot open " + file.string()});
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (!set_journal_mode(db.get())) return open_failed(db.get(), "cannot set the journal mode");
  if (sqlite3_exec(db.get(), std::string(kPrepareBatch).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return open_failed(db.get(), "cannot prepare pos_records");
  }
  const Check check = quick_check(db.get());
  if (check == Check::kDamaged) return open_failed(db.get(), "the file is damaged", true);
  if (check == Check::kFailed) return base::unexpected(OpenFailure{"cannot check the file"});
  return db;
}

base::Result<std::shared_ptr<sqlite3>> open_pos_store(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return base::unexpected("cannot create " + folder.string() + ": " + error.message());
  // Absolute, so that the file name can never read as a file: URI.
  const std::filesystem::path file = std::filesystem::absolute(folder / "pos.db", error);
  if (error) return base::unexpected("cannot resolve " + folder.string() + ": " + error.message());
  auto opened = open_store_file(file);
  if (opened) return std::move(*opened);
  if (!opened.error().damaged) return base::unexpected(opened.error().text);
  // What SQLite can still read of a damaged file is worth more than an empty
  // store: it moves into a new file and the damaged one stays beside it.
  if (auto salvaged = salvage_store_file(file); !salvaged) return base::unexpected(salvaged.error());
  auto fresh = open_store_file(file);
  if (!fresh) return base::unexpected(fresh.error().text);
  return std::move(*fresh);
}

StoreResult load_pos_record(StoreState& state, const DataDirectory& data_directory,
                            std::string_view scope, std::string_view key) {
  return with_connection(state, data_directory, [&](sqlite3* db) -> StoreResult {
    if (!check_store_key(scope, key)) return refuse(kInvalidKey);
    Statement stmt = prepare(db, kSelect);
    if (!stmt || !bind_texts(stmt.get(), {scope, key})) return refuse(kFailed);
    const int status = sqlite3_step(stmt.get());
    if (status == SQLITE_DONE) return base::json::Value(nullptr);
    if (status != SQLITE_ROW || sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) return refuse(kFailed);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    if (text == nullptr) return refuse(kFailed);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0));
    return base::json::Value(std::string(text, size));
  });
}

StoreResult save_pos_record(StoreState& state, const DataDirectory& data_directory,
                            std::string_view scope, std::string_view key, std::string_view value) {
  return with_connection(state, data_directory, [&](sqlite3* db) -> StoreResult {
    if (!check_store_key(scope, key)) return refuse(kInvalidKey);
    if (value.size() > kMaxValueBytes) return refuse(kTooLarge);
    Statement stmt = prepare(db, kUpsert);
    if (!stmt || !bind_texts(stmt.get(), {scope, key, value})) return refuse(kFailed);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return refuse(kFailed);
    return base::json::Value(nullptr);
  });
}

}  // namespace store
