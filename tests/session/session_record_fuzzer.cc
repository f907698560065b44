// Whatever the session reader accepts, the writer writes, and the written text
// reads back as the same session and writes out identically.
#include <cstdlib>
#include <span>

#include "pos/native/session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto session = pos::session::parse_session(std::span(data, size));
  if (!session) {
    return 0;
  }
  auto text = pos::session::serialize_session(*session);
  if (!text) {
    std::abort();
  }
  auto again = pos::session::parse_session(text->span());
  if (!again) {
    std::abort();
  }
  auto text_again = pos::session::serialize_session(*again);
  if (!text_again || !(*text_again == *text)) {
    std::abort();
  }
  return 0;
}
