#pragma once
// A real notification server for tests, and a witness of what reaches it.
//
// NotificationDaemon starts Debian's notification-daemon (GNOME's reference
// server; it needs the X display of the GUI runner) on the session bus and
// stops it when dropped. NotifyWatch becomes a monitor of that bus, as
// dbus-monitor does, and records every Notify call that any process makes,
// exactly as it was sent, whichever server answers it, and every badge
// update (the launcher-entry signal) sent on the bus.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result/result.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GSubprocess GSubprocess;

namespace services_test {

using namespace std::chrono_literals;

class NotificationDaemon {
 public:
  // Waits until the server owns org.freedesktop.Notifications.
  static base::Result<std::unique_ptr<NotificationDaemon>> start();
  ~NotificationDaemon();
  NotificationDaemon(const NotificationDaemon&) = delete;
  NotificationDaemon& operator=(const NotificationDaemon&) = delete;

 private:
  explicit NotificationDaemon(GSubprocess* process) : process_(process) {}
  GSubprocess* process_;
};

struct SeenNotification {
  std::string app_name;
  std::string summary;
  std::string body;
  std::string desktop_entry;  // the "desktop-entry" hint
};

class NotifyWatch {
 public:
  static base::Result<std::unique_ptr<NotifyWatch>> start();
  ~NotifyWatch();
  NotifyWatch(const NotifyWatch&) = delete;
  NotifyWatch& operator=(const NotifyWatch&) = delete;

  [[nodiscard]] std::vector<SeenNotification> seen() const;
  // The counts of the launcher-entry updates seen (the badge), in order.
  [[nodiscard]] std::vector<std::int64_t> badges() const;
  [[nodiscard]] std::size_t count() const;
  void clear();
  // Sleeps (no main loop runs) until `count` calls were seen; false after `limit`.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) const;

 private:
  NotifyWatch() = default;
  static void* on_message(GDBusConnection* connection, void* message, int incoming, void* self);

  GDBusConnection* connection_ = nullptr;
  unsigned filter_ = 0;
  mutable std::mutex lock_;
  std::vector<SeenNotification> seen_;
  std::vector<std::int64_t> badges_;
};

// True when something owns `name` on the session bus.
bool name_has_owner(const std::string& name);

}  // namespace services_test
