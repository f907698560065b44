#pragma once
// Page-to-native command calls. A page calls
//
//   window.__TAVRENHOLD_SHELL__.core.invoke(command, args)   // -> Promise
//
// which exists only in the top frame of every web view (sub-frames get no
// bridge of their own). The shell, never the page, names the caller: the
// label of the web view the message came from and the address of the top
// document at the moment it sent the call. Every call is decided by the
// permission authority before the command handler sees it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/ordered_object.h"
#include "base/json/strict_json.h"
#include "base/runtime/main_thread.h"

namespace shell {

// The page-side call, for scripts that the application injects (initialisation
// scripts run after it exists, in application pages and remote pages alike).
inline constexpr std::string_view kInvokeFunction = "window.__TAVRENHOLD_SHELL__.core.invoke";

struct Caller {
  std::string window_label;   // the shell's own label of the calling window
  std::string webview_label;  // equal to the window label: one web view per window
  std::string address;        // the top document's address when it sent the call
};

// The reply channel of one call: settled at most once, from any thread. The
// answer travels to the page on the main thread, which owns every web view.
// A reply dropped without an answer fails the call, so no page waits forever.
class Reply {
 public:
  // Runs on the main thread with (true, JSON text) or (false, error text).
  using Sender = std::function<void(bool ok, std::string text)>;

  Reply();
  Reply(std::shared_ptr<base::runtime::MainThread> main_thread, std::string command, Sender sender);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(const base::json::Value& value);
  // An object answer whose member order is fixed.
  void resolve_ordered(const base::json::OrderedObject& object);
  // Resolves with JSON text the command wrote itself, passed on as it is:
  // one JSON value in UTF-8 (a reply that carries a checked text unparsed).
  void resolve_json(std::string json_text);
  void reject(std::string error);
  [[nodiscard]] bool settled() const;

 private:
  struct State;
  void settle(bool ok, std::string text);
  std::unique_ptr<State> state_;
};

// Arguments up to this size are decoded on the main thread before the
// handler sees the call; larger ones arrive as text, for the command to decode
// off the main thread (a command that runs on the main thread refuses them).
inline constexpr std::size_t kMainThreadArgumentsLimit = std::size_t{16} * 1024;

struct CommandCall {
  std::string command;
  base::json::Value args;  // a JSON object once decoded
  Caller caller;
  Reply reply;
  std::string args_text;   // the arguments as the page sent them, until decoded

  [[nodiscard]] bool arguments_decoded() const { return args_text.empty(); }
  // Decodes `args_text` into `args` (on any thread). A failure rejects the
  // call with the shell's own refusal and answers false.
  bool decode_arguments();
};

// Called on the main thread for every call the authority let through. Returns
// whether it handled the call (settled it, or will settle it, possibly after
// moving the reply elsewhere). false leaves the call untouched and the shell
// answers that the command is unknown.
using CommandHandler = std::function<bool(CommandCall& call)>;

struct PermissionQuery {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view address;  // the calling top document, as the engine reports it
};

// Decides every call before any dispatch. Called on the main thread; an
// implementation guards its own tables. Without an authority every call is
// refused.
class PermissionAuthority {
 public:
  virtual ~PermissionAuthority() = default;
  [[nodiscard]] virtual bool allows(const PermissionQuery& query) const = 0;
};

}  // namespace shell
