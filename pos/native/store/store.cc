#include "pos/native/store/store.h"

#include <sqlite3.h>

#include "pos/native/store/open.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace store {

// One save as its caller handed it in; `answer` is set by whichever thread
// writes it, under the store lock.
struct PendingSave {
  std::string_view scope;
  std::string_view key;
  std::string_view value;
  std::optional<StoreResult> answer;
};

namespace {

constexpr int kBusyTimeoutMs = 5000;
// How long a writer waits for saves already handed to the pool to join its
// transaction: far less than the sync it spares them.
constexpr auto kCompanionWait = std::chrono::milliseconds(2);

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

constexpr std::string_view kScopes = "SELECT DISTINCT scope FROM pos_records ORDER BY scope";
constexpr std::string_view kKeys = "SELECT key FROM pos_records WHERE scope=?1 ORDER BY key";

base::Unexpected<std::string> refuse(std::string_view text) {
  return base::unexpected(std::string(text));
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

// The first column of every row the statement answers, as a list of texts.
// A text that is not UTF-8 was never written by a page, which could not name
// it either: it is left out.
StoreResult text_column(sqlite3_stmt* stmt) {
  base::json::Value list = base::json::Value::array();
  for (int status = sqlite3_step(stmt); status != SQLITE_DONE; status = sqlite3_step(stmt)) {
    if (status != SQLITE_ROW || sqlite3_column_type(stmt, 0) != SQLITE_TEXT) return refuse(kFailed);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (text == nullptr) return refuse(kFailed);
    const std::string_view found(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    if (base::json::dump_string(found)) list.push_back(std::string(found));
  }
  return list;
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

// Runs `work` on the open connection; the caller holds the store lock. An
// exception while it runs poisons the store (what the lock guards is no
// longer trusted) and answers that the store was interrupted.
template <class Work>
StoreResult on_connection(StoreState& state, const DataDirectory& data_directory, Work work) {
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

// Holds the store lock for one open-and-statement.
template <class Work>
StoreResult with_connection(StoreState& state, const DataDirectory& data_directory, Work work) {
  const std::lock_guard guard(state.lock);
  return on_connection(state, data_directory, std::move(work));
}

std::optional<std::string_view> refusal_of(const PendingSave& save) {
  if (!check_store_key(save.scope, save.key)) return kInvalidKey;
  if (save.value.size() > kMaxValueBytes) return kTooLarge;
  return std::nullopt;
}

bool upsert(sqlite3_stmt* stmt, const PendingSave& save) {
  const bool done = bind_texts(stmt, {save.scope, save.key, save.value}) &&
                    sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return done;
}

StoreResult upsert_alone(sqlite3* db, const PendingSave& save) {
  Statement stmt = prepare(db, kUpsert);
  if (!stmt || !upsert(stmt.get(), save)) return refuse(kFailed);
  return base::json::Value(nullptr);
}

// Sorts out the saves refused before any write, answering them.
std::vector<PendingSave*> writable(std::span<PendingSave* const> saves) {
  std::vector<PendingSave*> writes;
  writes.reserve(saves.size());
  for (PendingSave* save : saves) {
    if (auto refusal = refusal_of(*save)) {
      save->answer = refuse(*refusal);
    } else {
      writes.push_back(save);
    }
  }
  return writes;
}

// All of `writes` in one transaction, with the saves that `late` gives while
// it is open (they join `writes`), or none: false when anything failed, with
// the transaction rolled back.
template <class Late>
bool upsert_together(sqlite3* db, std::vector<PendingSave*>& writes, Late late) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  Statement stmt = prepare(db, kUpsert);
  bool written = stmt != nullptr;
  for (std::size_t i = 0; written && i < writes.size(); ++i) {
    written = upsert(stmt.get(), *writes[i]);
    if (written && i + 1 == writes.size()) {
      for (PendingSave* joined : writable(late())) writes.push_back(joined);
    }
  }
  stmt.reset();
  if (written && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// Answers every save of the batch, and of those that arrive while it is
// written, in one transaction; when that fails each is written alone, so
// that every save gets its own outcome.
template <class Late>
StoreResult write_batch(sqlite3* db, std::span<PendingSave* const> batch, Late late) {
  std::vector<PendingSave*> writes = writable(batch);
  const bool together = !writes.empty() && upsert_together(db, writes, late);
  for (PendingSave* save : writes) {
    save->answer = together ? StoreResult(base::json::Value(nullptr)) : upsert_alone(db, *save);
  }
  return base::json::Value(nullptr);
}

// The saves waiting now, after a short wait for those announced to the pool
// that have not arrived yet.
std::vector<PendingSave*> take_batch(SaveQueue& saves) {
  std::unique_lock guard(saves.lock);
  saves.changed.wait_for(guard, kCompanionWait,
                         [&] { return saves.waiting.size() >= saves.announced; });
  return std::exchange(saves.waiting, {});
}

// The saves that arrived since, taken without waiting; they are noted in
// `taken` first, whose saves the caller answers should the write stop short.
// When noting them fails, they stay queued for the next writer.
std::vector<PendingSave*> take_arrived(SaveQueue& saves, std::vector<PendingSave*>& taken) {
  const std::lock_guard guard(saves.lock);
  taken.insert(taken.end(), saves.waiting.begin(), saves.waiting.end());
  std::vector<PendingSave*> arrived = std::move(saves.waiting);
  saves.waiting.clear();
  return arrived;
}

void enqueue(SaveQueue& saves, PendingSave& save) {
  {
    const std::lock_guard guard(saves.lock);
    saves.waiting.push_back(&save);
  }
  saves.changed.notify_all();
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
  PendingSave own{scope, key, value, std::nullopt};
  enqueue(state.saves, own);
  const std::lock_guard guard(state.lock);
  if (own.answer) return std::move(*own.answer);  // an earlier writer took it along
  const std::vector<PendingSave*> batch = take_batch(state.saves);
  std::vector<PendingSave*> joined;
  const auto late = [&] { return take_arrived(state.saves, joined); };
  const StoreResult written = on_connection(
      state, data_directory, [&](sqlite3* db) { return write_batch(db, batch, late); });
  const std::vector<PendingSave*>& late_ones = joined;
  for (const std::vector<PendingSave*>* taken : {&batch, &late_ones}) {
    for (PendingSave* save : *taken) {
      if (!save->answer) save->answer = written;  // the store could not be opened, or work was cut short
    }
  }
  return std::move(*own.answer);
}

std::shared_ptr<void> announce_save(StoreState& state) {
  SaveQueue& saves = state.saves;
  {
    const std::lock_guard guard(saves.lock);
    ++saves.announced;
  }
  return std::shared_ptr<void>(&saves, [](void* queue) {
    auto* announced = static_cast<SaveQueue*>(queue);
    {
      const std::lock_guard guard(announced->lock);
      --announced->announced;
    }
    announced->changed.notify_all();
  });
}

StoreResult list_pos_scopes(StoreState& state, const DataDirectory& data_directory) {
  return with_connection(state, data_directory, [&](sqlite3* db) -> StoreResult {
    Statement stmt = prepare(db, kScopes);
    if (!stmt) return refuse(kFailed);
    return text_column(stmt.get());
  });
}

StoreResult list_pos_keys(StoreState& state, const DataDirectory& data_directory,
                          std::string_view scope) {
  return with_connection(state, data_directory, [&](sqlite3* db) -> StoreResult {
    if (!check_store_key(scope, "k")) return refuse(kInvalidKey);
    Statement stmt = prepare(db, kKeys);
    if (!stmt || !bind_texts(stmt.get(), {scope})) return refuse(kFailed);
    return text_column(stmt.get());
  });
}

}  // namespace store
