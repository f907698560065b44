#pragma once
// Print payloads from pages: the Base64 decoder with its size bounds, and the
// ESC/POS raster grammar that dashboard jobs must follow. Pure functions.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result/result.h"

namespace thermal {

inline constexpr std::size_t kMaxPayloadText = 12'582'912;   // Base64 characters
inline constexpr std::size_t kMaxPayloadBytes = 9'437'184;   // 9 MiB
inline constexpr std::size_t kMaxRasterRows = 100'000;

// Standard, canonical Base64 of 1 to 9 MiB: the bytes, or the message.
[[nodiscard]] base::Result<std::vector<std::uint8_t>> decode_print_payload(std::string_view text);

// Raster bytes per row for a paper width text ("58mm": 48, "80mm": 72), 0 for
// any other text.
[[nodiscard]] std::size_t raster_row_bytes(std::string_view width);

// Checks `payload` against the raster grammar for `width`. The result says
// whether the job opens the cash drawer; a drawer kick when `drawer_allowed`
// is false is refused. Reads only block headers and the bytes after the last
// block, and allocates nothing unless it fails.
[[nodiscard]] base::Result<bool> escpos_payload_validator(std::span<const std::uint8_t> payload,
                                                          std::string_view width,
                                                          bool drawer_allowed);

}  // namespace thermal
