#pragma once
// The POS window's local store: text records by (scope, key) in pos.db, in
// the application's data folder. The connection is opened by the first
// command that needs it and kept for the life of the process; one lock
// serialises every use of it. The store does not read the values.
//
// The commands answer a JSON value or an English sentence for the page.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "src/pos/state.h"

namespace store {

using StoreResult = base::Result<base::json::Value, std::string>;

// The folder that holds pos.db; asked at each open attempt, so a folder that
// becomes usable later is picked up by the next command.
using DataDirectory = std::function<base::Result<std::filesystem::path>()>;

inline constexpr std::size_t kMaxScopeBytes = 256;
inline constexpr std::size_t kMaxKeyBytes = 200;
inline constexpr std::size_t kMaxValueBytes = 33554432;  // 32 MiB

inline constexpr std::string_view kInvalidKey = "Invalid storage key";
inline constexpr std::string_view kTooLarge = "Stored record is too large";
inline constexpr std::string_view kUnavailable = "Local storage unavailable";
inline constexpr std::string_view kFailed = "Local storage failed";
inline constexpr std::string_view kInterrupted = "Local storage interrupted";

// The commands, run on the runtime's blocking pool: each takes the lock,
// opens pos.db when needed and runs. Loading answers the stored text, or
// null when there is none; saving answers null.
[[nodiscard]] StoreResult load_pos_record(StoreState& state, const DataDirectory& data_directory,
                                          std::string_view scope, std::string_view key);
[[nodiscard]] StoreResult save_pos_record(StoreState& state, const DataDirectory& data_directory,
                                          std::string_view scope, std::string_view key,
                                          std::string_view value);

// Announces a save on its way to the pool, until the answer is dropped: a
// writer that holds the store lock waits a moment for the saves announced to
// arrive, and writes them in its own transaction (one sync of the file for
// a job and the list naming it, sent side by side).
[[nodiscard]] std::shared_ptr<void> announce_save(StoreState& state);

// What is stored, for finding the records a layout no longer written put
// there: the scopes that hold records, and the keys of one scope, each list
// in byte order. Values are not read.
[[nodiscard]] StoreResult list_pos_scopes(StoreState& state, const DataDirectory& data_directory);
[[nodiscard]] StoreResult list_pos_keys(StoreState& state, const DataDirectory& data_directory,
                                        std::string_view scope);

// Opens (creating when missing) and prepares pos.db in `folder`, which is
// created with its parents: WAL, then synchronous=FULL and the table. A file
// SQLite finds damaged is salvaged first: what it can still read goes into a
// new pos.db, the damaged file is kept beside it as pos.db.damaged-<time>, and
// the record "salvaged" of scope "pos-store" says so to the page.
[[nodiscard]] base::Result<std::shared_ptr<sqlite3>> open_pos_store(const std::filesystem::path& folder);

// Sets the C library's allocator, once at start-up, to keep buffers of up to
// 32 MiB (a record on its way in or out) in its heaps and to keep freed heap
// memory for the next one, instead of mapping each such buffer afresh and
// unmapping it after: on a pool thread every fresh mapping faults its pages
// in again. False when the library refused a setting.
bool keep_record_buffers_in_heap();

// Scope 1..256 bytes, key 1..200 bytes, neither holding a NUL byte.
[[nodiscard]] bool check_store_key(std::string_view scope, std::string_view key);

}  // namespace store
