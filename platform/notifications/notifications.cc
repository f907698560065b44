/*
 * Shows desktop notifications through libnotify and asks the notification server for its
 * capabilities over D-Bus directly. show() checks the request, takes the process-wide lock, starts
 * the library if needed, and sends. server_capabilities() makes no libnotify call and so needs no
 * lock. Its answer tells a caller whether a body has to go through escape_body_markup() first, as
 * show() does not escape anything itself.
 */
#include "platform/notifications/notifications.h"

#include <libnotify/notify.h>

#include <algorithm>
#include <mutex>

#include "platform/desktop_entry/desktop_entry.h"
#include "platform/glib/glib_ptr.h"

namespace platform::notifications {
namespace {

// libnotify keeps its connection and server details in globals that it sets up lazily
// without locking, so every call into it goes through this lock.
std::mutex& libnotify_lock() {
  // A function-local static is created on first use, and the language makes that creation
  // thread-safe.
  static std::mutex lock;
  return lock;
}

// D-Bus strings must be valid UTF-8, and a NUL would cut a C string short.
base::Result<void> check_text(std::string_view text, std::string_view what) {
  // NUL is tested first because the UTF-8 check would reject it too, but with a less exact
  // message.
  if (text.find('\0') != std::string_view::npos) {
    return base::unexpected(std::string(what) + " contains a NUL character");
  }
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return base::unexpected(std::string(what) + " is not valid UTF-8");
  }
  return {};
}

base::Result<void> check_request(const Sender& sender, const Notification& notification) {
  if (sender.app_name.empty())
    return base::unexpected(std::string("the application name is empty"));
  // The pairs hold pointers, so no text is copied. The first bad text decides the error.
  for (const auto& [text, what] :
       {std::pair{&sender.app_name, "the application name"},
        std::pair{&notification.title, "the title"}, std::pair{&notification.body, "the body"},
        std::pair{&notification.icon, "the icon"}}) {
    auto valid = check_text(*text, what);
    if (!valid) return valid;
  }
  // The id needs no text check of its own, as its rule admits only a narrow set of ASCII
  // characters.
  return desktop_entry::check_desktop_id(sender.desktop_id);
}

// The returned pointer belongs to the string and is valid only while that string lives unchanged.
const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

base::Result<void> show(const Sender& sender, const Notification& notification) {
  auto valid = check_request(sender, notification);
  if (!valid) return valid;

  // The lock is taken after the checks, so a bad request does not wait behind another thread's
  // round trip. It is declared before the notification object, which is therefore released while
  // the lock is still held.
  const std::lock_guard<std::mutex> hold(libnotify_lock());
  if (!notify_is_initted() && !notify_init(sender.app_name.c_str())) {
    return base::unexpected(std::string("the notification library could not start"));
  }
  const glib::ObjectPtr<NotifyNotification> shown(notify_notification_new(
      notification.title.c_str(), or_null(notification.body), or_null(notification.icon)));
  // The library is started once, with the name from the first successful call. Setting the name on
  // each notification lets later senders differ.
  notify_notification_set_app_name(shown.get(), sender.app_name.c_str());
  notify_notification_set_hint_string(shown.get(), "desktop-entry", sender.desktop_id.c_str());
  glib::ErrorSlot error;
  if (!notify_notification_show(shown.get(), error.out())) {
    return base::unexpected("the notification could not be shown: " + error.message());
  }
  return {};
}

bool ServerCapabilities::has(std::string_view name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

base::Result<ServerCapabilities> server_capabilities() {
  glib::ErrorSlot error;
  const glib::ObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return base::unexpected("no session bus: " + error.message());
  // The expected type "(as)" turns a reply of another shape into an error, so the child reads
  // below can rely on it. The timeout of -1 selects the D-Bus default.
  const glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return base::unexpected("the notification server did not answer: " + error.message());
  ServerCapabilities capabilities;
  // The reply is a tuple with one member, the array of names. Each child is returned as a new
  // reference, hence the owning pointers here and in the loop.
  const glib::VariantPtr names(g_variant_get_child_value(reply.get(), 0));
  const gsize count = g_variant_n_children(names.get());
  for (gsize i = 0; i < count; ++i) {
    const glib::VariantPtr name(g_variant_get_child_value(names.get(), i));
    // The text belongs to the variant, which is released at the end of this pass, so it is copied
    // into a string.
    capabilities.names.emplace_back(g_variant_get_string(name.get(), nullptr));
  }
  return capabilities;
}

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass leaves the '&' of a written entity alone: "a<b&c" becomes "a&lt;b&amp;c".
  // Escaping a text twice would show the entities themselves, since "&lt;" would become
  // "&amp;lt;".
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace platform::notifications
