#pragma once
// The window gate: the commands the command table grants to `pos` belong to
// the `pos` window alone. It runs before anything of a call is decoded, so a
// POS command from any other window fails with "wrong-window" even with its
// arguments missing.

#include <string_view>
#include <vector>

namespace app {

inline constexpr std::string_view kWrongWindow = "wrong-window";

// The commands of the `pos` grant, in name order.
[[nodiscard]] std::vector<std::string_view> pos_only_commands();

// False exactly when `command` is POS-only and `label` is not exactly "pos".
[[nodiscard]] bool command_allowed_for_window(std::string_view command, std::string_view label);

}  // namespace app
