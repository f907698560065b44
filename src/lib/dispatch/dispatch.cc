#include "src/lib/dispatch/dispatch.h"

#include <array>
#include <string>
#include <utility>

#include "config/app/app_config.h"
#include "pos/native/printing/commands.h"
#include "shell/refusals.h"
#include "src/lib/dispatch/arguments.h"
#include "src/lib/gate/window_gate.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/states/launch.h"
#include "src/pos/state.h"

namespace app {
namespace {

using base::runtime::Task;
using shell::CommandCall;

constexpr std::string_view kLauncherLabel = "connection";
constexpr std::string_view kPosLabel = "pos";

// The calling window, as the shell knows it now; a refusal when the caller is
// no window with a web view (it may have closed since it sent the call).
shell::Window* calling_window(CommandContext& context, CommandCall& call) {
  shell::Window* window = context.app.window(call.caller.window_label);
  if (!window) {
    call.reply.reject(shell::refusal::invalid_argument(call.command, "window",
                                                       "the caller is not a window with a web view"));
  }
  return window;
}

void settle(CommandCall& call, const pos::printing::CommandResult& result) {
  if (result) {
    call.reply.resolve(*result);
  } else {
    call.reply.reject(result.error());
  }
}

// ---- inline commands ----

void show_launcher(CommandContext& context, CommandCall& call) {
  shell::Window* window = calling_window(context, call);
  if (!window) return;
  if (window->label() != kLauncherLabel) return call.reply.reject(std::string(kWrongWindow));
  window->show();
  window->unminimize();
  window->focus();
  call.reply.resolve(nullptr);
}

void cancel_connect(CommandContext& context, CommandCall& call) {
  shell::Window* window = calling_window(context, call);
  if (!window) return;
  if (window->label() != kLauncherLabel) return call.reply.reject(std::string(kWrongWindow));
  // A connect attempt still checking the site sees the new number and gives up.
  if (Launch* launch = context.app.state<Launch>()) launch->generation.fetch_add(1);
  call.reply.resolve(nullptr);
}

void platform_name(CommandContext&, CommandCall& call) {
  call.reply.resolve(std::string(config::kPlatformName));
}

void pos_pending(CommandContext& context, CommandCall& call) {
  shell::Window* window = calling_window(context, call);
  if (!window) return;
  auto count = Arguments(call.command, call.args).u32("count");
  if (!count) return call.reply.reject(std::move(count).error());
  if (window->label() != kPosLabel) return call.reply.reject(std::string(kWrongWindow));
  const std::uint32_t stored = pos::capped_pending(*count);
  if (pos::State* state = context.app.state<pos::State>()) {
    const std::uint32_t before = state->pending.exchange(stored);
    if (before != stored) {
      if (prefs::Store* store = context.app.state<prefs::Store>()) store->save_pos_pending(stored);
    }
  }
  call.reply.resolve(nullptr);
}

// ---- task commands ----

Task<void> printer_send(CommandContext context, CommandCall call) {
  const Arguments args(call.command, call.args);
  auto host = args.text("host");
  if (!host) co_return call.reply.reject(std::move(host).error());
  auto port = args.u16("port");
  if (!port) co_return call.reply.reject(std::move(port).error());
  auto payload = args.text("payload");
  if (!payload) co_return call.reply.reject(std::move(payload).error());
  settle(call, co_await pos::printing::printer_send(context.runtime, std::move(*host), *port,
                                                    std::move(*payload)));
}

Task<void> printer_test(CommandContext context, CommandCall call) {
  const Arguments args(call.command, call.args);
  auto host = args.text("host");
  if (!host) co_return call.reply.reject(std::move(host).error());
  auto port = args.u16("port");
  if (!port) co_return call.reply.reject(std::move(port).error());
  settle(call, co_await pos::printing::printer_test(context.runtime, std::move(*host), *port));
}

Task<void> system_print(CommandContext context, CommandCall call) {
  const Arguments args(call.command, call.args);
  auto printer = args.text("printer");
  if (!printer) co_return call.reply.reject(std::move(printer).error());
  auto payload = args.text("payload");
  if (!payload) co_return call.reply.reject(std::move(payload).error());
  settle(call, co_await pos::printing::system_print(context.runtime, std::move(*printer),
                                                    std::move(*payload)));
}

Task<void> system_printers(CommandContext context, CommandCall call) {
  settle(call, co_await pos::printing::system_printers(context.runtime));
}

// Every command this build has. The session commands (session_pair,
// session_login, session_unlock, session_logout, api_request,
// offline_context, cache_offline_context), the store and POS window commands
// (store_load, store_save, open_pos), the connection (connect,
// saved_connection), the language switch (set_language), the printer
// approvals (printer_preferences, thermal_request) and desktop_attention join
// this table when their subsystems land: a name missing here is answered as
// unknown by the shell.
constexpr std::array kCommands = {
    CommandEntry{"cancel_connect", &cancel_connect, nullptr},
    CommandEntry{"show_launcher", &show_launcher, nullptr},
    CommandEntry{"platform_name", &platform_name, nullptr},
    CommandEntry{"pos_pending", &pos_pending, nullptr},
    CommandEntry{"printer_send", nullptr, &printer_send},
    CommandEntry{"printer_test", nullptr, &printer_test},
    CommandEntry{"system_print", nullptr, &system_print},
    CommandEntry{"system_printers", nullptr, &system_printers},
};

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

bool dispatch_command(CommandContext& context, CommandCall& call) {
  // Before anything is decoded: a POS command from another window goes no further.
  if (!command_allowed_for_window(call.command, call.caller.window_label)) {
    call.reply.reject(std::string(kWrongWindow));
    return true;
  }
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  if (entry->run_inline) {
    entry->run_inline(context, call);
    return true;
  }
  TaskCommand task = entry->run_task;
  context.runtime.spawn(
      [task, context, moved = std::move(call)]() mutable -> Task<void> {
        return task(context, std::move(moved));
      });
  return true;
}

}  // namespace app
