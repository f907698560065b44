// The POS store against a real pos.db in a temporary data folder.

#include "pos/native/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <vector>

#include "base/runtime/runtime.h"
#include "config/app/app_config.h"
#include "platform/folders/folders.h"

namespace store {
namespace {

namespace fs = std::filesystem;

fs::path home() { return std::getenv("TAV_TEST_HOME"); }
fs::path data_folder() { return home() / "data" / config::kIdentifier; }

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

class PosStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(home());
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
  EXPECT_EQ(answer(save("device:t:b:r", "printers", "second \u0645 \0 end")), "null");
  EXPECT_EQ(answer(load("device:t:b:r", "printers")), "\"second \u0645 \"");
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(answer(save("device:t:b:r", "nul", with_nul)), "null");
  EXPECT_EQ(answer(load("device:t:b:r", "nul")), R"("a\u0000b")");
  Peek peek(data_folder() / "pos.db");
  EXPECT_EQ(peek.text("SELECT count(*) FROM pos_records WHERE key='printers'"), "1");
  EXPECT_EQ(answer(load("device:t:b:other", "printers")), "null");
}

TEST_F(PosStore, UnusableDataFolderAnswersUnavailableUntilItIsUsable) {
  // A regular file where the data folder belongs: root is stopped by it too.
  { std::ofstream(data_folder()) << "in the way"; }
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
  peek.exec("CREATE TABLE pos_records (scope TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
            "PRIMARY KEY(scope,key))");
  EXPECT_EQ(answer(save("s", "k", "again")), "null");
  EXPECT_EQ(answer(load("s", "k")), "\"again\"");
}

TEST_F(PosStore, FailureWhileHoldingTheLockPoisonsTheStore) {
  data_directory_ = []() -> base::Result<fs::path> { throw std::runtime_error("resolver broke"); };
  EXPECT_EQ(answer(load("s", "k")), "error: Local storage interrupted");
  EXPECT_TRUE(state_.poisoned);
  data_directory_ = [] { return platform::folders::data_dir(config::kIdentifier); };
  EXPECT_EQ(answer(load("s", "k")), "error: Local storage unavailable");
  EXPECT_EQ(answer(save("s", "k", "v")), "error: Local storage unavailable");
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
    EXPECT_EQ(written.count(text.substr(10)), 1u) << text;  // a value some task saved
  }
  for (std::size_t i = 0; i < kTasks; ++i) {
    const std::string key = "k" + std::to_string(i);
    EXPECT_EQ(answer(load("s", key)), "\"v" + key + "\"");
  }
}

}  // namespace
}  // namespace store
