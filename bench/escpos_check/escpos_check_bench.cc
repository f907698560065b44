// The ESC/POS raster check over the largest job it accepts (80 mm paper, 392
// blocks of 255 rows and one of 40), against a plain pass that sums the same
// bytes. The check walks block headers and never reads the image data, so it
// should cost a small fraction of one pass over the job.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "bench/support/report.h"
#include "src/thermal/payload.h"
#include "tests/thermal/escpos_jobs.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_seconds(int rounds, F&& f) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return bench::median(std::move(times));
}

}  // namespace

int main() {
  const auto job = thermal_test::largest_80mm_job();
  volatile std::uint64_t sink = 0;
  int rejected = 0;

  const double check = median_seconds(bench::iterations(301), [&] {
    const auto result = thermal::escpos_payload_validator(job, "80mm", false);
    if (!result) ++rejected;
  });
  const double plain = median_seconds(bench::iterations(301), [&] {
    std::uint64_t sum = 0;
    for (const std::uint8_t byte : job) sum += byte;
    sink = sink + sum;
  });
  if (rejected != 0) {
    std::fprintf(stderr, "escpos_check: the largest valid job was refused\n");
    return 1;
  }
  return bench::report_ratio("escpos_check", check, plain, "0.05");
}
