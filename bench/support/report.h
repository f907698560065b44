#pragma once
// One line per benchmark, the format `./dev bench` collects:
//   <name> ratio=<measured/baseline> goal=<goal> [<detail>]
// The baseline is always measured in the same run: these machines are noisy.
// Every goal is an upper bound on the ratio; `./dev bench` judges it.
//
// Quick mode (TAV_BENCH_QUICK=1, how `./dev test` runs every benchmark) does
// a few iterations only: it proves the benchmark starts, measures both sides
// and prints its line. Its figure means nothing and nothing asserts it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

[[nodiscard]] bool quick_mode();

// The middle value (the upper one of an even count); 0 for none, which
// report_ratio then refuses.
[[nodiscard]] double median(std::vector<double> values);

// `full` in a measuring run, a few (at most `full`) in quick mode.
[[nodiscard]] int iterations(int full);

// Prints the line and answers the process status: 0, or 1 with a message
// when a side measured nothing (zero, negative or not a number), which is an
// error of the benchmark rather than a ratio. `detail` (such as "fs=ext4")
// says under what the figure was measured. Not [[nodiscard]]: a benchmark
// that ignores the status still prints no line, and `./dev bench` fails it.
int report_ratio(std::string_view name, double measured, double baseline, std::string_view goal,
                 std::string_view detail = {});

// Prints "<name>: <line>" on stderr and answers 1, the status of a run that
// failed.
int fail(std::string_view name, std::string_view line);

// One timing of a side in milliseconds; nothing when it did not finish.
using Timing = std::function<std::optional<double>()>;

// The two sides of a comparison, their names as the medians' line prints
// them, and what one figure measures ("per call").
struct Sides {
  std::string_view measured_name;
  Timing measured;
  std::string_view baseline_name;
  Timing baseline;
  std::string_view per;
  // Where the time went, asked for after the rounds and added to the line.
  std::function<std::string()> detail = {};
};

// Prints the line of a paired comparison: the ratio is the median of the
// per-round ratios measured[i] / baseline[i] (their spread goes to stderr).
// Each pair was timed side by side, under the same load, so a machine that
// slows down or speeds up between rounds moves both of a pair and not the
// figure. Fails when the counts differ or a baseline or the median ratio is
// not positive.
int report_paired(std::string_view name, const std::vector<double>& measured,
                  const std::vector<double>& baseline, std::string_view goal,
                  std::string_view detail = {});

// Times the sides one after the other for `rounds` rounds, prints their
// medians, then the line of report_ratio (with `detail`, then what
// `sides.detail` answers), whose status it answers; 1 with a message when a
// round did not finish.
int compare_rounds(std::string_view name, int rounds, const Sides& sides, std::string_view goal,
                   std::string_view detail = {});

}  // namespace bench
