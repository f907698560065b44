#include "shell/call_router.h"

#include <utility>

#include "base/json/strict_json.h"
#include "shell/refusals.h"

namespace shell {
void CallRouter::set_authority(std::shared_ptr<const PermissionAuthority> authority) {
  authority_ = std::move(authority);
}

void CallRouter::set_handler(CommandHandler handler) { handler_ = std::move(handler); }

void CallRouter::route(Caller caller, std::string command, std::string_view args_json, Reply reply) const {
  const PermissionQuery query{command, caller.window_label, caller.webview_label, caller.address};
  // Fail closed: without an authority nothing is allowed.
  if (!authority_ || !authority_->allows(query)) {
    reply.reject(refusal::not_allowed(command));
    return;
  }
  base::Result<base::json::Value> args = base::json::parse_strict(args_json);
  if (!args) {
    reply.reject(refusal::invalid_arguments(command, args.error()));
    return;
  }
  if (!args->is_object()) {
    reply.reject(refusal::invalid_arguments(command, "not a JSON object"));
    return;
  }
  CommandCall call{std::move(command), std::move(*args), std::move(caller), std::move(reply)};
  if (!handler_ || !handler_(call)) {
    call.reply.reject(refusal::unknown_command(call.command));
  }
}

}  // namespace shell
