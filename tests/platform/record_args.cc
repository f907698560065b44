// Stands in for the applications that the desktop would start: records the arguments it
// was started with in $PLATFORM_TEST_RECORD_DIR/<pid>.args, NUL-separated, and exits.
// The file appears whole (written aside, then renamed).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("PLATFORM_TEST_RECORD_DIR");
  if (dir == nullptr) return 2;
  const std::string base = std::string(dir) + "/" + std::to_string(getpid());
  {
    std::ofstream out(base + ".tmp", std::ios::binary);
    for (int i = 1; i < argc; ++i) {
      out << argv[i];  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
      out.put('\0');
    }
    if (!out) return 3;
  }
  return std::rename((base + ".tmp").c_str(), (base + ".args").c_str()) == 0 ? 0 : 4;
}
