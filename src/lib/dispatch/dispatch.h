#pragma once
// The one handler of page commands. Every call the permission tables let
// through arrives here: the window gate first, then the command by its name,
// run at once on the calling thread (the short ones), on the blocking pool
// (one piece of blocking work and its answer), on the network pool (one
// server exchange and its answer) or as a task of the runtime, each settled
// through the call's own reply.

#include <span>
#include <string_view>

#include "base/runtime/runtime.h"
#include "shell/application.h"

namespace app {

// What a command receives besides its call.
struct CommandContext {
  shell::Application& app;
  base::runtime::Runtime& runtime;
};

// Runs on the calling thread, decodes what it needs and settles the call.
using InlineCommand = void (*)(CommandContext& context, shell::CommandCall& call);
// Runs to completion on a thread of the blocking pool, its arguments decoded
// there; the reply takes the answer back to the main thread. No runtime
// worker stands between the call and its work, so the call costs two thread
// hops (there and back) rather than four.
using BlockingCommand = void (*)(CommandContext& context, shell::CommandCall& call);
// Runs on a runtime worker with the whole call moved into the task.
using TaskCommand = base::runtime::Task<void> (*)(CommandContext context, shell::CommandCall call);

struct CommandEntry {
  std::string_view name;
  InlineCommand run_inline = nullptr;  // exactly one of the four is set
  BlockingCommand run_blocking = nullptr;
  TaskCommand run_task = nullptr;
  // As run_blocking, on the network pool: a slow server holds these threads,
  // never the ones that disk and printer work need.
  BlockingCommand run_network = nullptr;
};

// The handler bound to each command name; every name is a row of the command
// table (config/commands) and runs as that row says.
[[nodiscard]] std::span<const CommandEntry> command_table();

// True when the call was handled (settled, or moved into a task that will
// settle it); false leaves it untouched for the shell's unknown-command answer.
bool dispatch_command(CommandContext& context, shell::CommandCall& call);

}  // namespace app
