#pragma once
// Builders of ESC/POS jobs for tests and benchmarks.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace thermal_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes initialise() { return {0x1B, 0x40}; }
inline Bytes drawer_kick() { return {0x1B, 0x70, 0x00, 0x3C, 0x78}; }
inline Bytes feed(std::uint8_t n = 3) { return {0x1B, 0x64, n}; }
inline Bytes partial_cut() { return {0x1D, 0x56, 0x42, 0x00}; }
inline Bytes full_cut() { return {0x1D, 0x56, 0x41, 0x00}; }

// GS v 0 block header for `x` bytes per row and `y` rows, then the data.
inline Bytes block(unsigned x, unsigned y, std::uint8_t fill = 0xAA) {
  Bytes b{0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(x & 0xFF),
          static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y & 0xFF),
          static_cast<std::uint8_t>(y >> 8)};
  b.resize(b.size() + std::size_t{x} * y, fill);
  return b;
}

// ESC @, blocks of the given row counts, ESC d 3, the partial cut.
inline Bytes receipt(unsigned row_bytes, std::initializer_list<unsigned> rows) {
  Bytes job = initialise();
  for (unsigned y : rows) job += block(row_bytes, y);
  return job + feed() + partial_cut();
}

// The largest job the grammar takes on 80 mm paper: 392 blocks of 255 rows
// and one of 40, 100,000 rows in all.
inline Bytes largest_80mm_job() {
  Bytes job = initialise();
  job.reserve(100'000 * 72 + 393 * 8 + 16);
  for (int i = 0; i < 392; ++i) job += block(72, 255);
  job += block(72, 40);
  job += feed();
  job += partial_cut();
  return job;
}

}  // namespace thermal_test
