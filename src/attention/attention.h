#pragma once
// `desktop_attention`: the signed-in dashboard asks for a system notification
// or sets the badge count. The caller must be a dashboard page of the
// connected business in the workspace or a document window; notifications
// stay quiet while any application window has the focus and at most four
// pass in any 60 seconds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "shell/application.h"

namespace attention {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kTitleLimit = 120;
inline constexpr std::size_t kBodyLimit = 300;
inline constexpr std::size_t kNotificationsPerWindow = 4;
inline constexpr Clock::duration kRateWindow = std::chrono::seconds(60);
inline constexpr std::uint32_t kMaxBadge = 9999;

inline constexpr std::string_view kNoBusiness = "Connect to a business first.";
inline constexpr std::string_view kAddressUnreadable = "Cannot verify the workspace address.";
inline constexpr std::string_view kNotDashboard = "Only the signed-in dashboard can do this.";
inline constexpr std::string_view kNoTitle = "A notification needs a title.";
inline constexpr std::string_view kUnavailable = "Notifications are unavailable.";

struct Notify {
  std::string title;
  std::optional<std::string> body;  // absent or null: none
};
struct Badge {
  std::uint32_t count = 0;
};
using Request = std::variant<Notify, Badge>;

// The command's `request` argument: an object tagged by `operation` ("NOTIFY"
// or "BADGE", exactly), with only that operation's members, each of its JSON
// type. The error says what is wrong, for the argument refusal.
[[nodiscard]] base::Result<Request> read_request(const base::json::Value& value);

// Forgets instants 60 seconds old or older; then admits (and records `now`)
// only while fewer than four remain.
[[nodiscard]] bool admit_attention_notification(std::vector<Clock::time_point>& recent,
                                                Clock::time_point now);

// What the command uses of the desktop; tests replace the parts.
struct Desktop {
  std::function<Clock::time_point()> now;
  // Both block on the session bus: they run on the blocking pool.
  std::function<base::Result<void>(const std::string& title, const std::string& body)> show;
  std::function<base::Result<void>(std::uint32_t count)> set_badge;
};
[[nodiscard]] Desktop system_desktop();

using Reply = base::Result<base::json::Value, std::string>;

// The command for `caller`, whose sending document and shown page must both
// be dashboard pages of the connected business: {"shown": true},
// {"shown": false, "reason": "FOCUSED" | "RATE_LIMITED"}, {"badge": n}, or
// one of the error texts above. A runtime task; window work goes to the main
// thread.
[[nodiscard]] base::runtime::Task<Reply> desktop_attention(shell::Application& app,
                                                           base::runtime::Runtime& runtime,
                                                           shell::Caller caller,
                                                           Request request,
                                                           Desktop desktop = system_desktop());

}  // namespace attention
