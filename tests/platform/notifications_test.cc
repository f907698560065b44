/*
 * Sends notifications and launcher badges over a real session bus and checks what arrives at the
 * other end. Notifications go to a python-dbusmock daemon, whose call log is read back and
 * compared argument by argument. Badges are broadcast signals without a reply, so a listener on a
 * separate connection collects them while the main loop is run. The daemons share one bus name, so
 * one has to be gone before the next test or step starts its own.
 */
#include "platform/notifications/notifications.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/platform/session_support.h"

namespace {

namespace nt = platform::notifications;
using platform::glib::VariantPtr;
using platform_test::MockService;

const nt::Sender kSender{"Tavrenhold", "com.example.Tavrenhold"};

// The parameters are a JSON object for the mock template; when empty, the template's own defaults
// apply. The service constructor waits for the bus name, so callers check running() before they
// send anything.
std::unique_ptr<MockService> start_daemon(const std::string& parameters = {}) {
  std::vector<std::string> arguments = {"--template", "notification_daemon"};
  if (!parameters.empty()) {
    arguments.push_back("-p");
    arguments.push_back(parameters);
  }
  return std::make_unique<MockService>(arguments, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications");
}

// The child is a new reference that VariantPtr drops on return, and the text belongs to that
// child, so it is copied into the std::string first. The child at this index has to be a string.
std::string child_string(GVariant* tuple, gsize index) {
  const VariantPtr child(g_variant_get_child_value(tuple, index));
  return g_variant_get_string(child.get(), nullptr);
}

// Argument 6 of Notify is the a{sv} dictionary of hints. The lookup gives null both for a missing
// key and for a value that is not a string, and both are reported as "(none)", so a comparison
// fails readably instead of crashing.
std::string hint(GVariant* notify_args, const char* name) {
  const VariantPtr hints(g_variant_get_child_value(notify_args, 6));
  const VariantPtr value(g_variant_lookup_value(hints.get(), name, G_VARIANT_TYPE_STRING));
  return value ? g_variant_get_string(value.get(), nullptr) : "(none)";
}

TEST(Notifications, TitleBodyAndIconArriveExactly) {
  const auto daemon = start_daemon();
  ASSERT_TRUE(daemon->running());
  // The markup row is expected back unchanged: show() passes "<b>bold</b>" and "&amp;" on as they
  // are, and escaping is a separate step through escape_body_markup().
  const nt::Notification rows[] = {
      {"Download complete", "report.pdf is in your Downloads folder.", ""},
      {"Order #12 & <b>bold</b>", "a < b && c > d <i>x</i> &amp;", "dialog-information"},
      {"ünïcødé — طافرنهولد 🎉", "tab\there\nnew line  two spaces", "/usr/share/icons/app.png"},
      {"No body", "", ""},
      {std::string(120, 'T'), std::string(300, 'b'), ""},
  };
  for (const auto& row : rows) {
    auto shown = nt::show(kSender, row);
    ASSERT_TRUE(shown) << row.title << ": " << shown.error();
  }
  const auto calls = daemon->calls("Notify");
  // Has to stop the test on a mismatch, because the loop uses the call's index to pick the row.
  // The calls were made one after another, so call i belongs to row i.
  ASSERT_EQ(calls.size(), std::size(rows));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    GVariant* args = calls[i].get();
    EXPECT_EQ(child_string(args, 0), kSender.app_name) << rows[i].title;
    EXPECT_EQ(child_string(args, 2), rows[i].icon) << rows[i].title;
    EXPECT_EQ(child_string(args, 3), rows[i].title);
    EXPECT_EQ(child_string(args, 4), rows[i].body) << rows[i].title;
    EXPECT_EQ(hint(args, "desktop-entry"), kSender.desktop_id) << rows[i].title;
  }
}

TEST(Notifications, NoServerIsAFailure) {
  // Guards the premise of the test: a daemon left over from elsewhere would make the first show()
  // succeed. The mock's destructor waits until its name is gone for this reason.
  ASSERT_FALSE(platform_test::name_has_owner("org.freedesktop.Notifications"));
  const auto shown = nt::show(kSender, {"Download failed", "report.pdf could not be saved.", ""});
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("could not be shown"), std::string::npos) << shown.error();
  const auto capabilities = nt::server_capabilities();
  EXPECT_FALSE(capabilities);

