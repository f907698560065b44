// The POS store against a real pos.db in a temporary data folder.

#include "pos/native/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <set>
#include <vector>

#include "base/runtime/runtime.h"
#include "config/app/app_config.h"
#include "platform/folders/folders.h"

namespace store {
namespace {

namespace fs = std::filesystem;

// TAV_TEST_HOME has to be set, since a path cannot be built from a null pointer, and must name a
// folder that may be lost: SetUp deletes it whole.
fs::path home() { return std::getenv("TAV_TEST_HOME"); }
fs::path data_folder() { return home() / "data" / config::kIdentifier; }

// Folds both outcomes into one comparable string. A loaded text comes out as a JSON string with
// its quotes, so a record holding the text null still differs from a missing one.
std::string answer(const StoreResult& result) { return result ? result->dump() : "error: " + result.error(); }

std::string arabic_letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\u0645";  // two bytes each
  return text;
}

// A second, plain connection to the same file, for what the store does not show.
class Peek {
 public:
  explicit Peek(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
  ~Peek() { sqlite3_close(db_); }
  Peek(const Peek&) = delete;
  Peek& operator=(const Peek&) = delete;
  // Returns the first column of the first row, or an empty text when there is no row. The column
  // must not be NULL, for which SQLite gives a null pointer.
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }
  void exec(const std::string& sql) { EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

 private:
  sqlite3* db_ = nullptr;
};

// Each test gets a fresh data folder and one StoreState, which stands for one run of the program;
// tests that need a second run make further StoreStates. runtime_ is declared last, so it is
// destroyed before the state its tasks use.
class PosStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(home());
    // The folder named by the identifier is not made here: the store creates it on opening, and
    // one test puts a file in its place.
    fs::create_directories(home() / "data");
  }

  StoreResult load(const std::string& scope, const std::string& key) {
    return load_pos_record(state_, data_directory_, scope, key);
  }
  StoreResult save(const std::string& scope, const std::string& key, std::string value) {
    return save_pos_record(state_, data_directory_, scope, key, value);
  }

  // The program's own resolver: $XDG_DATA_HOME/<identifier>.
  DataDirectory data_directory_ = [] { return platform::folders::data_dir(config::kIdentifier); };
  StoreState state_;
  base::runtime::Runtime runtime_;
};

