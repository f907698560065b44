#include "src/lib/gate/window_gate.h"

#include <algorithm>
#include <array>

namespace app {
namespace {

constexpr std::array<std::string_view, 15> kPosOnly = {
    "store_save",      "store_load",    "api_request",   "pos_pending",     "session_pair",
    "printer_test",    "printer_send",  "system_print",  "platform_name",   "session_login",
    "session_unlock",  "session_logout", "offline_context", "system_printers",
    "cache_offline_context",
};

}  // namespace

std::span<const std::string_view> pos_only_commands() { return kPosOnly; }

bool command_allowed_for_window(std::string_view command, std::string_view label) {
  const bool pos_only = std::find(kPosOnly.begin(), kPosOnly.end(), command) != kPosOnly.end();
  return !pos_only || label == "pos";
}

}  // namespace app
