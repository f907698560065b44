/*
 * Answers a page's request to show a desktop notification or set the launcher badge.
 * read_request() turns the JSON into a typed request, and desktop_attention() then checks that the
 * caller is a dashboard page before it passes the request on to notify() or
 * set_badge_everywhere(). Window questions are run on the main thread and desktop calls on a
 * blocking runner, so the coroutines wait without holding up either. Notifications from all
 * windows share one rate limit, kept in the application's State under its lock.
 */
#include "src/attention/attention.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/url/url.h"
#include "src/attention/notice.h"
#include "src/attention/text.h"
#include "src/lib/states/service_states.h"
#include "src/policy/navigation.h"
#include "src/thermal/connected.h"

namespace attention {
namespace {

using base::json::Value;
using base::runtime::Task;

constexpr std::string_view kNotifyOperation = "NOTIFY";
constexpr std::string_view kBadgeOperation = "BADGE";

// Expects an object, which read_request() has made sure of. The first unknown key refuses the
// request, so a NOTIFY that carries `count` fails instead of having it ignored.
base::Result<void> only_members(const Value& value, std::initializer_list<std::string_view> known) {
  for (const auto& [key, member] : value.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return base::unexpected("unknown field `" + key + "` for this operation");
    }
  }
  return {};
}

base::Result<Request> read_notify(const Value& value) {
  if (auto known = only_members(value, {"operation", "title", "body"}); !known) {
    return base::unexpected(std::move(known).error());
  }
  Notify notify;
  auto title = value.find("title");
  if (title == value.end()) return base::unexpected(std::string("missing field `title`"));
  if (!title->is_string()) return base::unexpected(std::string("field `title`: expected a string"));
  notify.title = title->get<std::string>();
  // A null `body` counts the same as a missing one; notify() later treats both as empty text.
  if (auto body = value.find("body"); body != value.end() && !body->is_null()) {
    if (!body->is_string()) return base::unexpected(std::string("field `body`: expected a string"));
    notify.body = body->get<std::string>();
  }
  return Request(std::move(notify));
}

base::Result<Request> read_badge(const Value& value) {
  if (auto known = only_members(value, {"operation", "count"}); !known) {
    return base::unexpected(std::move(known).error());
  }
  auto count = value.find("count");
  if (count == value.end()) return base::unexpected(std::string("missing field `count`"));
  const auto number = base::json::as_uint64(*count);
  // Checked before the cast, which would otherwise wrap 4294967296 to 0. Counts above kMaxBadge
  // pass here and are capped when the badge is set.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
    return base::unexpected(std::string("field `count`: expected an integer from 0 to 4294967295"));
  }
  return Request(Badge{static_cast<std::uint32_t>(*number)});
}

// Whether `address` is a dashboard page of `origin` in the window labelled
// `label`; nothing when the address does not read.
std::optional<bool> is_dashboard(const std::string& address, const std::string& label,
                                 const base::url::Url& origin) {
  if (address.empty()) return std::nullopt;
  auto page = base::url::parse(address);
  if (!page) return std::nullopt;
  return policy::is_dashboard_caller(origin, *page, label);
}

// Whether the window labelled `label` shows a dashboard page of `origin`;
// nothing when its address cannot be read. Main thread.
std::optional<bool> shows_dashboard(shell::Application& app, const std::string& label,
                                    const base::url::Url& origin) {
  // The window may have closed since the request was sent; that gives nothing, the same as an
  // address that does not read.
  shell::Window* window = app.window(label);
  if (!window) return std::nullopt;
  return is_dashboard(window->web_view().url(), label, origin);
}

// Every window is asked, the POS and the launcher too. Main thread.
bool any_window_focused(shell::Application& app) {
  for (const std::string& label : app.window_labels()) {
    if (shell::Window* window = app.window(label); window && window->is_focused()) return true;
  }
  return false;
}

// Takes one slot for a notification, or answers false. Checking and recording happen under one
// lock, so two requests at once cannot both take the last slot. Without a State nothing is
// admitted.
bool take_rate_slot(shell::Application& app, Clock::time_point now) {
  State* state = app.state<State>();
  if (!state) return false;
  std::lock_guard hold(state->lock);
  if (state->broken) return false;
  try {
    return admit_attention_notification(state->recent_notifications, now);
  } catch (...) {
    // After an exception the list is no longer relied on: the flag makes every later call that
    // finds it set answer false.
    state->broken = true;
    return false;
  }
}

// A notification held back is a normal reply with a reason, not an error.
Value not_shown(std::string_view reason) { return {{"shown", false}, {"reason", reason}}; }