// The journal mode is written in the file, so a second connection can read it. sqlite_master keeps
// the spacing of the CREATE statement, so a change of layout in the store's SQL fails this test.
TEST_F(PosStore, BatchIsTheTextTheFileIsPreparedWith) {
  const fs::path file = data_folder() / "pos.db";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(answer(load("s", "missing")), "null");  // a load creates the file too
  EXPECT_TRUE(fs::exists(file));
  Peek peek(file);
  EXPECT_EQ(peek.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(peek.text("SELECT sql FROM sqlite_master WHERE name='pos_records'"),
            "CREATE TABLE pos_records (scope TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
            "PRIMARY KEY(scope,key))");
}

TEST_F(PosStore, LimitsOfScopeKeyAndValue) {
  const std::string big(kMaxValueBytes, 'v');
  struct Case {
    std::string name;
    std::string scope;
    std::string key;
    std::size_t value_size;
    std::string expected;
  };
  // Order matters here: "one byte more" reuses the key of the 32 MiB case, so its load shows that
  // a refused save left the earlier value in place. The last case earns two refusals and expects
  // the key's, as the key is checked before the size.
  const std::vector<Case> cases = {
      {"scope of 256 bytes", std::string(256, 's'), "k", 1, "null"},
      {"scope of 257 bytes", std::string(257, 's'), "k", 1, "error: Invalid storage key"},
      {"key of 200 bytes", "s", std::string(200, 'k'), 1, "null"},
      {"key of 201 bytes", "s", std::string(201, 'k'), 1, "error: Invalid storage key"},
      {"100 Arabic letters", "s", arabic_letters(100), 1, "null"},
      {"101 Arabic letters", "s", arabic_letters(101), 1, "error: Invalid storage key"},
      {"empty scope", "", "k", 1, "error: Invalid storage key"},
      {"empty key", "s", "", 1, "error: Invalid storage key"},
      {"NUL in the scope", std::string("a\0b", 3), "k", 1, "error: Invalid storage key"},
      {"NUL in the key", "s", std::string("a\0b", 3), 1, "error: Invalid storage key"},
      {"empty value", "s", "empty", 0, "null"},
      {"value of exactly 32 MiB", "s", "big", kMaxValueBytes, "null"},
      {"one byte more", "s", "big", kMaxValueBytes + 1, "error: Stored record is too large"},
      {"bad key and oversized value", "s", "", kMaxValueBytes + 1, "error: Invalid storage key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(save(c.scope, c.key, std::string(c.value_size, 'v'))), c.expected) << c.name;
    // The load expected after each save: the value just saved, the earlier 32 MiB one after a save
    // that was too large, or the key's refusal. The letter v needs no escaping, so adding quotes
    // gives the JSON text.
    const std::string loaded = c.expected == "null" ? "\"" + std::string(c.value_size, 'v') + "\""
                                                    : c.expected.find("too large") != std::string::npos
                                                          ? "\"" + big + "\""
                                                          : "error: Invalid storage key";
    EXPECT_EQ(answer(load(c.scope, c.key)), loaded) << c.name;
  }
}

TEST_F(PosStore, MissingRecordIsNullAndSavingTwiceKeepsOneRow) {
  EXPECT_EQ(answer(load("device:t:b:r", "printers")), "null");
  EXPECT_EQ(answer(save("device:t:b:r", "printers", R"({"a":1})")), "null");
  // The literal becomes a std::string through its char pointer and ends at the NUL, so what is
  // saved is "second", the letter and a space.
  EXPECT_EQ(answer(save("device:t:b:r", "printers", "second \u0645 \0 end")), "null");
  EXPECT_EQ(answer(load("device:t:b:r", "printers")), "\"second \u0645 \"");
  // With the length given, the NUL stays in the text. A value may hold one, unlike a scope or key,
  // and it comes back escaped.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(answer(save("device:t:b:r", "nul", with_nul)), "null");
  EXPECT_EQ(answer(load("device:t:b:r", "nul")), R"("a\u0000b")");
  Peek peek(data_folder() / "pos.db");
  EXPECT_EQ(peek.text("SELECT count(*) FROM pos_records WHERE key='printers'"), "1");
  EXPECT_EQ(answer(load("device:t:b:other", "printers")), "null");
}

TEST_F(PosStore, ListsScopesAndTheKeysOfAScope) {
  EXPECT_EQ(answer(list_pos_scopes(state_, data_directory_)), "[]");  // a fresh file holds none
  for (const auto& [scope, key] : std::vector<std::pair<std::string, std::string>>{
           {"t1:m1:b1:r1", "outbox"},
           {"t1:m1:b1:r1", "held"},
           {"device:t1:b1:r1", "pending-index"},
           {"0123456789abcdef0123456789abcdef/t1:m1:b1:r1", "outbox"},
           {"t1:m1:b1:r1", "outbox:key-a"}}) {
    EXPECT_EQ(answer(save(scope, key, "[]")), "null") << scope << " " << key;
  }
  {
    Peek peek(data_folder() / "pos.db");
    // These two rows hold bytes that are not valid UTF-8, written straight into the table. Neither
    // may show up in a list, while device:t1:b1:r1 stays listed for its readable key.
    peek.exec("INSERT INTO pos_records VALUES (CAST(x'ff3a' AS TEXT), 'k', 'v')");
    peek.exec("INSERT INTO pos_records VALUES ('device:t1:b1:r1', CAST(x'c0' AS TEXT), 'v')");
  }
  EXPECT_EQ(answer(list_pos_scopes(state_, data_directory_)),
            R"(["0123456789abcdef0123456789abcdef/t1:m1:b1:r1","device:t1:b1:r1","t1:m1:b1:r1"])");
  struct Case {
    std::string scope;
    std::string expected;
  };
  // A scope is matched whole: "t1:m1:b1" begins a stored scope but has no records of its own, so
  // its list is empty and not an error.
  const std::vector<Case> cases = {
      {"t1:m1:b1:r1", R"(["held","outbox","outbox:key-a"])"},
      {"device:t1:b1:r1", R"(["pending-index"])"},
      {"t1:m1:b1", "[]"},
      {"", "error: Invalid storage key"},
      {std::string(257, 's'), "error: Invalid storage key"},
      {std::string("t1\0", 3), "error: Invalid storage key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(list_pos_keys(state_, data_directory_, c.scope)), c.expected) << c.scope;
  }
}

TEST_F(PosStore, UnusableDataFolderAnswersUnavailableUntilItIsUsable) {
  // A regular file where the data folder belongs: root is stopped by it too.
  { std::ofstream(data_folder()) << "in the way"; }
  // An open that fails leaves no connection and does not poison the store, so the second round
  // tries again and gets the same answers.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answer(load("s", "k")), "error: Local storage unavailable");
    EXPECT_EQ(answer(save("s", "k", "v")), "error: Local storage unavailable");
    EXPECT_EQ(answer(save("", "k", "v")), "error: Local storage unavailable");  // open comes first
  }
  EXPECT_EQ(state_.connection, nullptr);
  fs::remove(data_folder());
  EXPECT_EQ(answer(save("s", "k", "v")), "null");
  EXPECT_NE(state_.connection, nullptr);
  EXPECT_EQ(answer(load("s", "k")), "\"v\"");
}

TEST_F(PosStore, FailedStatementAnswersFailedAndKeepsTheConnection) {
  EXPECT_EQ(answer(save("s", "k", "v")), "null");
  Peek peek(data_folder() / "pos.db");
  peek.exec("DROP TABLE pos_records");
  EXPECT_EQ(answer(load("s", "k")), "error: Local storage failed");
  EXPECT_EQ(answer(save("s", "k", "v")), "error: Local storage failed");
  // Put back by hand, as the store prepares the table when it opens the file and the connection is
  // already open. The same connection then works again.
  peek.exec("CREATE TABLE pos_records (scope TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
            "PRIMARY KEY(scope,key))");
  EXPECT_EQ(answer(save("s", "k", "again")), "null");
  EXPECT_EQ(answer(load("s", "k")), "\"again\"");
}

// An exception thrown under the lock is final for this StoreState, unlike an open that fails with
// an error result: the first command answers interrupted and later ones unavailable.
TEST_F(PosStore, FailureWhileHoldingTheLockPoisonsTheStore) {
  data_directory_ = []() -> base::Result<fs::path> { throw std::runtime_error("resolver broke"); };
  EXPECT_EQ(answer(load("s", "k")), "error: Local storage interrupted");
  EXPECT_TRUE(state_.poisoned);
  data_directory_ = [] { return platform::folders::data_dir(config::kIdentifier); };
  EXPECT_EQ(answer(load("s", "k")), "error: Local storage unavailable");
  EXPECT_EQ(answer(save("s", "k", "v")), "error: Local storage unavailable");
}

// Saves that wait for the store together are written in one transaction; when
// one of them cannot be written, the others are still saved and each caller
// gets the outcome of its own record.
TEST_F(PosStore, WaitingSavesShareOneCommitAndEachGetsItsOwnAnswer) {
  EXPECT_EQ(answer(save("s", "opened", "v")), "null");
  Peek peek(data_folder() / "pos.db");
  // ABORT undoes the refused insert but leaves the transaction open, so the other records in it
  // can still be committed.
  peek.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON pos_records WHEN NEW.key = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  int commits = 0;
  // Counts the commits of the store's own connection; those of Peek do not reach this hook.
  // Returning 0 lets the commit proceed, anything else would turn it into a rollback.
  sqlite3_commit_hook(
      state_.connection.get(), [](void* count) { ++*static_cast<int*>(count); return 0; }, &commits);
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    std::vector<std::string> answers;
    int commits;
  };
  const std::vector<Case> cases = {
      {"two records", {"job", "list"}, {"null", "null"}, 1},
      {"three records", {"a", "b", "c"}, {"null", "null", "null"}, 1},
      {"one the file refuses", {"good", "bad"}, {"null", "error: Local storage failed"}, 1},
      {"refused first", {"bad", "good2"}, {"error: Local storage failed", "null"}, 1},
      {"one with a bad key", {"fine", ""}, {"null", "error: Invalid storage key"}, 1},
  };
  for (const Case& c : cases) {
    commits = 0;
    std::vector<std::future<StoreResult>> saves;
    {
      // Held while they line up, as a commit under way holds it.
      const std::lock_guard busy(state_.lock);
      for (const std::string& key : c.keys) {
        // launch::async gives each save a thread of its own. A deferred one would not start before
        // get(), and the loop below would wait for it without end.
        saves.push_back(std::async(std::launch::async, [this, key] { return save("s", key, "v-" + key); }));
      }
      // Waits until all saves of the case stand in the queue, taking its lock anew at each turn so
      // they can get in. The save with the empty key counts too: it queues before its key is
      // refused. Leaving the block frees the store lock, and one of them writes for all.
      for (;;) {
        const std::lock_guard queue(state_.saves.lock);
        if (state_.saves.waiting.size() == c.keys.size()) break;
      }
    }
    for (std::size_t i = 0; i < saves.size(); ++i) {
      EXPECT_EQ(answer(saves[i].get()), c.answers[i]) << c.name << " " << c.keys[i];
    }
    EXPECT_EQ(commits, c.commits) << c.name;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      if (c.keys[i].empty()) continue;
      const std::string stored = c.answers[i] == "null" ? "\"v-" + c.keys[i] + "\"" : "null";
      EXPECT_EQ(answer(load("s", c.keys[i])), stored) << c.name << " " << c.keys[i];
    }
  }
  // The hook points at the local commits, while the connection lives on in state_ after this
  // function returns.
  sqlite3_commit_hook(state_.connection.get(), nullptr, nullptr);
}

