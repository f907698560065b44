/*
 * Decodes Base64 print jobs and checks that their bytes follow one narrow ESC/POS form. A job is
 * either the initialise command plus a drawer pulse, or initialise, one or more raster blocks, a
 * feed, an optional cut and an optional pulse at the very end. The validator walks the job once
 * from front to back with a single position, which never passes the end of the payload. Decoding
 * and checking are separate calls, so freshly decoded bytes have not yet been held against the
 * grammar.
 */
#include "src/thermal/payload.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/base64/base64.h"

namespace thermal {
namespace {

constexpr std::string_view kUnsupported =
    "Only bounded 58/80 mm raster receipts and drawer jobs are supported.";
constexpr std::string_view kDrawerRefused = "Cash drawer access is not permitted.";

constexpr std::array<std::uint8_t, 2> kInitialise{0x1B, 0x40};                 // ESC @
constexpr std::array<std::uint8_t, 4> kRasterHeader{0x1D, 0x76, 0x30, 0x00};   // GS v 0, mode 0
constexpr std::array<std::uint8_t, 2> kPrintAndFeed{0x1B, 0x64};               // ESC d (n follows)
constexpr std::array<std::uint8_t, 4> kPartialCut{0x1D, 0x56, 0x42, 0x00};     // GS V 66 0
// ESC p 0 60 120: pulse drawer pin 2, 120 ms on, 240 ms off.
constexpr std::array<std::uint8_t, 5> kDrawerKick{0x1B, 0x70, 0x00, 0x3C, 0x78};
constexpr std::size_t kRasterHeaderSize = 8;
constexpr std::size_t kMaxBlockRows = 255;

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
  return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool is_drawer_only_job(std::span<const std::uint8_t> payload) {
  return payload.size() == kInitialise.size() + kDrawerKick.size() &&
         starts_with(payload, kInitialise) && starts_with(payload.subspan(2), kDrawerKick);
}

base::Result<bool> unsupported() { return base::unexpected(std::string(kUnsupported)); }

base::Result<bool> drawer_job(bool drawer_allowed) {
  if (!drawer_allowed) return base::unexpected(std::string(kDrawerRefused));
  return true;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> decode_print_payload(std::string_view text) {
  // Tested before decoding, so oversized text costs no decoding work. The two limits match:
  // 12,582,912 characters / 4 * 3 = 9,437,184 bytes.
  if (text.size() > kMaxPayloadText) return base::unexpected(std::string("Print job is too large"));
  auto bytes = base::base64_decode_strict(text);
  if (!bytes) return base::unexpected(std::string("Invalid print job"));
  if (bytes->empty()) return base::unexpected(std::string("Print job is empty"));
  return std::move(*bytes);
}

std::size_t raster_row_bytes(std::string_view width) {
  if (width == "58mm") return 48;
  if (width == "80mm") return 72;
  return 0;
}

base::Result<bool> escpos_payload_validator(std::span<const std::uint8_t> payload,
                                            std::string_view width, bool drawer_allowed) {
  if (payload.size() < 2 || payload.size() > kMaxPayloadBytes ||
      !starts_with(payload, kInitialise)) {
    return unsupported();
  }
  if (is_drawer_only_job(payload)) return drawer_job(drawer_allowed);
  const std::size_t row_bytes = raster_row_bytes(width);
  if (row_bytes == 0 || payload.size() < 6) return unsupported();

  std::size_t position = kInitialise.size();
  std::size_t blocks = 0;
  std::size_t rows = 0;
  while (starts_with(payload.subspan(position), kRasterHeader)) {
    // The matched prefix covers only four of the header's eight bytes; without this test the size
    // bytes below could be read past the end.
    if (payload.size() - position < kRasterHeaderSize) return unsupported();
    // Both sizes come low byte first: for y, 0x2C 0x01 is 44 + 256 = 300 rows, more than the 255
    // allowed in one block.
    const std::size_t x = payload[position + 4] + 256U * payload[position + 5];
    const std::size_t y = payload[position + 6] + 256U * payload[position + 7];
    if (x != row_bytes || y < 1 || y > kMaxBlockRows) return unsupported();
    rows += y;
    if (rows > kMaxRasterRows) return unsupported();
    const std::size_t data = x * y;  // not inspected: any bit pattern prints
    // At least 8 bytes remain here, so the subtraction cannot wrap. For 58mm and 100 rows, data is
    // 4800 and position moves on by 4808.
    if (payload.size() - position - kRasterHeaderSize < data) return unsupported();
    position += kRasterHeaderSize + data;
    ++blocks;
  }
  if (blocks == 0) return unsupported();

  // ESC d n: n is any byte but must be there.
  if (payload.size() - position < kPrintAndFeed.size() + 1 ||
      !starts_with(payload.subspan(position), kPrintAndFeed)) {
    return unsupported();
  }
  position += kPrintAndFeed.size() + 1;
  if (starts_with(payload.subspan(position), kPartialCut)) position += kPartialCut.size();

  const auto rest = payload.subspan(position);
  // The pulse counts only when it is all that is left; with further bytes after it the job is
  // unsupported, whatever drawer_allowed says.
  if (rest.size() == kDrawerKick.size() && starts_with(rest, kDrawerKick)) {
    return drawer_job(drawer_allowed);
  }
  if (rest.empty()) return false;
  return unsupported();
}

}  // namespace thermal
