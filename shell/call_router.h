#pragma once
// The one road of a command call inside the shell, shared by the GTK shell
// and the in-memory one: the permission authority first, then the arguments
// decoded, then the command handler; the shell's own refusals on the way.

#include <memory>
#include <string>
#include <string_view>

#include "shell/commands.h"

namespace shell {

class CallRouter {
 public:
  void set_authority(std::shared_ptr<const PermissionAuthority> authority);
  void set_handler(CommandHandler handler);

  // `args_json` is the argument object as the page sent it, JSON text.
  void route(Caller caller, std::string command, std::string_view args_json, Reply reply) const;

 private:
  std::shared_ptr<const PermissionAuthority> authority_;
  CommandHandler handler_;
};

}  // namespace shell