TEST_F(PosStore, ConcurrentSavesAndLoadsFromRuntimeTasks) {
  constexpr std::size_t kTasks = 32;
  std::vector<std::future<std::string>> answers;
  std::vector<std::promise<std::string>> promises(kTasks);
  for (std::size_t i = 0; i < kTasks; ++i) {
    answers.push_back(promises[i].get_future());
    runtime_.spawn([this, i, &promises]() -> base::runtime::Task<void> {
      const std::string key = "k" + std::to_string(i);
      // As the program runs them: each on the blocking pool.
      auto own = [&] { return save_pos_record(state_, data_directory_, "s", key, "v" + key); };
      const StoreResult saved = co_await runtime_.run_blocking(own);
      auto in_common = [&] { return save_pos_record(state_, data_directory_, "s", "shared", key); };
      const StoreResult shared = co_await runtime_.run_blocking(in_common);
      auto common = [&] { return load_pos_record(state_, data_directory_, "s", "shared"); };
      const StoreResult loaded = co_await runtime_.run_blocking(common);
      promises[i].set_value(answer(saved) + " " + answer(shared) + " " + answer(loaded));
    });
  }
  std::set<std::string> written;
  for (std::size_t i = 0; i < kTasks; ++i) written.insert("\"k" + std::to_string(i) + "\"");
  for (auto& one : answers) {
    const std::string text = one.get();
    ASSERT_EQ(text.rfind("null null ", 0), 0u) << text;
    // "null null " has 10 characters, so the rest is the loaded value. Another task may overwrite
    // the shared record between this one's save and load, so any task's value is accepted.
    EXPECT_EQ(written.count(text.substr(10)), 1u) << text;  // a value some task saved
  }
  for (std::size_t i = 0; i < kTasks; ++i) {
    const std::string key = "k" + std::to_string(i);
    EXPECT_EQ(answer(load("s", key)), "\"v" + key + "\"");
  }
}

