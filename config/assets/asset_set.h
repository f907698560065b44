#pragma once
// The embedded web assets: the launcher, the printer approvals page and the
// POS web app, compressed into the program at build time, with the script
// hashes that every served HTML page adds to its content security policy.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"
#include "config/assets/asset_table.h"

namespace config::assets {

struct ScriptHash {
  enum class Kind { kScript, kStyle };
  Kind kind = Kind::kScript;
  std::string_view source;  // "'sha256-…'"
};

class AssetSet {
 public:
  // The set built into this program.
  static const AssetSet& embedded();

  explicit AssetSet(const GeneratedAssets& table) : table_(table) {}

  [[nodiscard]] bool contains(std::string_view key) const;

  // The asset's bytes, decompressed afresh at each call; nullopt when no entry
  // has exactly this key; an error when the stored bytes do not decompress.
  [[nodiscard]] base::Result<std::optional<std::vector<std::uint8_t>>> get(
      std::string_view key) const;

  [[nodiscard]] std::span<const AssetEntry> list_all() const { return table_.entries; }

  // The global script hashes in their stored order, then the page's own (none
  // of our pages has inline scripts or styles).
  [[nodiscard]] std::vector<ScriptHash> policy_hashes(std::string_view html_key) const;

 private:
  [[nodiscard]] const AssetEntry* find(std::string_view key) const;

  const GeneratedAssets& table_;
};

// The key of the asset that answers `request_path` (the path of an address
// under the application's origin, still percent-encoded). Every path has an
// answer: one that names no asset gets the launcher page "/index.html".
[[nodiscard]] std::string resolve_asset_key(const AssetSet& assets, std::string_view request_path);

// The Content-Security-Policy of a served HTML page: `policy` with 'self' and
// each script hash added to script-src (style hashes to style-src).
[[nodiscard]] std::string page_policy(std::string_view policy, std::span<const ScriptHash> hashes);

// The content type that matches the asset's kind, by its key's extension.
[[nodiscard]] std::string_view content_type(std::string_view key);

}  // namespace config::assets
