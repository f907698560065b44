/*
 * Broadcasts an application's badge count as a D-Bus signal on the session bus. The desktop id is
 * checked first, then used both in the application URI and, escaped, in the object path.
 */
#include <string>

#include "platform/desktop_entry/desktop_entry.h"
#include "platform/glib/glib_ptr.h"
#include "platform/notifications/notifications.h"

namespace platform::notifications {

base::Result<void> set_badge(std::string_view desktop_id, std::uint32_t count) {
  auto valid = desktop_entry::check_desktop_id(desktop_id);
  if (!valid) return valid;
  glib::ErrorSlot error;
  const glib::ObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return base::unexpected("no session bus: " + error.message());

  // Listeners match the interface and the application's URI; the object path only has to
  // be a valid one of our own.
  const std::string id(desktop_id);
  const std::string app_uri = "application://" + id + ".desktop";
  // Object paths allow no '.' or '-', so such bytes are written in hex: "my.app" becomes
  // "my_2eapp".
  const glib::CharPtr element(g_dbus_escape_object_path(id.c_str()));
  const std::string object_path =
      std::string("/com/canonical/unity/launcherentry/") + element.get();

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  // The null destination makes this a broadcast. The call takes over the floating parameters,
  // which have already consumed the builder, so neither is released here. Success means the signal
  // was queued, not that anyone received it.
  if (!g_dbus_connection_emit_signal(
          bus.get(), nullptr, object_path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
          g_variant_new("(sa{sv})", app_uri.c_str(), &properties), error.out())) {
    return base::unexpected("the badge could not be sent: " + error.message());
  }
  return {};
}

}  // namespace platform::notifications
