/*
 * Takes a window's call by name to its handler and runs it where its kind belongs: at once on the
 * calling thread, on the blocking or network pool, or as a runtime task. dispatch_command checks
 * the window, looks the name up in kCommands and hands the call over. The handler reads its
 * arguments, stops at the first refusal, calls the feature's own code and settles the reply.
 * Stores, session and counters are looked up in the application by type, and a handler that finds
 * one missing has to cope. Once a call has been moved into a job or task, the dispatcher must not
 * touch it again.
 */
#include "src/lib/dispatch/dispatch.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "config/app/app_config.h"
#include "base/secure/secure_buffer.h"
#include "pos/native/printing/commands.h"
#include "pos/native/session/session_commands.h"
#include "pos/native/store/store.h"
#include "platform/folders/folders.h"
#include "shell/refusals.h"
#include "src/attention/attention.h"
#include "src/lib/connection/connection.h"
#include "src/lib/dispatch/arguments.h"
#include "src/lib/dispatch/session_services.h"
#include "src/lib/gate/window_gate.h"
#include "src/lib/menu/menu.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/states/launch.h"
#include "src/pos/state.h"
#include "src/pos/window/pos_window.h"
#include "src/print_request/print_request.h"
#include "src/printer_approvals/printer_preferences.h"

namespace app {
namespace {

using base::runtime::Task;
using shell::CommandCall;

// Compared with the caller's label as exact text, so windows must be created under these very
// labels to pass the checks below.
constexpr std::string_view kLauncherLabel = "connection";
constexpr std::string_view kPosLabel = "pos";

// The calling window, as the shell knows it now; a refusal when the caller is
// no window with a web view (it may have closed since it sent the call).
shell::Window* calling_window(CommandContext& context, CommandCall& call) {
  shell::Window* window = context.app.window(call.caller.window_label);
  if (!window) {
    // The reply is settled here, so a handler that gets null back must return without answering
    // again.
    call.reply.reject(shell::refusal::invalid_argument(call.command, "window",
                                                       "the caller is not a window with a web view"));
  }
  return window;
}

// Ends a call with the outcome of its work: the value resolves the reply, and the error text
// rejects it unchanged. Printing, store and connect results come through here.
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
  // Focus comes last, once the window is visible and restored.
  window->show();
  window->unminimize();
  window->focus();
  call.reply.resolve(nullptr);
}

// Answers null whether or not an attempt was running, and does not wait for one to stop.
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

// The page reports its count on every sale: the count is in memory at once
// and the preferences file follows on the blocking pool, so a slow or failing
// disk never holds the windows. One write runs at a time and each pass takes
// the latest count, so a burst of sales leaves the last count on disk.
void save_pending_count_later(CommandContext& context, pos::State& state) {
  prefs::Store* store = context.app.state<prefs::Store>();
  // Without a preferences store the count lives in memory only. When begin_pending_save says no,
  // no second job is posted: the one already under way asks pending_save_again before it ends and
  // so picks up the newer count.
  if (!store || !state.begin_pending_save()) return;
  // The job holds a bare pointer and a reference, so the store and the state must both outlive
  // whatever is still queued on the pool.
  context.runtime.blocking_executor().post([store, &state] {
    do {
      // The count is read inside the update, not when the job was posted. If it goes from 3 to 4
      // to 5 while the first write is slow, the next pass writes 5 and 4 need never reach the
      // disk.
      store->update([&state](prefs::Prefs& record) { record.pos_pending = state.pending.load(); });
    } while (state.pending_save_again());
  });
}

void pos_pending(CommandContext& context, CommandCall& call) {
  shell::Window* window = calling_window(context, call);
  if (!window) return;
  auto count = Arguments(call.command, call.args).u32("count");
  if (!count) return call.reply.reject(std::move(count).error());
  if (window->label() != kPosLabel) return call.reply.reject(std::string(kWrongWindow));
  const std::uint32_t stored = pos::capped_pending(*count);
  if (pos::State* state = context.app.state<pos::State>()) {
    // exchange stores the new count and gives back the old one in a single step. With 4 in memory,
    // a report of 4 returns 4 and costs no write; a report of 5 returns 4 and starts a save. Both
    // sides are capped values, so the comparison matches what would be written.
    if (state->pending.exchange(stored) != stored) save_pending_count_later(context, *state);
  }
  call.reply.resolve(nullptr);
}

// The language the menus and native texts follow; the launcher alone may switch it.
void set_language_command(CommandContext& context, CommandCall& call) {
  shell::Window* window = calling_window(context, call);
  if (!window) return;
  auto language = Arguments(call.command, call.args).text("language");
  if (!language) return call.reply.reject(std::move(language).error());
  // No label is compared in this handler; the caller's label goes along for app::set_language to
  // judge.
  auto answer = app::set_language(context.app, window->label(), *language);
  if (!answer) return call.reply.reject(std::move(answer).error());
  call.reply.resolve(std::move(*answer));
}

// ---- task commands ----

Task<void> connect(CommandContext context, CommandCall call) {
  // Task handlers take the context and the call by value. Both then live in the coroutine's frame
  // and stay valid across co_await, long after the dispatcher has returned; references would
  // dangle at the first suspension.
  auto address = Arguments(call.command, call.args).text("address");
  if (!address) co_return call.reply.reject(std::move(address).error());
  settle(call, co_await app::connect(context.app, context.runtime, call.caller.window_label,
                                     std::move(*address)));
}

// The launcher's way into the POS; checked here too, whatever the tables grant.
Task<void> open_pos(CommandContext context, CommandCall call) {
  // Uses the label carried by the call instead of looking the window up, so the check needs no
  // live window and comes before anything is opened.
  if (call.caller.window_label != kLauncherLabel) co_return call.reply.reject(std::string(kWrongWindow));
  auto opened = co_await pos::open_pos_window(context.app, context.runtime);
  if (!opened) co_return call.reply.reject(std::move(opened).error());
  call.reply.resolve(nullptr);
}


// The reader refers to call.args inside this frame, so call must stay put while arguments are
// being read. They are read in a fixed order, and only the first bad one is reported: with a
// missing host and a port of 70000, the page hears about the host.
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

// Takes the same host and port as printer_send but no payload from the page. Port 0 passes the
// range check here, so any further judgement of it belongs to the printing code.
Task<void> printer_test(CommandContext context, CommandCall call) {
  const Arguments args(call.command, call.args);
  auto host = args.text("host");
  if (!host) co_return call.reply.reject(std::move(host).error());
  auto port = args.u16("port");
  if (!port) co_return call.reply.reject(std::move(port).error());
  settle(call, co_await pos::printing::printer_test(context.runtime, std::move(*host), *port));
}

// The printer is named by a text in place of host and port; the payload is moved on, not copied
// again.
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

// ---- the POS store ----

base::Result<std::filesystem::path> pos_data_directory() {
  // Passed to the store functions as a callback instead of a ready path, so a failed folder lookup
  // comes to them as an error and needs no handling in each handler.
  return platform::folders::data_dir(config::kIdentifier);
}

// A null return means the reply has already been rejected with the store's own code, and the
// handler only has to return.
store::StoreState* store_state(CommandContext& context, CommandCall& call) {
  auto* state = context.app.state<store::StoreState>();
  if (!state) call.reply.reject(std::string(store::kUnavailable));
  return state;
}

// Runs on the blocking pool, so it may wait for the disk without holding up a window. Arguments
// are checked before the store is looked up, so a malformed call gets its refusal text even when
// there is no store.
void store_load(CommandContext& context, CommandCall& call) {
  const Arguments args(call.command, call.args);
  auto scope = args.text("scope");
  if (!scope) return call.reply.reject(std::move(scope).error());
  auto key = args.text("key");
  if (!key) return call.reply.reject(std::move(key).error());
  store::StoreState* state = store_state(context, call);
  if (!state) return;
  settle(call, store::load_pos_record(*state, &pos_data_directory, *scope, *key));
}

void store_save(CommandContext& context, CommandCall& call) {
  const Arguments args(call.command, call.args);
  auto scope = args.text("scope");
  if (!scope) return call.reply.reject(std::move(scope).error());
  auto key = args.text("key");
  if (!key) return call.reply.reject(std::move(key).error());
  auto value = args.text_in_place("value");  // a record of up to megabytes
  if (!value) return call.reply.reject(std::move(value).error());
  store::StoreState* state = store_state(context, call);
  if (!state) return;
  // value is a view into call.args, not a copy. That holds because the save runs to its end within
  // this call, while the arguments are still alive; work that outlived this function would need
  // its own copy.
  settle(call, store::save_pos_record(*state, &pos_data_directory, *scope, *key, *value));
}

// Reads no arguments, so a missing store is the only refusal made here.
void store_scopes(CommandContext& context, CommandCall& call) {
  store::StoreState* state = store_state(context, call);
  if (!state) return;
  settle(call, store::list_pos_scopes(*state, &pos_data_directory));
}

void store_keys(CommandContext& context, CommandCall& call) {
  const Arguments args(call.command, call.args);
  auto scope = args.text("scope");
  if (!scope) return call.reply.reject(std::move(scope).error());
  store::StoreState* state = store_state(context, call);
  if (!state) return;
  settle(call, store::list_pos_keys(*state, &pos_data_directory, *scope));
}

// Reads connection.json: on the launcher's way to its first screen.
void saved_connection(CommandContext& context, CommandCall& call) {
  auto saved = app::saved_connection(context.app, call.caller.window_label);
  if (!saved) return call.reply.reject(std::move(saved).error());
  // The ordered form of resolve is used because the reply's keys have a promised order: address,
  // prefill, posPending.
  call.reply.resolve_ordered(*saved);
}

// ---- dashboard printing and the printer approvals page ----

template <class Reply>
void settle_reply(CommandCall& call, const Reply& result) {
  // Works for any result with a truth test, a value the reply can resolve and an error it can
  // reject with, so each feature may keep its own reply type.
  if (result) {
    call.reply.resolve(*result);
  } else {
    call.reply.reject(result.error());
  }
}

Task<void> thermal_request(CommandContext context, CommandCall call) {
  auto value = Arguments(call.command, call.args).value("request");
  if (!value) co_return call.reply.reject(std::move(value).error());
  // Two stages with two kinds of refusal: a missing request is caught above by Arguments, while a
  // malformed one is caught here and its error wrapped with the command and the key. An explicit
  // null passes the first stage, so the reader has to judge it.
  auto request = print_request::read_print_request(*value);
  if (!request) {
    co_return call.reply.reject(
        shell::refusal::invalid_argument(call.command, "request", request.error()));
  }
  settle_reply(call, co_await print_request::thermal_request(
                         context.app, context.runtime, call.caller, std::move(*request)));
}

Task<void> printer_preferences(CommandContext context, CommandCall call) {
  auto value = Arguments(call.command, call.args).value("request");
  if (!value) co_return call.reply.reject(std::move(value).error());
  auto request = printer_approvals::read_preferences(*value);
  if (!request) {
    co_return call.reply.reject(
        shell::refusal::invalid_argument(call.command, "request", request.error()));
  }
  // The caller goes along whole, so the work knows which window asked.
  settle_reply(call, co_await printer_approvals::printer_preferences(
                         context.app, context.runtime, call.caller, std::move(*request)));
}

// ---- desktop attention ----

Task<void> desktop_attention(CommandContext context, CommandCall call) {
  auto value = Arguments(call.command, call.args).value("request");
  if (!value) co_return call.reply.reject(std::move(value).error());
  // The JSON becomes a typed request before any task work starts, so a malformed one is refused
  // without reaching the application.
  auto request = attention::read_request(*value);
  if (!request) {
    co_return call.reply.reject(
        shell::refusal::invalid_argument(call.command, "request", request.error()));
  }
  settle_reply(call, co_await attention::desktop_attention(context.app, context.runtime,
                                                           call.caller, std::move(*request)));
}

// ---- POS session commands ----

// Overwrites secrets left in the call's arguments once they have been copied
// into wiping buffers.
void wipe_text_arguments(base::json::Value& args, std::initializer_list<std::string_view> keys) {
  // Call this only after the secrets have been read: a later read of the same key would find the
  // overwritten text. Keys that are absent or hold no string are skipped, which lets a handler
  // list an optional secret such as devicePassword without testing for it.
  if (!args.is_object()) return;
  for (const auto key : keys) {
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_string()) continue;
    auto& text = it->get_ref<std::string&>();
    // Works through a reference into the JSON tree; wiping a copy would leave the original bytes
    // where they were.
    base::secure_wipe(text.data(), text.size());
  }
}

