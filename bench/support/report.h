#pragma once
// One line per benchmark, the format `./dev bench` collects:
//   <name> ratio=<measured/baseline> goal=<goal>
// The baseline is always measured in the same run: these machines are noisy.

#include <string_view>

namespace bench {

void report_ratio(std::string_view name, double measured, double baseline, std::string_view goal);

}  // namespace bench