// ---- a damaged pos.db --------------------------------------------------------

constexpr int kRecords = 2000;

// About 317 bytes each, so the 2000 records spread over more than a hundred pages of 4096 bytes
// and damage to some leaves others. The text has no single quote and goes into SQL unescaped.
std::string record_value(int n) { return R"({"n":)" + std::to_string(n) + R"(,"pad":")" + std::string(300, 'x') + "\"}"; }

// The records a register could hold, written as one transaction beside the store.
void fill_store(const fs::path& file) {
  Peek peek(file);
  peek.exec("BEGIN");
  for (int n = 0; n < kRecords; ++n) {
    // One record in a hundred is larger than a page, so its value runs on in overflow pages.
    const std::string value = n % 100 == 50 ? std::string(9000, 'o') + std::to_string(n) : record_value(n);
    peek.exec("INSERT INTO pos_records VALUES ('s" + std::to_string(n % 7) + "','k" + std::to_string(n) + "','" + value + "')");
  }
  peek.exec("COMMIT");
}

std::string expected_value(int n) {
  return n % 100 == 50 ? std::string(9000, 'o') + std::to_string(n) : record_value(n);
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> kept_files() {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(data_folder())) {
    if (entry.path().filename().string().starts_with("pos.db.damaged-")) kept.push_back(entry.path());
  }
  return kept;
}

