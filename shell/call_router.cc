/*
 * Takes one command call from permission check to handler: route asks the authority, packs the
 * call with its arguments still as text, has decode_arguments parse small ones, then runs the
 * handler. The first step that fails rejects the reply and ends the call.
 */
#include "shell/call_router.h"

#include <utility>

#include "base/json/strict_json.h"
#include "shell/refusals.h"

namespace shell {
void CallRouter::set_authority(std::shared_ptr<const PermissionAuthority> authority) {
  authority_ = std::move(authority);
}

void CallRouter::set_handler(CommandHandler handler) { handler_ = std::move(handler); }

bool CommandCall::decode_arguments() {
  if (arguments_decoded()) return true;
  base::Result<base::json::Value> decoded = base::json::parse_strict(args_text);
  if (!decoded) {
    reply.reject(refusal::invalid_arguments(command, decoded.error()));
    return false;
  }
  if (!decoded->is_object()) {
    reply.reject(refusal::invalid_arguments(command, "not a JSON object"));
    return false;
  }
  args = std::move(*decoded);
  // Empty text is the mark of decoded arguments, so it is cleared only after `args` is set.
  args_text.clear();
  args_text.shrink_to_fit();
  return true;
}

void CallRouter::route(Caller caller, std::string command, std::string_view args_json, Reply reply) const {
  // The query holds views into `command` and `caller`, so it must be used before both are moved
  // into the call below.
  const PermissionQuery query{command, caller.window_label, caller.webview_label, caller.address};
  // Fail closed: without an authority nothing is allowed.
  if (!authority_ || !authority_->allows(query)) {
    reply.reject(refusal::not_allowed(command));
    return;
  }
  CommandCall call{std::move(command), base::json::Value(), std::move(caller), std::move(reply),
                   std::string(args_json)};
  // Large arguments are left to the command, which decodes them off the main thread.
  if (args_json.size() <= kMainThreadArgumentsLimit && !call.decode_arguments()) return;
  if (!handler_ || !handler_(call)) {
    call.reply.reject(refusal::unknown_command(call.command));
  }
}

}  // namespace shell
