// Any bytes, any width flag: the raster check must never read outside the
// payload, and what it accepts must have the shape of an accepted job.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "src/thermal/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  const char* width = (selector & 1) != 0 ? "58mm" : "80mm";
  const bool drawer_allowed = (selector & 2) != 0;
  const auto result = thermal::escpos_payload_validator(payload, width, drawer_allowed);
  if (result) {
    if (payload.size() < 7 || payload[0] != 0x1B || payload[1] != 0x40) std::abort();
    if (*result && !drawer_allowed) std::abort();
  }
  return 0;
}