TEST_F(PosStore, ADamagedFileIsSalvagedIntoANewOneAndKeptBesideIt) {
  struct Damage {
    std::string name;
    std::function<void(const fs::path&)> harm;
    // How many records are lost depends on how SQLite laid out the pages, so each case gives
    // bounds. An upper bound of kRecords - 1 also proves that the harm did destroy something.
    int at_least;  // records that must come through
    int at_most;
  };
  // Cuts to whole pages: a file of 251 pages, 1028096 bytes, at a share of 0.5 gives 514048, which
  // integer division brings down to 125 pages, 512000 bytes.
  const auto resize_to = [](double share) {
    return [share](const fs::path& file) {
      fs::resize_file(file, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(file)) * share) / 4096 * 4096);
    };
  };
  const auto overwrite = [](double from, double to, char byte) {
    return [from, to, byte](const fs::path& file) {
      const auto size = static_cast<double>(fs::file_size(file));
      const auto begin = static_cast<std::streamoff>(size * from) / 4096 * 4096;
      // From 0 means the header alone, the first 100 bytes of an SQLite file; `to` is then not
      // used. Otherwise both ends fall on page borders: in 251 pages, 0.3 to 0.5 covers bytes
      // 307200 to 512000, which is 50 pages.
      const auto end = from == 0 ? std::streamoff{100} : static_cast<std::streamoff>(size * to) / 4096 * 4096;
      // Opening with in as well as out keeps the content; out alone would empty the file.
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(begin);
      out << std::string(static_cast<std::size_t>(end - begin), byte);
    };
  };
  const std::vector<Damage> damages = {
      {"cut in half", resize_to(0.5), kRecords / 3, kRecords - 1},
      {"cut after its first pages", resize_to(0.1), 1, kRecords / 4},
      {"a run of pages zeroed in the middle", overwrite(0.4, 0.6, '\0'), kRecords / 2, kRecords - 1},
      {"a run of pages overwritten with noise", overwrite(0.3, 0.5, '\x5a'), kRecords / 3, kRecords - 1},
      {"its header overwritten", overwrite(0, 0, '\x5a'), 0, 0},
  };
  const fs::path file = data_folder() / "pos.db";
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    fs::remove_all(data_folder());
    {
      StoreState first;
      ASSERT_EQ(answer(load_pos_record(first, data_directory_, "s", "k")), "null");  // creates the file
      fill_store(file);
    }  // closed: the WAL is in the file
    // Were records still in the WAL, harming pos.db would not reach them and the case would prove
    // nothing.
    ASSERT_FALSE(fs::exists(file.string() + "-wal"));
    damage.harm(file);
    const std::string damaged = file_bytes(file);

    // A new run of the program opens it.
    StoreState reopened;
    auto stored = [&](const std::string& scope, const std::string& key) {
      return answer(load_pos_record(reopened, data_directory_, scope, key));
    };
    // This first load opens pos.db and so runs the salvage; the loads after it read the new file.
    const std::string note = stored("pos-store", "salvaged");
    ASSERT_NE(note, "null");
    // Parsed twice: the answer is a JSON string, and the text inside it is itself a JSON object
    // with "kept" and "records".
    const auto salvaged = base::json::Value::parse(base::json::Value::parse(note).get<std::string>());
    const auto kept = kept_files();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(salvaged["kept"], kept[0].filename().string());
    EXPECT_EQ(file_bytes(kept[0]), damaged) << "the damaged file is kept as it was found";

    const int records = salvaged["records"].get<int>();
    EXPECT_GE(records, damage.at_least);
    EXPECT_LE(records, damage.at_most);
    int found = 0;
    for (int n = 0; n < kRecords; ++n) {
      const std::string loaded = stored("s" + std::to_string(n % 7), "k" + std::to_string(n));
      if (loaded == "null") continue;
      ++found;
      EXPECT_EQ(loaded, base::json::Value(expected_value(n)).dump()) << "k" << n;
    }
    // The count leaves out the salvage note itself: with the header overwritten it is 0 although
    // the note is stored.
    EXPECT_EQ(found, records) << "every record counted is there, as it was written";

    // The new file is the store's own, and takes new records.
    EXPECT_EQ(answer(save_pos_record(reopened, data_directory_, "s", "after", "v")), "null");
    EXPECT_FALSE(fs::exists(file.string() + ".salvage"));
    EXPECT_EQ(Peek(file).text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Peek(file).text("PRAGMA integrity_check"), "ok");
  }
}

