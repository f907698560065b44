// The raster check on any bytes: it must never read outside the payload, and
// what it accepts must have the shape of an accepted job. Half of the inputs
// are taken as raw payloads, the other half as a recipe of job pieces (blocks
// with fuzzed sizes, feeds, cuts, drawer kicks, stray bytes), which reaches
// the deeper rules far more often than random bytes do.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "src/thermal/payload.h"

namespace {

std::vector<std::uint8_t> from_recipe(std::span<const std::uint8_t> recipe) {
  std::vector<std::uint8_t> job{0x1B, 0x40};
  for (std::size_t i = 0; i < recipe.size() && job.size() < (1U << 18); ++i) {
    const std::uint8_t step = recipe[i];
    switch (step % 6) {
      case 0: {  // a block: x from {48, 72, other}, rows from the next byte
        const unsigned x = step & 0x10 ? 48 : (step & 0x20 ? 72 : step);
        const unsigned y = i + 1 < recipe.size() ? recipe[++i] : 1;
        job.insert(job.end(), {0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(x & 0xFF),
                               static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y),
                               static_cast<std::uint8_t>(step & 0x40 ? 1 : 0)});
        const std::size_t data = std::size_t{x} * (y + (step & 0x40 ? 256U : 0U));
        job.resize(job.size() + (step & 0x80 ? data / 2 : data), 0x55);
        break;
      }
      case 1: job.insert(job.end(), {0x1B, 0x64, step}); break;
      case 2: job.insert(job.end(), {0x1D, 0x56, 0x42, 0x00}); break;
      case 3: job.insert(job.end(), {0x1B, 0x70, 0x00, 0x3C, 0x78}); break;
      case 4: job.push_back(step); break;
      default: job.insert(job.end(), {0x1B, 0x64}); break;
    }
  }
  return job;
}

void check(std::span<const std::uint8_t> payload, const char* width, bool drawer_allowed) {
  const auto result = thermal::escpos_payload_validator(payload, width, drawer_allowed);
  if (!result) return;
  if (payload.size() < 7 || payload[0] != 0x1B || payload[1] != 0x40) std::abort();
  if (*result && !drawer_allowed) std::abort();
  constexpr std::uint8_t kKick[] = {0x1B, 0x70, 0x00, 0x3C, 0x78};
  bool ends_with_kick = true;
  for (std::size_t k = 0; k < 5; ++k) {
    ends_with_kick = ends_with_kick && payload[payload.size() - 5 + k] == kKick[k];
  }
  if (*result != ends_with_kick) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const char* width = (selector & 1) != 0 ? "58mm" : "80mm";
  const bool drawer_allowed = (selector & 2) != 0;
  if ((selector & 4) != 0) {
    check(rest, width, drawer_allowed);
  } else {
    const auto job = from_recipe(rest);
    check(job, width, drawer_allowed);
  }
  return 0;
}