// Borrowed pointers into the application's state. They are set both or neither, so testing app
// alone is enough for the handlers.
struct SessionParts {
  pos::session::SessionApp* app = nullptr;
  pos::session::SessionState* state = nullptr;
};

// Both exist from the setup step on; a call before it finds neither.
SessionParts session_parts(CommandContext& context, CommandCall& call) {
  auto* services = context.app.state<SessionServices>();
  auto* state = context.app.state<pos::session::SessionState>();
  if (!services || !state) {
    // The reply is settled here; the empty parts tell the handler to return without answering.
    call.reply.reject(shell::refusal::invalid_argument(call.command, "session",
                                                       "the session is not available yet"));
    return {};
  }
  return {&services->session_app(), state};
}

// One of two overloads, chosen by what the session code returns: this one takes a JSON value.
void settle_session(CommandCall& call, const base::Result<base::json::Value, std::string>& result) {
  if (result) {
    call.reply.resolve(*result);
  } else {
    call.reply.reject(result.error());
  }
}

// This overload takes a reply that is already JSON text and sends it as it is, with no parse and
// rebuild. The result comes by value so that the text can be moved out.
void settle_session(CommandCall& call,
                    base::Result<pos::session::JsonReply, std::string> result) {
  if (result) {
    call.reply.resolve_json(std::move(result->text));
  } else {
    call.reply.reject(std::move(result).error());
  }
}