Task<Reply> set_badge_everywhere(base::runtime::Runtime& runtime, const Desktop& desktop,
                                 std::uint32_t requested) {
  const std::uint32_t count = std::min(requested, kMaxBadge);
  // The launcher badge belongs to the application, not to one window: one
  // update covers them all. Whether it shows is the desktop's business.
  // A named callable: GCC 12 mishandles lambdas with captures made inside a co_await.
  auto send = [set_badge = desktop.set_badge, count] { return set_badge(count); };
  (void)co_await runtime.run_blocking(std::move(send));
  // Reports the count after the cap, whether or not the desktop took it.
  co_return Value{{"badge", count}};
}

// The order matters: an empty title or a focused window ends the request before a rate slot is
// taken, so neither uses up the allowance.
Task<Reply> notify(shell::Application& app, base::runtime::Runtime& runtime, const Desktop& desktop,
                   const std::string& caller_label, const Notify& request) {
  std::string title = clean_attention_text(request.title, kTitleLimit);
  std::string body = clean_attention_text(request.body.value_or(""), kBodyLimit);
  // Tested after cleaning, so a title that cleaning leaves with nothing is refused too.
  if (title.empty()) co_return base::unexpected(std::string(kNoTitle));
  if (co_await runtime.run_on_main([&app] { return any_window_focused(app); })) {
    co_return not_shown("FOCUSED");
  }
  if (!take_rate_slot(app, desktop.now())) co_return not_shown("RATE_LIMITED");
  auto show = [show = desktop.show, title = std::move(title), body = std::move(body)] {
    return show(title, body);
  };
  auto shown = co_await runtime.run_blocking(std::move(show));
  // The slot stays taken when showing failed: a failing page gets no more tries.
  if (!shown) co_return base::unexpected(std::string(kUnavailable));
  // Posted and not awaited, so it may run after this coroutine has ended. The label is therefore
  // captured by value and the window looked up again, as it may be gone.
  runtime.post_to_main([&app, caller_label] {
    if (shell::Window* window = app.window(caller_label)) window->request_user_attention();
  });
  co_return Value{{"shown", true}};
}

}  // namespace

// The operation is read first because it decides which other fields are allowed. Names must match
// exactly; `notify` in lower case is refused.
base::Result<Request> read_request(const Value& value) {
  if (!value.is_object()) return base::unexpected(std::string("expected an object"));
  auto operation = value.find("operation");
  if (operation == value.end()) return base::unexpected(std::string("missing field `operation`"));
  if (!operation->is_string()) {
    return base::unexpected(std::string("field `operation`: expected a string"));
  }
  const auto& name = operation->get_ref<const std::string&>();
  if (name == kNotifyOperation) return read_notify(value);
  if (name == kBadgeOperation) return read_badge(value);
  return base::unexpected(std::string("field `operation`: expected \"NOTIFY\" or \"BADGE\""));
}

// Sliding window: entries that have reached the age of kRateWindow are dropped, then the rest are
// counted. A refused attempt is not recorded, so repeated tries do not lengthen the wait, and the
// list stays within kNotificationsPerWindow. The caller does the locking.
bool admit_attention_notification(std::vector<Clock::time_point>& recent, Clock::time_point now) {
  std::erase_if(recent, [now](Clock::time_point then) { return now - then >= kRateWindow; });
  if (recent.size() >= kNotificationsPerWindow) return false;
  recent.push_back(now);
  return true;
}

Desktop system_desktop() {
  Desktop desktop;
  desktop.now = [] { return Clock::now(); };
  desktop.show = [](const std::string& title, const std::string& body) {
    return show_notification(title, body);
  };
  desktop.set_badge = [](std::uint32_t count) { return set_badge_count(count); };
  return desktop;
}

// `caller`, `request` and `desktop` are taken by value so that they live in the coroutine's frame
// across every co_await. `app` and `runtime` are references and must outlive the task.
Task<Reply> desktop_attention(shell::Application& app, base::runtime::Runtime& runtime,
                              shell::Caller caller, Request request, Desktop desktop) {
  const std::string& caller_label = caller.window_label;
  const std::optional<base::url::Url> origin = thermal::connected_origin(app);
  if (!origin) co_return base::unexpected(std::string(kNoBusiness));
  // Two addresses must pass: the one the request came with and the one the window shows now. A
  // page that has since been navigated away from the dashboard is thereby refused.
  const std::optional<bool> sent = is_dashboard(caller.address, caller_label, *origin);
  const std::optional<bool> shown = co_await runtime.run_on_main(
      [&app, &caller_label, &origin] { return shows_dashboard(app, caller_label, *origin); });
  // Unreadable is tested first, so if one address is no dashboard and the other cannot be read,
  // the reply is kAddressUnreadable.
  if (!sent || !shown) co_return base::unexpected(std::string(kAddressUnreadable));
  if (!*sent || !*shown) co_return base::unexpected(std::string(kNotDashboard));
  if (const auto* badge = std::get_if<Badge>(&request)) {
    co_return co_await set_badge_everywhere(runtime, desktop, badge->count);
  }
  co_return co_await notify(app, runtime, desktop, caller_label, std::get<Notify>(request));
}

}  // namespace attention
