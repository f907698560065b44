#pragma once
// The shape of the table that the asset packer generates at build time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace config::assets {

struct AssetEntry {
  std::string_view key;                           // "/index.html"
  std::span<const std::uint8_t> compressed;       // Brotli
  std::size_t size;                               // bytes once decompressed
};

struct GeneratedAssets {
  std::span<const AssetEntry> entries;            // sorted by key
  std::span<const std::string_view> script_hashes;  // "'sha256-…'", sorted by text
  std::span<const std::string_view> html_keys;    // pages, each with an empty own hash list
};

// Defined in the generated source (test tables name their own function).
const GeneratedAssets& generated_assets();

}  // namespace config::assets