Task<void> session_pair(CommandContext context, CommandCall call) {
  const Arguments args(call.command, call.args);
  auto base_address = args.text("base");
  if (!base_address) co_return call.reply.reject(std::move(base_address).error());
  auto code = args.secret("code");
  if (!code) co_return call.reply.reject(std::move(code).error());
  auto password = args.secret("password");
  if (!password) co_return call.reply.reject(std::move(password).error());
  // Required: taken as false, a forgotten flag would clear a remembered vault.
  auto remember = args.flag("remember");
  if (!remember) co_return call.reply.reject(std::move(remember).error());
  // Wiped before the session lookup and before the first co_await. A call refused for want of a
  // session leaves no plain text behind either, and none sits in this frame while the pairing
  // waits on its work.
  wipe_text_arguments(call.args, {"code", "password"});
  const SessionParts parts = session_parts(context, call);
  if (!parts.app) co_return;
  settle_session(call, co_await pos::session::session_pair(*parts.app, *parts.state,
                                                           std::move(*base_address), std::move(*code),
                                                           std::move(*password), *remember));
}

Task<void> session_login(CommandContext context, CommandCall call) {
  const Arguments args(call.command, call.args);
  auto base_address = args.text("base");
  if (!base_address) co_return call.reply.reject(std::move(base_address).error());
  auto client_id = args.text("clientId");
  if (!client_id) co_return call.reply.reject(std::move(client_id).error());
  auto email = args.text("email");
  if (!email) co_return call.reply.reject(std::move(email).error());
  auto password = args.secret("password");
  if (!password) co_return call.reply.reject(std::move(password).error());
  // Missing or null goes on as no device password, while a number or an object is refused like any
  // other wrong kind.
  auto device_password = args.optional_secret("devicePassword");
  if (!device_password) co_return call.reply.reject(std::move(device_password).error());
  // Both secrets now live in their own wiping buffers, so the wipe does not affect what is passed
  // on below.
  wipe_text_arguments(call.args, {"password", "devicePassword"});
  const SessionParts parts = session_parts(context, call);
  if (!parts.app) co_return;
  settle_session(call, co_await pos::session::session_login(
                           *parts.app, *parts.state, std::move(*base_address), std::move(*client_id),
                           std::move(*email), std::move(*password), std::move(*device_password)));
}

