/*
 * Answers both gate questions from the command table, so the gate follows its grants.
 */
#include "src/lib/gate/window_gate.h"

#include "config/commands/commands.h"

namespace app {

std::vector<std::string_view> pos_only_commands() {
  return config::commands_granted_to(config::GrantedTo::pos);
}

bool command_allowed_for_window(std::string_view command, std::string_view label) {
  const config::CommandSpec* spec = config::find_command_spec(command);
  // A name without a row counts as not POS-only and passes.
  const bool pos_only = spec && spec->granted_to == config::GrantedTo::pos;
  return !pos_only || label == "pos";
}

}  // namespace app