  // A server that comes later is used.
  const auto daemon = start_daemon();
  ASSERT_TRUE(daemon->running());
  const auto later = nt::show(kSender, {"Back", "", ""});
  EXPECT_TRUE(later) << later.error();
  // One call and not two: the notification that failed earlier was not kept back and delivered
  // once a server appeared.
  EXPECT_EQ(daemon->calls("Notify").size(), 1u);
}

TEST(Notifications, BadTextIsRefusedBeforeAnythingIsSent) {
  const auto daemon = start_daemon();
  ASSERT_TRUE(daemon->running());
  struct Row {
    nt::Sender sender;
    nt::Notification notification;
  };
  // Length 10 is 3 bytes of "nul", the NUL and 6 bytes of "inside", so the NUL is part of the
  // body. In "\xc3\x28" a two-byte UTF-8 lead is followed by a byte that cannot continue it. The
  // last two rows have valid text but a bad sender.
  const Row rows[] = {
      {kSender, {"bad \xff title", "", ""}},
      {kSender, {"title", std::string("nul\0inside", 10), ""}},
      {kSender, {"title", "", "\xc3\x28"}},
      {{"", kSender.desktop_id}, {"title", "", ""}},
      {{"Tavrenhold", "not/an/id"}, {"title", "", ""}},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(nt::show(row.sender, row.notification))
        << row.sender.app_name << "|" << row.sender.desktop_id << "|" << row.notification.title;
  }
  // A false result could also come from a server's error reply; the empty call log shows that
  // nothing reached the daemon.
  EXPECT_TRUE(daemon->calls("Notify").empty());
}

TEST(Notifications, ReportsWhetherTheServerReadsMarkupInBodies) {
  {
    // The inner scope ends this daemon before the next one starts, since both claim the same bus
    // name.
    const auto daemon = start_daemon();
    ASSERT_TRUE(daemon->running());
    const auto capabilities = nt::server_capabilities();
    ASSERT_TRUE(capabilities) << capabilities.error();
    EXPECT_TRUE(capabilities->body_markup());
    EXPECT_TRUE(capabilities->has("body"));
  }
  const auto plain = start_daemon(R"({"capabilities": "body actions persistence"})");
  ASSERT_TRUE(plain->running());
  const auto capabilities = nt::server_capabilities();
  ASSERT_TRUE(capabilities) << capabilities.error();
  EXPECT_FALSE(capabilities->body_markup());
  EXPECT_EQ(capabilities->names, (std::vector<std::string>{"body", "actions", "persistence"}));
}

