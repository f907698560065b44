/*
 * Turns measured times into one ratio line on stdout, while diagnostics and failures go to stderr.
 * Callers either hand over finished times or let the round loop here collect them from two
 * callbacks. Both ways end in the same reporting function, which refuses times that give no
 * meaningful ratio. The result is an exit status: 0 means a ratio was printed, not that the goal
 * was met.
 */
#include "bench/support/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {
namespace {

constexpr int kQuickIterations = 3;

// Rejects zero, negative, infinite and NaN times, so a division by the baseline is always
// meaningful.
bool measured_something(double seconds) { return std::isfinite(seconds) && seconds > 0; }

}  // namespace

// Only the exact value "1" turns quick mode on; "true" or "yes" leave it off.
bool quick_mode() {
  const char* quick = std::getenv("TAV_BENCH_QUICK");
  return quick != nullptr && std::string_view(quick) == "1";
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: for 1, 2, 3, 4 the index is 2 and the result 3. Empty input gives 0, which the ratio
// report then refuses.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Quick mode only ever lowers the count: 9 becomes 3, but 2 stays 2.
int iterations(int full) { return quick_mode() ? std::min(full, kQuickIterations) : full; }

int report_ratio(std::string_view name, double measured, double baseline, std::string_view goal,
                 std::string_view detail) {
  const auto label = static_cast<int>(name.size());
  if (!measured_something(baseline)) {
    (void)std::fprintf(stderr, "%.*s: the baseline measured %g s, so there is no ratio\n", label,
                       name.data(), baseline);
    return 1;
  }
  if (!measured_something(measured)) {
    (void)std::fprintf(stderr, "%.*s: the measured side took %g s, so there is no ratio\n", label,
                       name.data(), measured);
    return 1;
  }
  // Times of 0.36 and 0.3 print ratio=1.2. The goal is printed as given and compared with nothing.
  std::printf("%.*s ratio=%.4g goal=%.*s%s%.*s%s\n", label, name.data(), measured / baseline,
              static_cast<int>(goal.size()), goal.data(), detail.empty() ? "" : " ",
              static_cast<int>(detail.size()), detail.data(), quick_mode() ? " (quick)" : "");
  (void)std::fflush(stdout);
  return 0;
}

int fail(std::string_view name, std::string_view line) {
  (void)std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(name.size()), name.data(),
                     static_cast<int>(line.size()), line.data());
  return 1;
}

// Divides round by round and takes the median of those ratios, so a slowdown that hits both sides
// of a round largely cancels out. Measured 10, 30, 20 against 5, 20, 16 gives 2, 1.5 and 1.25,
// hence 1.5, where dividing the medians would give 20/16 = 1.25.
int report_paired(std::string_view name, const std::vector<double>& measured,
                  const std::vector<double>& baseline, std::string_view goal,
                  std::string_view detail) {
  std::vector<double> ratios;
  // Lists of different lengths cannot be paired; the ratios stay empty and the check below fails
  // the report.
  if (measured.size() == baseline.size()) {
    ratios.reserve(measured.size());
    // Stops at the first unusable baseline. The ratios are then fewer than the rounds, which fails
    // the whole report instead of silently dropping a pair.
    for (std::size_t i = 0; i < measured.size() && measured_something(baseline[i]); ++i) {
      ratios.push_back(measured[i] / baseline[i]);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  if (ratios.empty() || ratios.size() != measured.size() ||
      !measured_something(ratios[ratios.size() / 2])) {
    return fail(name, "the rounds measured no pair of positive times, so there is no ratio");
  }
  (void)std::fprintf(stderr, "%.*s: %zu pairs, ratios %.3f to %.3f, quartiles %.3f %.3f %.3f\n",
                     static_cast<int>(name.size()), name.data(), ratios.size(), ratios.front(),
                     ratios.back(), ratios[ratios.size() / 4], ratios[ratios.size() / 2],
                     ratios[ratios.size() * 3 / 4]);
  // The median is already a ratio, so a baseline of 1 passes it through unchanged.
  return report_ratio(name, ratios[ratios.size() / 2], 1, goal, detail);
}

int compare_rounds(std::string_view name, int rounds, const Sides& sides, std::string_view goal,
                   std::string_view detail) {
  const auto label = static_cast<int>(name.size());
  std::vector<double> measured;
  std::vector<double> baseline;
  for (int round = 0; round < rounds; ++round) {
    // The sides alternate within each round, so gradual changes in the machine's speed fall on
    // both.
    const auto one = sides.measured();
    const auto other = sides.baseline();
    if (!one || !other) {
      (void)std::fprintf(stderr, "%.*s: a round did not finish\n", label, name.data());
      return 1;
    }
    measured.push_back(*one);
    baseline.push_back(*other);
  }
  (void)std::fprintf(stderr, "%.*s: %.*s %.4f ms, %.*s %.4f ms %.*s (medians)\n", label,
                     name.data(), static_cast<int>(sides.measured_name.size()),
                     sides.measured_name.data(), median(measured),
                     static_cast<int>(sides.baseline_name.size()), sides.baseline_name.data(),
                     median(baseline), static_cast<int>(sides.per.size()), sides.per.data());
  std::string line_detail(detail);
  // Asked for only after the last round, so the detail can sum up the whole run.
  if (sides.detail) {
    const std::string more = sides.detail();
    if (!line_detail.empty() && !more.empty()) line_detail += ' ';
    line_detail += more;
  }
  // This is the ratio of the two medians, not the median of per-round ratios that the paired
  // report gives.
  return report_ratio(name, median(measured), median(baseline), goal, line_detail);
}

}  // namespace bench
