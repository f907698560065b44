#pragma once
// Every command a page may call, in one table: its name, how the dispatcher
// runs it and the grant that holds it. The permission manifest, the static
// capabilities, the window gate and the dispatcher's handlers all follow this
// table, so a command is added by one row here and its handler, bound by the
// same name in the dispatcher.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace config {

enum class Runs {
  inline_call,  // to completion on the thread that delivered the call
  blocking,     // to completion on the runtime's blocking pool
  network,      // to completion on the runtime's network pool: it waits on a server
  task,         // as a task of the runtime
};

// The grant that holds a command, and with it the windows whose pages may call it.
enum class GrantedTo {
  connection,        // the launcher `connection`, on the application's own pages
  printer_settings,  // `printer-settings`, on the application's own pages
  pos,               // `pos`, on the application's own pages; the window gate keeps these for `pos` alone
  business,          // `workspace` and `document-*`, on pages of a connected business (added at run time)
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  GrantedTo granted_to;
};

// In name order.
inline constexpr auto kCommandSpecs = std::to_array<CommandSpec>({
    // One exchange on the network pool; a renewal or /me goes on as a task.
    {"api_request", Runs::network, GrantedTo::pos},
    {"cache_offline_context", Runs::task, GrantedTo::pos},
    {"cancel_connect", Runs::inline_call, GrantedTo::connection},
    {"connect", Runs::task, GrantedTo::connection},
    {"desktop_attention", Runs::task, GrantedTo::business},
    {"offline_context", Runs::task, GrantedTo::pos},
    {"open_pos", Runs::task, GrantedTo::connection},
    {"platform_name", Runs::inline_call, GrantedTo::pos},
    {"pos_pending", Runs::inline_call, GrantedTo::pos},
    {"printer_preferences", Runs::task, GrantedTo::printer_settings},
    {"printer_send", Runs::task, GrantedTo::pos},
    {"printer_test", Runs::task, GrantedTo::pos},
    // Reads connection.json, so it leaves the calling (main) thread.
    {"saved_connection", Runs::blocking, GrantedTo::connection},
    {"session_login", Runs::task, GrantedTo::pos},
    {"session_logout", Runs::task, GrantedTo::pos},
    {"session_pair", Runs::task, GrantedTo::pos},
    {"session_unlock", Runs::task, GrantedTo::pos},
    {"set_language", Runs::inline_call, GrantedTo::connection},
    {"show_launcher", Runs::inline_call, GrantedTo::connection},
    {"store_keys", Runs::blocking, GrantedTo::pos},
    {"store_load", Runs::blocking, GrantedTo::pos},
    {"store_save", Runs::blocking, GrantedTo::pos},
    {"store_scopes", Runs::blocking, GrantedTo::pos},
    {"system_print", Runs::task, GrantedTo::pos},
    {"system_printers", Runs::task, GrantedTo::pos},
    {"thermal_request", Runs::task, GrantedTo::business},
});

[[nodiscard]] constexpr std::span<const CommandSpec> command_specs() { return kCommandSpecs; }

// The row of `name`, compared byte for byte; null for a name no command bears.
[[nodiscard]] constexpr const CommandSpec* find_command_spec(std::string_view name) {
  const auto* it = std::find_if(kCommandSpecs.begin(), kCommandSpecs.end(),
                                [name](const CommandSpec& spec) { return spec.name == name; });
  return it == kCommandSpecs.end() ? nullptr : it;
}

// The names held by one grant, in name order.
[[nodiscard]] inline std::vector<std::string_view> commands_granted_to(GrantedTo grant) {
  std::vector<std::string_view> names;
  for (const CommandSpec& spec : kCommandSpecs) {
    if (spec.granted_to == grant) names.push_back(spec.name);
  }
  return names;
}

}  // namespace config
