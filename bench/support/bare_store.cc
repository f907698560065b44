/*
 * Runs single upserts and selects against one pos_records table over one SQLite connection. The
 * constructor opens the file and creates the table. Each call then prepares its statement through
 * a shared helper that binds scope and key, steps it once and finalizes it. A failed open leaves
 * the connection null, and later calls turn that into their own failure result.
 */
#include "bench/support/bare_store.h"

namespace bench {
namespace {

constexpr std::string_view kSelect = "SELECT value FROM pos_records WHERE scope=?1 AND key=?2";
// excluded.value is the value the conflicting insert offered, so writing the same scope and key
// twice keeps one row with the newer text.
constexpr std::string_view kUpsert =
    "INSERT INTO pos_records (scope,key,value) VALUES (?1,?2,?3) "
    "ON CONFLICT(scope,key) DO UPDATE SET value=excluded.value";

sqlite3_stmt* prepared(sqlite3* db, std::string_view sql, std::string_view scope,
                       std::string_view key) {
  sqlite3_stmt* stmt = nullptr;
  // The null check comes first, so a store whose open failed never reaches SQLite with a null
  // connection.
  if (db == nullptr || sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt,
                                          nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  // Bound without a copy, as the store binds them: the texts outlive the statement.
  sqlite3_bind_text64(stmt, 1, scope.data(), scope.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_text64(stmt, 2, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
  return stmt;
}

}  // namespace

BareStore::BareStore(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, so it has to be closed before
    // null can mark the store unusable.
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(
      db_,
      "PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS pos_records (scope TEXT NOT NULL, "
      "key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(scope,key));",
      nullptr, nullptr, nullptr);
}

BareStore::~BareStore() { sqlite3_close(db_); }

bool BareStore::upsert(std::string_view scope, std::string_view key, std::string_view value) {
  sqlite3_stmt* stmt = prepared(db_, kUpsert, scope, key);
  if (stmt == nullptr) return false;
  sqlite3_bind_text64(stmt, 3, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  // No transaction is open around the statement, so the insert commits within this step and its
  // disk sync is part of what a caller times.
  const bool done = sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return done;
}

std::optional<std::string> BareStore::select(std::string_view scope, std::string_view key) {
  sqlite3_stmt* stmt = prepared(db_, kSelect, scope, key);
  if (stmt == nullptr) return std::nullopt;
  std::optional<std::string> value;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    // The column text belongs to the statement, so it is copied before the finalize below.
    value.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                  static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  return value;
}

}  // namespace bench
