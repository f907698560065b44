#pragma once
// pos.db's work without the store around it: a connection prepared as the
// store prepares pos.db (WAL, then synchronous=FULL and the table) and the
// store's own upsert and select, each statement prepared afresh as it does.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

class BareStore {
 public:
  // Creates `file` when missing; its folder must exist.
  explicit BareStore(const std::filesystem::path& file);
  ~BareStore();
  BareStore(const BareStore&) = delete;
  BareStore& operator=(const BareStore&) = delete;

  // False when the connection or the statement failed.
  [[nodiscard]] bool upsert(std::string_view scope, std::string_view key, std::string_view value);
  // The value read out as the store reads it; nullopt for none or a failure.
  [[nodiscard]] std::optional<std::string> select(std::string_view scope, std::string_view key);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace bench
