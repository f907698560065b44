// Whatever the strict reader accepts, the library's own reader accepts with
// the same value, and the compact text of that value reads back the same.
// The checker answers exactly as the reader does, refusals word for word.
#include <cstdlib>
#include <string_view>

#include "base/json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = base::json::parse_strict(text, {.max_depth = 16});
  const auto checked = base::json::check_strict(text, {.max_depth = 16});
  if (static_cast<bool>(checked) != static_cast<bool>(strict) ||
      (!strict && checked.error() != strict.error())) {
    std::abort();
  }
  if (!strict) {
    return 0;
  }
  const auto lenient = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (lenient.is_discarded() || lenient != *strict) {
    std::abort();
  }
  const auto again = base::json::parse_strict(strict->dump(), {.max_depth = 16});
  if (!again || *again != *strict) {
    std::abort();
  }
  return 0;
}
