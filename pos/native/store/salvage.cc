// Salvaging a damaged pos.db: every row SQLite can still read is copied into
// a new file, which then takes the damaged file's place; the damaged file is
// kept beside it as it was found.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/json/strict_json.h"
#include "pos/native/store/open.h"
#include "pos/native/store/store.h"

namespace store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScan =
    "SELECT rowid, scope, key, value FROM pos_records WHERE rowid>=?1 ORDER BY rowid";
constexpr std::string_view kProbe = "SELECT rowid FROM pos_records WHERE rowid>=?1 ORDER BY rowid LIMIT 1";
constexpr std::string_view kCopy = "INSERT OR IGNORE INTO pos_records (scope,key,value) VALUES (?1,?2,?3)";
constexpr std::string_view kNote =
    "INSERT INTO pos_records (scope,key,value) VALUES (?1,?2,?3) "
    "ON CONFLICT(scope,key) DO UPDATE SET value=excluded.value";

constexpr std::int64_t kFirstRowid = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLastRowid = std::numeric_limits<std::int64_t>::max();

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

std::string_view column_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

// The damaged file, read only: its WAL is read but never moved into it, and
// a page count in its header larger than the file (a cut file) is taken as
// the file's own size instead of refusing the whole file.
Connection open_damaged(const fs::path& file) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (opened != SQLITE_OK) return nullptr;
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_exec(db.get(), "PRAGMA query_only=ON; PRAGMA writable_schema=ON;", nullptr, nullptr, nullptr);
  return db;
}

enum class Probe { kRow, kNone, kDamaged };

bool is_damage(int status) { return !is_passing_failure(status); }

// Reads rows from the damaged file in rowid order; where a page cannot be
// read, finds the next rowid from which reading works again.
class RowReader {
 public:
  explicit RowReader(sqlite3* db) : scan_(prepared(db, kScan)), probe_(prepared(db, kProbe)) {}

  // Calls `take` (scope, key, value) for each readable row. False when
  // reading failed for a passing reason (busy, a read error, out of memory):
  // what would be skipped then may well be readable.
  template <class Take>
  [[nodiscard]] bool read_all(Take take) {
    // A file whose table cannot even be found holds nothing readable.
    if (!scan_ || !probe_) return !unreadable_ || is_damage(unreadable_);
    std::optional<std::int64_t> start = kFirstRowid;
    while (start && !failed_) {
      std::optional<std::int64_t> last;
      if (scan(*start, last, take)) return true;
      if (failed_) break;
      start = resume_after(last ? (*last == kLastRowid ? std::nullopt : std::optional(*last + 1)) : start);
    }
    return !failed_;
  }

 private:
  Statement prepared(sqlite3* db, std::string_view sql) {
    Statement stmt = prepare(db, sql);
    if (!stmt) unreadable_ = sqlite3_errcode(db);
    return stmt;
  }

  // True when the scan reached the end.
  template <class Take>
  bool scan(std::int64_t start, std::optional<std::int64_t>& last, Take& take) {
    sqlite3_reset(scan_.get());
    sqlite3_bind_int64(scan_.get(), 1, start);
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(scan_.get())) == SQLITE_ROW) {
      last = sqlite3_column_int64(scan_.get(), 0);
      take(column_text(scan_.get(), 1), column_text(scan_.get(), 2), column_text(scan_.get(), 3));
    }
    if (status != SQLITE_DONE && !is_damage(status)) failed_ = true;
    return status == SQLITE_DONE;
  }

  Probe probe(std::int64_t from, std::int64_t& found) {
    sqlite3_reset(probe_.get());
    sqlite3_bind_int64(probe_.get(), 1, from);
    const int status = sqlite3_step(probe_.get());
    if (status == SQLITE_ROW) {
      found = sqlite3_column_int64(probe_.get(), 0);
      return Probe::kRow;
    }
    if (status == SQLITE_DONE) return Probe::kNone;
    if (!is_damage(status)) failed_ = true;
    return Probe::kDamaged;
  }

  // The scan failed after `from` was reached. When a row at or after `from`
  // can be found, that row itself could not be read: go on after it.
  // Otherwise the page that holds `from` is gone: look ever further ahead
  // for a rowid that can be reached, then back for the first such one.
  std::optional<std::int64_t> resume_after(std::optional<std::int64_t> from) {
    if (!from) return std::nullopt;
    std::int64_t found = 0;
    const Probe first = probe(*from, found);
    if (failed_) return std::nullopt;
    if (first == Probe::kRow) return found == kLastRowid ? std::nullopt : std::optional(found + 1);
    if (first == Probe::kNone) return std::nullopt;
    // The store's rowids are SQLite's own, from 1 up.
    const std::int64_t origin = std::max<std::int64_t>(*from, 0);
    std::int64_t failing = origin;
    for (std::int64_t step = 1; origin <= kLastRowid - step; step *= 2) {
      const std::int64_t ahead = origin + step;
      const Probe seen = probe(ahead, found);
      if (seen == Probe::kNone || failed_) return std::nullopt;
      if (seen == Probe::kRow) return first_reachable(failing, ahead);
      failing = ahead;
      if (step > std::numeric_limits<std::int64_t>::max() / 2) break;
    }
    return std::nullopt;
  }

  // The smallest rowid in (failing, reachable] from which a probe reads.
  std::int64_t first_reachable(std::int64_t failing, std::int64_t reachable) {
    std::int64_t found = 0;
    while (reachable - failing > 1) {
      const std::int64_t middle = failing + (reachable - failing) / 2;
      if (probe(middle, found) == Probe::kRow) {
        reachable = middle;
      } else {
        failing = middle;
      }
    }
    return reachable;
  }

  int unreadable_ = SQLITE_OK;  // why the statements could not be prepared
  Statement scan_;
  Statement probe_;
  bool failed_ = false;
};

