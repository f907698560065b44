// Checks a file of printer bytes against the raster grammar of one paper width,
// for tests that received a job on a printer peer:
//
//   escpos_check FILE WIDTH     (WIDTH "58mm" or "80mm")
//
// Exit status 0 when the bytes pass (printing "ok N bytes"), 1 with the reason
// when they do not, 2 for a wrong call or an unreadable file.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "src/thermal/payload.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: escpos_check FILE WIDTH\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "escpos_check: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto checked = thermal::escpos_payload_validator(bytes, argv[2], false);
  if (!checked) {
    std::fprintf(stderr, "escpos_check: %s\n", checked.error().c_str());
    return 1;
  }
  std::printf("ok %zu bytes\n", bytes.size());
  return 0;
}