Task<void> session_unlock(CommandContext context, CommandCall call) {
  // The reader is a temporary, gone at the end of this statement; the password survives it because
  // secret returns an owning buffer.
  auto password = Arguments(call.command, call.args).secret("password");
  if (!password) co_return call.reply.reject(std::move(password).error());
  wipe_text_arguments(call.args, {"password"});
  const SessionParts parts = session_parts(context, call);
  if (!parts.app) co_return;
  settle_session(call, co_await pos::session::session_unlock(*parts.app, *parts.state,
                                                             std::move(*password)));
}

Task<void> session_logout(CommandContext context, CommandCall call) {
  const SessionParts parts = session_parts(context, call);
  if (!parts.app) co_return;
  settle_session(call, co_await pos::session::session_logout(*parts.app, *parts.state));
}

// The call as a task: a token renewal, /me, a session busy or still to be saved.
Task<void> api_request_task(SessionParts parts, CommandCall call, std::string path,
                            std::string method, std::optional<base::json::Value> body,
                            std::optional<std::string> key,
                            std::optional<pos::session::RefusedAttempt> refused) {
  // All parameters but the two pointers in parts are owned by this frame, so they last until the
  // request ends. refused hands on what the quick attempt reported, letting the session code
  // continue from there.
  settle_session(call, co_await pos::session::api_request(*parts.app, *parts.state, std::move(path),
                                                          std::move(method), std::move(body),
                                                          std::move(key), std::move(refused)));
}

