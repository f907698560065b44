#pragma once
// Inside the store: its statements, opening one database file, and salvaging
// a damaged pos.db.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result/result.h"

namespace store {

struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// A prepared statement, or null when SQLite refused the text.
[[nodiscard]] inline Statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return Statement(stmt);
}

struct OpenFailure {
  std::string text;
  bool damaged = false;  // SQLite found the file corrupt or not a database
};

// Opens (creating when missing) and prepares one store file: WAL, then
// synchronous=FULL and the table.
[[nodiscard]] base::Result<std::shared_ptr<sqlite3>, OpenFailure> open_store_file(
    const std::filesystem::path& file);

// A failure that says nothing of the file (busy, locked, out of memory, a
// read or write error, a full disk): reading it again may well work.
[[nodiscard]] inline bool is_passing_failure(int status) {
  switch (status & 0xff) {
    case SQLITE_BUSY: case SQLITE_LOCKED: case SQLITE_NOMEM: case SQLITE_IOERR:
    case SQLITE_INTERRUPT: case SQLITE_FULL: case SQLITE_CANTOPEN:
      return true;
    default:
      return false;
  }
}

// Where the page finds, after a salvage, which file was kept and how many
// records were saved from it; a record outside every business.
inline constexpr std::string_view kSalvageScope = "pos-store";
inline constexpr std::string_view kSalvageKey = "salvaged";

struct Salvaged {
  std::filesystem::path kept;  // the damaged file, beside the new one
  std::int64_t records = 0;    // rows read from it into the new one
};

// Copies every row SQLite can still read from the damaged `file` into a new
// file, keeps the damaged one (and its WAL) beside it under a name of its own
// and puts the new one in its place. The new file holds the salvage record.
// Nothing is renamed unless the new file is complete.
[[nodiscard]] base::Result<Salvaged> salvage_store_file(const std::filesystem::path& file);

}  // namespace store