bool bind_texts(sqlite3_stmt* stmt, std::initializer_list<std::string_view> texts) {
  int index = 1;
  for (const std::string_view text : texts) {
    if (sqlite3_bind_text64(stmt, index++, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
      return false;
    }
  }
  return true;
}

bool run(sqlite3_stmt* stmt, std::initializer_list<std::string_view> texts) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return bind_texts(stmt, texts) && sqlite3_step(stmt) == SQLITE_DONE;
}

// The rows the store itself would accept; what a damaged page makes of the
// others is left behind.
std::int64_t copy_rows(sqlite3* from, sqlite3* to) {
  Statement copy = prepare(to, kCopy);
  if (!copy) return -1;
  std::int64_t copied = 0;
  bool failed = false;
  const bool read = RowReader(from).read_all([&](std::string_view scope, std::string_view key, std::string_view value) {
    if (failed || !check_store_key(scope, key) || value.size() > kMaxValueBytes) return;
    if (!run(copy.get(), {scope, key, value})) {
      failed = true;
      return;
    }
    copied += sqlite3_changes(to);
  });
  return failed || !read ? -1 : copied;
}

fs::path with_suffix(const fs::path& file, std::string_view suffix) { return file.string() + std::string(suffix); }

std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// pos.db.damaged-<UTC time>, with a number after it when that name is taken.
fs::path kept_name(const fs::path& file) {
  const std::string base = file.string() + ".damaged-" + utc_stamp();
  fs::path name = base;
  std::error_code ignored;
  for (int number = 2; fs::exists(name, ignored) || fs::exists(with_suffix(name, "-wal"), ignored); ++number) {
    name = base + "-" + std::to_string(number);
  }
  return name;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

base::Unexpected<std::string> fail(std::string text) { return base::unexpected(std::move(text)); }

// The damaged file and its WAL get the kept name (as links, so that pos.db is
// never missing); then the new file replaces pos.db in one rename.
// An empty WAL (one that opening the damaged file made) is not kept.
base::Result<void> swap_in(const fs::path& file, const fs::path& fresh, const fs::path& kept, bool had_wal) {
  std::error_code error;
  fs::create_hard_link(file, kept, error);
  if (error) return fail("cannot keep " + file.string() + ": " + error.message());
  const fs::path wal = with_suffix(file, "-wal");
  if (had_wal) {
    fs::create_hard_link(wal, with_suffix(kept, "-wal"), error);
    if (error) return fail("cannot keep " + wal.string() + ": " + error.message());
  }
  // A WAL left beside the new file would be read into it.
  fs::remove(wal, error);  // no error when there is none
  if (error) return fail("cannot move " + wal.string() + ": " + error.message());
  remove_quietly(with_suffix(file, "-shm"));
  fs::rename(fresh, file, error);
  if (error) return fail("cannot replace " + file.string() + ": " + error.message());
  return {};
}

void remove_new_file(const fs::path& fresh) {
  for (const std::string_view suffix : {"", "-wal", "-shm"}) remove_quietly(with_suffix(fresh, suffix));
}

// Fills the new file in one transaction: the readable rows, then the record
// that tells the page.
base::Result<std::int64_t> fill(sqlite3* from, sqlite3* to, const fs::path& kept) {
  if (sqlite3_exec(to, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot begin");
  const std::int64_t copied = from == nullptr ? 0 : copy_rows(from, to);
  if (copied < 0) return fail("cannot copy the readable records");
  const std::string note =
      base::json::Value{{"kept", kept.filename().string()}, {"records", copied}}.dump();
  Statement write = prepare(to, kNote);
  if (!write || !run(write.get(), {kSalvageScope, kSalvageKey, note})) return fail("cannot write the salvage record");
  write.reset();
  if (sqlite3_exec(to, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot commit");
  // Out of WAL, so that the file holds everything by itself when it is renamed;
  // the store sets WAL again when it opens it.
  Statement mode = prepare(to, "PRAGMA journal_mode=DELETE");
  if (!mode || sqlite3_step(mode.get()) != SQLITE_ROW) return fail("cannot leave WAL");
  return copied;
}

}  // namespace

base::Result<Salvaged> salvage_store_file(const fs::path& file) {
  const fs::path fresh = with_suffix(file, ".salvage");
  remove_new_file(fresh);
  const fs::path kept = kept_name(file);
  std::error_code ignored;
  const auto wal_size = fs::file_size(with_suffix(file, "-wal"), ignored);
  const bool had_wal = !ignored && wal_size > 0;
  std::int64_t copied = 0;
  {
    auto target = open_store_file(fresh);
    if (!target) {
      remove_new_file(fresh);
      return fail("cannot prepare " + fresh.string() + ": " + target.error().text);
    }
    const Connection source = open_damaged(file);
    auto filled = fill(source.get(), target->get(), kept);
    if (!filled) {
      target->reset();
      remove_new_file(fresh);
      return fail(filled.error());
    }
    copied = *filled;
  }  // the new file is closed: its WAL is moved into it and removed
  if (auto swapped = swap_in(file, fresh, kept, had_wal); !swapped) {
    remove_new_file(fresh);
    return base::unexpected(swapped.error());
  }
  return Salvaged{kept, copied};
}

}  // namespace store
