/*
 * Runs a notification server as a child process and watches notification traffic over a second bus
 * connection of its own. Both start functions hand out their object only once it is ready; when a
 * later step fails, the destructor of the half-built object does the cleanup. Bus messages are
 * handled on GDBus's worker thread, which appends to two vectors under one mutex, and the test
 * thread polls and copies them under the same mutex. A watch must be started before the
 * notification it is to see, because the bus replays nothing.
 */
#include "tests/services/support/notification_watch.h"

#include <gio/gio.h>

#include <csignal>
#include <thread>

namespace services_test {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kDaemon = "/usr/lib/notification-daemon/notification-daemon";

// Takes over the error: the message is copied out before the error is freed, so callers must not
// touch the pointer afterwards. Null gives a fixed text.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The string belongs to the child, so it is copied before the child's reference is dropped. The
// caller must have checked the tuple's type first: the index has to name a string.
std::string child_string(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  std::string text = g_variant_get_string(child, nullptr);
  g_variant_unref(child);
  return text;
}

}  // namespace

// A failed connection or call also gives false, so callers cannot tell "nobody owns it" from "the
// bus could not be asked".
bool name_has_owner(const std::string& name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // The expected type "(b)" makes GDBus turn any other answer into an error, so the unpacking
  // below can rely on the shape.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  // A gboolean is an int, and g_variant_get writes that many bytes, so a C++ bool must not be
  // passed here.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

base::Result<std::unique_ptr<NotificationDaemon>> NotificationDaemon::start() {
  // A server that is already there would end the wait below at once, although the new process
  // never got the name.
  if (name_has_owner(kServerName)) return base::unexpected(std::string("a notification server already runs"));
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, kDaemon, nullptr);
  if (!process) return base::unexpected("cannot start " + std::string(kDaemon) + ": " + error_text(error));
  // From here the wrapper owns the process, so the timeout return below also terminates it and
  // waits for its exit.
  std::unique_ptr<NotificationDaemon> daemon(new NotificationDaemon(process));
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!name_has_owner(kServerName)) {
    if (std::chrono::steady_clock::now() > limit) {
      return base::unexpected(std::string("the notification server did not take its name"));
    }
    std::this_thread::sleep_for(20ms);
  }
  return daemon;
}

NotificationDaemon::~NotificationDaemon() {
  // The signal only asks; the wait blocks, without a time limit, until the process has really
  // exited.
  g_subprocess_send_signal(process_, SIGTERM);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
  // Gone from the bus before the next test looks.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  // A destructor has no way to report, so it gives up silently at the limit.
  while (name_has_owner(kServerName) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(20ms);
  }
}

base::Result<std::unique_ptr<NotifyWatch>> NotifyWatch::start() {
  GError* error = nullptr;
  // Becoming a monitor bars a connection from sending, so the shared one that name_has_owner uses
  // cannot serve; the address is fetched to open a separate one.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return base::unexpected("no session bus: " + error_text(error));
  std::unique_ptr<NotifyWatch> watch(new NotifyWatch());
  watch->connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!watch->connection_) return base::unexpected("cannot connect to the bus: " + error_text(error));
  // The filter goes in before BecomeMonitor, so no message copied right after the switch is
  // missed. It keeps a raw pointer to the watch, which stays valid when the unique_ptr is moved to
  // the caller.
  watch->filter_ = g_dbus_connection_add_filter(
      watch->connection_,
      [](GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
        return static_cast<GDBusMessage*>(
            NotifyWatch::on_message(connection, message, incoming, self));
      },
      watch.get(), nullptr);
  const char* rules[] = {"type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
                         "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'",
                         nullptr};
  // "^as" takes the null-terminated array of rules, and "u" the flags, which therefore have to be
  // passed as an unsigned int.
  GVariant* reply = g_dbus_connection_call_sync(
      watch->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
      "BecomeMonitor", g_variant_new("(^asu)", rules, 0U), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return base::unexpected("cannot monitor the bus: " + error_text(error));
  g_variant_unref(reply);
  return watch;
}

NotifyWatch::~NotifyWatch() {
  if (!connection_) return;
  if (filter_) g_dbus_connection_remove_filter(connection_, filter_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

// A filter owns the message it gets: it either returns it to pass it on, or drops the reference
// and returns null to swallow it.
void* NotifyWatch::on_message(GDBusConnection*, void* raw, int incoming, void* self) {
  auto* message = static_cast<GDBusMessage*>(raw);
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  // Our own BecomeMonitor call and its answer go through.
  if (!incoming || type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) {
    return message;
  }
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      g_strcmp0(g_dbus_message_get_member(message), "Notify") == 0) {
    GVariant* body = g_dbus_message_get_body(message);
    // The signature check makes the fixed positions below valid: 0 is the application name, 3 the
    // summary, 4 the body and 6 the hints. A call of another shape is not recorded.
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
      SeenNotification seen;
      seen.app_name = child_string(body, 0);
      seen.summary = child_string(body, 3);
      seen.body = child_string(body, 4);
      GVariant* hints = g_variant_get_child_value(body, 6);
      if (GVariant* entry = g_variant_lookup_value(hints, "desktop-entry", G_VARIANT_TYPE_STRING)) {
        seen.desktop_entry = g_variant_get_string(entry, nullptr);
        g_variant_unref(entry);
      }
      g_variant_unref(hints);
      auto* watch = static_cast<NotifyWatch*>(self);
      std::lock_guard hold(watch->lock_);
      watch->seen_.push_back(std::move(seen));
    }
  }
  if (type == G_DBUS_MESSAGE_TYPE_SIGNAL &&
      g_strcmp0(g_dbus_message_get_member(message), "Update") == 0) {
    GVariant* body = g_dbus_message_get_body(message);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(sa{sv})"))) {
      GVariant* properties = g_variant_get_child_value(body, 1);
      // A missing count, or one that is not an int64, is recorded as -1, so the update still
      // leaves an entry.
      GVariant* count = g_variant_lookup_value(properties, "count", G_VARIANT_TYPE_INT64);
      auto* watch = static_cast<NotifyWatch*>(self);
      std::lock_guard hold(watch->lock_);
      watch->badges_.push_back(count ? g_variant_get_int64(count) : -1);
      if (count) g_variant_unref(count);
      g_variant_unref(properties);
    }
  }
  // A monitor never answers anything: every copy it gets stops here.
  g_object_unref(message);
  return nullptr;
}

std::vector<SeenNotification> NotifyWatch::seen() const {
  std::lock_guard hold(lock_);
  return seen_;
}

std::size_t NotifyWatch::count() const {
  std::lock_guard hold(lock_);
  return seen_.size();
}

std::vector<std::int64_t> NotifyWatch::badges() const {
  std::lock_guard hold(lock_);
  return badges_;
}

void NotifyWatch::clear() {
  std::lock_guard hold(lock_);
  seen_.clear();
  badges_.clear();
}

// Only Notify calls count, not badge updates. count() takes the lock anew on each pass, so the
// worker thread can append during the sleep; a wanted number of zero succeeds at once.
bool NotifyWatch::wait_for(std::size_t wanted, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (count() < wanted) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace services_test