// On the network pool: most calls are one exchange, answered from here
// without a runtime worker between the call and its reply.
void api_request(CommandContext& context, CommandCall& call) {
  const Arguments args(call.command, call.args);
  auto path = args.text("path");
  if (!path) return call.reply.reject(std::move(path).error());
  auto method = args.text("method");
  if (!method) return call.reply.reject(std::move(method).error());
  // A missing body and a null one both become no body; any other JSON kind is accepted as it
  // stands.
  std::optional<base::json::Value> body = args.optional_value("body");
  auto key = args.optional_text("key");
  if (!key) return call.reply.reject(std::move(key).error());
  const SessionParts parts = session_parts(context, call);
  if (!parts.app) return;
  // The quick attempt is given the texts without moving them, since the task below still needs
  // them if no reply comes back.
  auto quick = pos::session::api_request_now(*parts.state, *path, *method, body, *key);
  if (quick.reply) return settle_session(call, std::move(*quick.reply));
  // From here call is moved from, and args, which refers to its arguments, must not be used.
  // Everything the task needs has been copied out above.
  context.runtime.spawn([parts, moved = std::move(call), path = std::move(*path),
                         method = std::move(*method), body = std::move(body), key = std::move(*key),
                         refused = std::move(quick.refused)]() mutable -> Task<void> {
    // The lambda is no coroutine itself. It moves its captures into the parameters of
    // api_request_task, whose frame then owns them, so the request does not depend on how long the
    // lambda lives.
    return api_request_task(parts, std::move(moved), std::move(path), std::move(method),
                            std::move(body), std::move(key), std::move(refused));
  });
}

Task<void> offline_context(CommandContext context, CommandCall call) {
  const SessionParts parts = session_parts(context, call);
  if (!parts.app) co_return;
  settle_session(call, co_await pos::session::offline_context(*parts.app, *parts.state));
}

Task<void> cache_offline_context(CommandContext context, CommandCall call) {
  // Read with value, so an explicit null context is passed on to the session code and only a
  // missing one is refused here.
  auto value = Arguments(call.command, call.args).value("context");
  if (!value) co_return call.reply.reject(std::move(value).error());
  const SessionParts parts = session_parts(context, call);
  if (!parts.app) co_return;
  settle_session(call, co_await pos::session::cache_offline_context(*parts.app, *parts.state,
                                                                    std::move(*value)));
}

// Each of these builders fills exactly one function slot, and dispatch_command picks the route by
// which slot is set. The slots after the name are inline, blocking, task and network, in that
// order.
constexpr CommandEntry handler(std::string_view name, InlineCommand run) {
  return {name, run, nullptr, nullptr};
}
// Has its own name because a blocking handler has the same shape as an inline one, so the
// overloads could not tell them apart. Listing store_load with handler would put its disk work on
// the calling thread.
constexpr CommandEntry blocking_handler(std::string_view name, BlockingCommand run) {
  return {name, nullptr, run, nullptr};
}
// Same function type as a blocking handler, placed in the last slot so that it is posted to the
// network pool instead.
constexpr CommandEntry network_handler(std::string_view name, BlockingCommand run) {
  return {name, nullptr, nullptr, nullptr, run};
}
// Chosen over the inline overload when the handler returns a task.
constexpr CommandEntry handler(std::string_view name, TaskCommand run) {
  return {name, nullptr, nullptr, run};
}

