// wpt-url: reads a JSON array in the format of urltestdata.json on standard
// input and writes, in the same order, what the URL API gives for each case.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "tools/wpt-url/wpt_cases.h"

namespace {

std::string read_all(std::FILE* in) {
  std::string text;
  char chunk[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
  return text;
}

int run() {
  const std::string text = read_all(stdin);
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "wpt-url: cannot read standard input\n");
    return 1;
  }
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

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wpt-url: %s\n", e.what());
    return 1;
  }
}
