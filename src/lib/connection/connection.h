#pragma once
// Connecting the workspace to a business website: the launcher's `connect`
// and `saved_connection` commands, the saved address in connection.json, the
// one check that decides whether the website answers, and the reload that
// checks first.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json/ordered_object.h"
#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "base/url/url.h"
#include "shell/application.h"

namespace app {

using CommandResult = base::Result<base::json::Value, std::string>;

// `connect` from the window labelled `caller_label`: null, or an error code.
[[nodiscard]] base::runtime::Task<CommandResult> connect(shell::Application& app,
                                                         base::runtime::Runtime& runtime,
                                                         std::string caller_label,
                                                         std::string address);

// `saved_connection`: {"address":…,"prefill":…,"posPending":…} in that
// order, or an error code.
[[nodiscard]] base::Result<base::json::OrderedObject, std::string> saved_connection(shell::Application& app, std::string_view caller_label);

// The saved business address; nothing when none is saved; or
// "settings-unavailable" / "saved-unreadable". Reads the disk on the caller's thread.
[[nodiscard]] base::Result<std::optional<base::url::Url>, std::string> load_saved_connection();

// One GET of the business address within `limit`, redirects followed within
// its origin: success, or "connection-init", "unreachable", "unavailable".
[[nodiscard]] base::runtime::Task<base::Result<void, std::string>> verify_workspace_address(
    base::runtime::Runtime& runtime, base::url::Url business, std::chrono::milliseconds limit);

// Reloads the window labelled `label` once the website answers, else shows
// the offline notice in it.
base::runtime::Task<void> reload_after_check(shell::Application& app, base::runtime::Runtime& runtime,
                                             std::string label, base::url::Url business);

}  // namespace app