// The handler of each command of the command table (config/commands), bound
// by its name; how it runs follows from its type and must match the table. A
// name missing here is answered as unknown by the shell.
constexpr std::array kCommands = {
    network_handler("api_request", &api_request),
    handler("cache_offline_context", &cache_offline_context),
    handler("cancel_connect", &cancel_connect),
    handler("connect", &connect),
    handler("desktop_attention", &desktop_attention),
    handler("offline_context", &offline_context),
    handler("open_pos", &open_pos),
    handler("platform_name", &platform_name),
    handler("pos_pending", &pos_pending),
    handler("printer_preferences", &printer_preferences),
    handler("printer_send", &printer_send),
    handler("printer_test", &printer_test),
    blocking_handler("saved_connection", &saved_connection),
    handler("session_login", &session_login),
    handler("session_logout", &session_logout),
    handler("session_pair", &session_pair),
    handler("session_unlock", &session_unlock),
    handler("set_language", &set_language_command),
    handler("show_launcher", &show_launcher),
    blocking_handler("store_keys", &store_keys),
    blocking_handler("store_load", &store_load),
    blocking_handler("store_save", &store_save),
    blocking_handler("store_scopes", &store_scopes),
    handler("system_print", &system_print),
    handler("system_printers", &system_printers),
    handler("thermal_request", &thermal_request),
};

// A save is announced before it reaches the pool, so that a commit under way
// for an earlier one (the page sends a job and the list naming it together)
// waits for it and writes both in one transaction. Kept until the work ends.
std::shared_ptr<void> announce(CommandContext& context, BlockingCommand work) {
  // Saves are recognised by the address of their handler; other work gets a null handle, as does a
  // save when there is no store.
  if (work != &store_save) return nullptr;
  auto* state = context.app.state<store::StoreState>();
  return state ? store::announce_save(*state) : nullptr;
}

// A task decodes large arguments itself, on the worker that runs it.
Task<void> decode_then_run(TaskCommand task, CommandContext context, CommandCall call) {
  // When decoding fails the handler is not run at all, so handlers can count on decoded arguments.
  if (!call.decode_arguments()) co_return;
  co_await task(context, std::move(call));
}

// Compares exact names down the short table. The entry found is static, so the pointer stays valid
// for the life of the program.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// True means the call has been taken on: it is answered already or its work is under way, and the
// caller must leave the reply alone. False comes only for a name without an entry, with the call
// neither moved nor answered, so the shell can still refuse it. For example, cancel_connect has
// run by the time this returns, store_save and api_request are queued on their pools, and connect
// is a spawned task.
bool dispatch_command(CommandContext& context, CommandCall& call) {
  // Before anything is decoded: a POS command from another window goes no further.
  if (!command_allowed_for_window(call.command, call.caller.window_label)) {
    call.reply.reject(std::string(kWrongWindow));
    return true;
  }
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  if (entry->run_inline) {
    // Commands on the main thread take small arguments only.
    if (!call.arguments_decoded()) {
      call.reply.reject(shell::refusal::invalid_arguments(call.command, "too large"));
      return true;
    }
    // Runs to its end before the dispatcher returns, so an inline handler must not wait on disk or
    // network; pos_pending, for one, posts its write elsewhere.
    entry->run_inline(context, call);
    return true;
  }
  if (entry->run_blocking || entry->run_network) {
    // Decoded on the pool too: a record's text may be megabytes.
    BlockingCommand work = entry->run_blocking ? entry->run_blocking : entry->run_network;
    // announce runs while the job is being built, before it is posted. The job's body never reads
    // the handle; capturing it is what keeps the announcement alive until the job is destroyed.
    // The call is moved in and the context copied, since the references given to this function end
    // with it.
    auto run = [work, context, moved = std::move(call), announced = announce(context, work)]() mutable {
      if (moved.decode_arguments()) work(context, moved);
    };
    // Disk work and network exchanges queue on separate pools, so slow store writes do not take
    // the threads that answer api_request.
    if (entry->run_blocking) {
      context.runtime.blocking_executor().post(std::move(run));
    } else {
      context.runtime.network_executor().post(std::move(run));
    }
    return true;
  }
  // Neither inline nor pool work, so the task slot is the one the builders have filled.
  TaskCommand task = entry->run_task;
  context.runtime.spawn(
      [task, context, moved = std::move(call)]() mutable -> Task<void> {
        // Moves the call out of the lambda, which can therefore run only once; the coroutine's own
        // parameters hold everything from then on.
        return decode_then_run(task, context, std::move(moved));
      });
  return true;
}

}  // namespace app