TEST(Notifications, EscapesBodyMarkup) {
  struct Row {
    const char* text;
    const char* expected;
  };
  // Text that looks escaped is escaped again: "&amp;" becomes "&amp;amp;", so a server that reads
  // markup shows the original characters. Quotes stay as they are.
  for (const Row row : {Row{"plain", "plain"}, Row{"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
                        Row{"a & b", "a &amp; b"}, Row{"&amp;", "&amp;amp;"},
                        Row{"it's \"q\"", "it's \"q\""}, Row{"", ""}, Row{"ü<", "ü&lt;"}}) {
    EXPECT_EQ(nt::escape_body_markup(row.text), row.expected) << row.text;
  }
}

// Listens for launcher-entry updates on a connection of its own, as a dock would.
class BadgeListener {
 public:
  // The null sender and object path match signals from anyone and on any path, so the tests can
  // check the path themselves. The callback runs when the main context is iterated, not at the
  // moment a signal arrives.
  BadgeListener() {
    subscription_ = g_dbus_connection_signal_subscribe(
        platform_test::bus(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &BadgeListener::on_signal, this, nullptr);
    // A round trip on the same connection: the bus has our match rule once it answers.
    platform::glib::ErrorSlot error;
    const VariantPtr id(g_dbus_connection_call_sync(
        platform_test::bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        error.out()));
    EXPECT_TRUE(id) << error.message();
  }
  // The subscription holds this object's address, so a copy would not receive updates and would
  // unsubscribe the original when destroyed.
  BadgeListener(const BadgeListener&) = delete;
  BadgeListener& operator=(const BadgeListener&) = delete;
  ~BadgeListener() { g_dbus_connection_signal_unsubscribe(platform_test::bus(), subscription_); }

  // The two has_ flags tell a property that was absent or of the wrong type from one that was sent
  // with the same value as the default here.
  struct Update {
    std::string path;
    std::string app_uri;
    gint64 count = -1;
    bool visible = false;
    bool has_count = false;
    bool has_visible = false;
  };
  std::vector<Update> updates;

 private:
  static void on_signal(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* path,
                        const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters,
                        gpointer self) {
    Update update;
    update.path = path;
    // Checked before the children are read, because the accessors below rely on a string followed
    // by a dictionary.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) {
      ADD_FAILURE() << "Update has the type " << g_variant_get_type_string(parameters);
      return;
    }
    update.app_uri = child_string(parameters, 0);
    const VariantPtr properties(g_variant_get_child_value(parameters, 1));
    // The lookup matches the type as well as the key: a count sent as a 32-bit integer gives null
    // here and leaves has_count false.
    const VariantPtr count(g_variant_lookup_value(properties.get(), "count", G_VARIANT_TYPE_INT64));
    const VariantPtr visible(
        g_variant_lookup_value(properties.get(), "count-visible", G_VARIANT_TYPE_BOOLEAN));
    update.has_count = count != nullptr;
    update.has_visible = visible != nullptr;
    if (count) update.count = g_variant_get_int64(count.get());
    if (visible) update.visible = g_variant_get_boolean(visible.get()) != FALSE;
    static_cast<BadgeListener*>(self)->updates.push_back(update);
  }
  guint subscription_ = 0;
};

TEST(Badge, SendsTheLauncherEntryUpdate) {
  BadgeListener listener;
  struct Row {
    std::uint32_t count;
    bool visible;
  };
  // Zero hides the badge, other counts show it. 4294967295 is the largest 32-bit count and would
  // turn into -1 if it passed through a signed 32-bit integer on the way.
  const Row rows[] = {{5, true}, {9999, true}, {0, false}, {4294967295U, true}, {1, true}};
  for (const Row row : rows) {
    auto sent = nt::set_badge(kSender.desktop_id, row.count);
    ASSERT_TRUE(sent) << row.count << ": " << sent.error();
  }
  // Waiting runs the main loop that delivers the signals. The condition is "at least", so a
  // surplus update ends the wait as well and is then caught by the exact comparison below.
  ASSERT_TRUE(platform_test::spin_until([&] { return listener.updates.size() >= std::size(rows); }))
      << "updates seen: " << listener.updates.size();
  ASSERT_EQ(listener.updates.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& update = listener.updates[i];
    EXPECT_EQ(update.app_uri, "application://com.example.Tavrenhold.desktop");
    EXPECT_TRUE(g_variant_is_object_path(update.path.c_str())) << update.path;
    ASSERT_TRUE(update.has_count && update.has_visible) << rows[i].count;
    EXPECT_EQ(update.count, static_cast<gint64>(rows[i].count));
    EXPECT_EQ(update.visible, rows[i].visible) << rows[i].count;
  }
}

TEST(Badge, RefusesABadDesktopId) {
  BadgeListener listener;
  for (const std::string_view bad : {"", "a/b", "app.desktop\n", ".hidden"}) {
    EXPECT_FALSE(nt::set_badge(bad, 3)) << bad;
  }
  // Acts as an end marker: the bus keeps the order of messages from one sender, so an update for a
  // refused id would arrive before this one and make the count larger than 1.
  ASSERT_TRUE(nt::set_badge("com.example.Other", 2));
  ASSERT_TRUE(platform_test::spin_until([&] { return !listener.updates.empty(); }));
  ASSERT_EQ(listener.updates.size(), 1u) << "only the valid id was sent";
  EXPECT_EQ(listener.updates.front().app_uri, "application://com.example.Other.desktop");
}

}  // namespace
