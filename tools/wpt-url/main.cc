// wpt-url: reads a JSON array in the format of urltestdata.json on standard
// input and writes, in the same order, what the URL API gives for each case.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "tools/wpt-url/wpt_cases.h"

int main() {
  std::ios::sync_with_stdio(false);
  const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto cases = tools::wpt_url::read_cases(text);
  if (!cases) {
    std::fprintf(stderr, "wpt-url: %s\n", cases.error().c_str());
    return 1;
  }
  tools::wpt_url::Json results = tools::wpt_url::Json::array();
  for (const auto& c : *cases) results.push_back(tools::wpt_url::evaluate(c));
  std::cout << results.dump(1, ' ', false, tools::wpt_url::Json::error_handler_t::replace) << '\n';
  return std::cout.good() ? 0 : 1;
}
