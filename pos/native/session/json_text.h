#pragma once
// Writing JSON texts into wiping buffers, for records that carry secrets (the
// saved session, the token request bodies). Internal to the session library.

#include <string_view>

#include "base/secure/secure_buffer.h"

namespace pos::session::detail {

// Appends `text` as a JSON string: everything below U+0020 escaped, other
// characters as they are. False (and `out` partly written) when `text` is not
// UTF-8.
[[nodiscard]] bool append_json_string(base::SecureBuffer& out, std::string_view text);

}  // namespace pos::session::detail
