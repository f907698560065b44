#include "src/lib/gate/window_gate.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace app {
namespace {

TEST(WindowGate, PosCommandsOnlyFromPos) {
  const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
      {"store_save", "pos", true},
      {"store_save", "connection", false},
      {"store_save", "workspace", false},
      {"store_save", "POS", false},
      {"store_save", "pos ", false},
      {"store_save", "pos2", false},
      {"store_save", "", false},
      {"cache_offline_context", "document-1", false},
      {"platform_name", "printer-settings", false},
      {"open_pos", "connection", true},
      {"open_pos", "workspace", true},
      {"connect", "pos", true},
      {"thermal_request", "workspace", true},
      {"no_such_command", "workspace", true},
      {"Store_save", "connection", true},
  };
  for (const auto& [command, label, allowed] : cases) {
    EXPECT_EQ(command_allowed_for_window(command, label), allowed) << command << " from " << label;
  }
}

TEST(WindowGate, FifteenDistinctCommands) {
  const auto commands = pos_only_commands();
  EXPECT_EQ(std::set<std::string_view>(commands.begin(), commands.end()).size(), 15U);
}

}  // namespace
}  // namespace app
