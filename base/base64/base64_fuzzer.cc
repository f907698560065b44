// Strict decoding accepts exactly the texts that encoding produces.
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/base64/base64.h"

// Tests both directions on one input: text that decodes must encode back to itself and match the
// predicted size, and the raw bytes must survive encoding and secure decoding. Aborting reports
// the failure to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = base::base64_decode_strict(text)) {
    if (base::base64_encode(*decoded) != text || base::base64_decoded_size(text) != decoded->size()) {
      std::abort();
    }
  }
  const auto encoded = base::base64_encode(std::span(data, size));
  const auto back = base::base64_decode_strict_secure(encoded);
  if (!back || back->view() != text) {
    std::abort();
  }
  return 0;
}