TEST_F(PosStore, ASalvagedFileOpensLaterAsItIs) {
  const fs::path file = data_folder() / "pos.db";
  {
    StoreState first;
    ASSERT_EQ(answer(load_pos_record(first, data_directory_, "s", "k")), "null");
    fill_store(file);
  }
  fs::resize_file(file, fs::file_size(file) / 2 / 4096 * 4096);
  std::string note;
  {
    StoreState salvaging;
    note = answer(load_pos_record(salvaging, data_directory_, "pos-store", "salvaged"));
    ASSERT_NE(note, "null");
    EXPECT_EQ(answer(save_pos_record(salvaging, data_directory_, "s", "k0", "changed")), "null");
  }
  StoreState later;
  EXPECT_EQ(answer(load_pos_record(later, data_directory_, "pos-store", "salvaged")), note);
  EXPECT_EQ(answer(load_pos_record(later, data_directory_, "s0", "k0")), base::json::Value(record_value(0)).dump());
  EXPECT_EQ(answer(load_pos_record(later, data_directory_, "s", "k0")), "\"changed\"");
  EXPECT_EQ(kept_files().size(), 1u) << "an intact file is never salvaged";
}

TEST_F(PosStore, ASalvageThatCannotFinishLeavesTheDamagedFileInPlaceAndIsTriedAgain) {
  const fs::path file = data_folder() / "pos.db";
  {
    StoreState first;
    ASSERT_EQ(answer(load_pos_record(first, data_directory_, "s", "k")), "null");
    fill_store(file);
  }
  fs::resize_file(file, fs::file_size(file) / 2 / 4096 * 4096);
  const std::string damaged = file_bytes(file);
  // Where the new file would be made, something else is in the way.
  fs::create_directories(file.string() + ".salvage/in-the-way");
  // A folder with content can be neither opened as a database nor removed as a single file, so the
  // salvage fails at each attempt.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answer(load("s1", "k1")), "error: Local storage unavailable");
    EXPECT_EQ(answer(save("s1", "k1", "v")), "error: Local storage unavailable");
  }
  EXPECT_EQ(state_.connection, nullptr);
  EXPECT_EQ(file_bytes(file), damaged) << "never an empty store in its place";
  EXPECT_TRUE(kept_files().empty());
  fs::remove_all(file.string() + ".salvage");
  // With the way clear, the same StoreState salvages at its next command; record 1 lies in scope
  // s1 and in the half of the file that was left.
  EXPECT_EQ(answer(load("s1", "k1")), base::json::Value(record_value(1)).dump());
  EXPECT_NE(answer(load("pos-store", "salvaged")), "null");
  EXPECT_EQ(kept_files().size(), 1u);
}

// The counterpart of the salvage tests: the same steps without the harm give no note, no kept file
// and the record as written.
TEST_F(PosStore, AnIntactFileIsNotSalvaged) {
  const fs::path file = data_folder() / "pos.db";
  {
    StoreState first;
    ASSERT_EQ(answer(load_pos_record(first, data_directory_, "s", "k")), "null");
    fill_store(file);
  }
  EXPECT_EQ(answer(load("pos-store", "salvaged")), "null");
  EXPECT_EQ(answer(load("s1", "k1")), base::json::Value(record_value(1)).dump());
  EXPECT_TRUE(kept_files().empty());
}

}  // namespace
}  // namespace store
