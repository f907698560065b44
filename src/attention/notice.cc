#include "src/attention/notice.h"

#include <string>

#include "base/text/text.h"
#include "config/app/app_config.h"
#include "platform/notifications/notifications.h"

namespace attention {
namespace {

platform::notifications::Sender sender() {
  return {std::string(config::kProductName), std::string(config::kIdentifier)};
}

// When the server cannot say what it does, the body is escaped all the same:
// literal entities are a smaller harm than markup a page chose.
bool body_needs_escaping() {
  auto capabilities = platform::notifications::server_capabilities();
  return !capabilities || capabilities->body_markup();
}

}  // namespace

base::Result<void> show_notification(std::string_view title, std::string_view body) {
  platform::notifications::Notification notification;
  notification.title = base::text::valid_utf8(title);
  notification.body = base::text::valid_utf8(body);
  if (!notification.body.empty() && body_needs_escaping()) {
    notification.body = platform::notifications::escape_body_markup(notification.body);
  }
  return platform::notifications::show(sender(), notification);
}

base::Result<void> set_badge_count(std::uint32_t count) {
  return platform::notifications::set_badge(config::kIdentifier, count);
}

}  // namespace attention
