// The single pass and the SAX reader give one verdict on every text, at two
// nesting limits: the pass accepts nothing the reader refuses and refuses
// nothing it accepts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/json/strict_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::size_t depth : {std::size_t{16}, std::size_t{2}}) {
    const bool scanned = base::json::detail::scan_strict(text, depth);
    const auto read = base::json::detail::parse_with_sax(text, depth);
    if (scanned != static_cast<bool>(read)) {
      std::abort();
    }
    // The value built on the pass's road is the reader's value.
    if (read && base::json::detail::build_scanned(text) != *read) {
      std::abort();
    }
  }
  return 0;
}
