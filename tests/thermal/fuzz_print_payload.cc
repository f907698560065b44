// Any text: the payload decoder either refuses it or gives bytes whose
// canonical encoding is exactly the text (strict Base64 has one spelling).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64/base64.h"
#include "src/thermal/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = thermal::decode_print_payload(text);
  if (decoded) {
    if (decoded->empty() || decoded->size() > thermal::kMaxPayloadBytes) std::abort();
    if (base::base64_encode(*decoded) != text) std::abort();
  }
  return 0;
}
