#include "bench/support/report.h"

#include <cstdio>

namespace bench {

void report_ratio(std::string_view name, double measured, double baseline, std::string_view goal) {
  const double ratio = baseline > 0 ? measured / baseline : 0.0;
  std::printf("%.*s ratio=%.3f goal=%.*s\n", static_cast<int>(name.size()), name.data(), ratio,
              static_cast<int>(goal.size()), goal.data());
  std::fflush(stdout);
}

}  // namespace bench
