#include "platform/autostart/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/platform/session_support.h"

namespace {

namespace fs = std::filesystem;
namespace as = platform::autostart;

constexpr const char* kId = "com.example.Tavrenhold";

fs::path user_entry() {
  return platform_test::config_home() / "autostart" / "com.example.Tavrenhold.desktop";
}
fs::path system_entry() {
  return platform_test::system_config_dir() / "autostart" / "com.example.Tavrenhold.desktop";
}

// An existing program for the entries; launchers want one.
std::string program() {
  static const fs::path path =
      platform_test::copy_recorder_to(platform_test::home() / "bin" / "tavrenhold-desktop");
  return path.string();
}

bool enabled() {
  const auto answer = as::is_enabled(kId);
  EXPECT_TRUE(answer) << answer.error();
  return answer && *answer;
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(platform_test::config_home() / "autostart");
    fs::remove_all(platform_test::system_config_dir() / "autostart");
    platform_test::clear_records();
  }
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  EXPECT_FALSE(enabled());
  auto made = as::enable({kId, "Tavrenhold", {program()}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(platform_test::read_file(user_entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.5\n"
            "Name=Tavrenhold\n"
            "Exec=" +
                program() +
                "\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(enabled());

  ASSERT_TRUE(as::disable(kId));
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_FALSE(enabled());
  EXPECT_TRUE(as::disable(kId)) << "disabling twice is fine";
}

TEST_F(AutostartTest, EnablingAgainChangesNothing) {
  const fs::path spaced =
      platform_test::copy_recorder_to(platform_test::home() / "Tavren hold" / "app");
  const as::Entry entry{kId, "Tavrenhold", {spaced.string(), "--hidden"}};
  ASSERT_TRUE(as::enable(entry));
  struct stat first {};
  ASSERT_EQ(stat(user_entry().c_str(), &first), 0);
  ASSERT_TRUE(as::enable(entry));
  struct stat second {};
  ASSERT_EQ(stat(user_entry().c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  EXPECT_TRUE(enabled());
}

// The session starts the entry the way GIO does: the program gets exactly its arguments,
// whatever its path holds.
TEST_F(AutostartTest, TheEntryStartsTheProgramWithItsExactPath) {
  const fs::path program = platform_test::copy_recorder_to(
      platform_test::home() / "Program Files \"x\" $HOME `y` it's \\ #;&" / "tavrenhold");
  const std::vector<std::string> command = {program.string(), "--minimized", "50% off",
                                            "--data=/srv/100%/x", "$USER"};
  auto made = as::enable({kId, "Tavrenhold Desktop", command});
  ASSERT_TRUE(made) << made.error();

  const platform::glib::ObjectPtr<GDesktopAppInfo> info(
      g_desktop_app_info_new_from_filename(user_entry().c_str()));
  ASSERT_TRUE(info) << platform_test::read_file(user_entry());
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info.get())), "Tavrenhold Desktop");
  platform::glib::ErrorSlot error;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out()))
      << error.message();
  const auto record = platform_test::wait_for_record();
  ASSERT_TRUE(record) << platform_test::read_file(user_entry());
  EXPECT_EQ(*record,
            (std::vector<std::string>{"--minimized", "50% off", "--data=/srv/100%/x", "$USER"}));
}

TEST_F(AutostartTest, ReadsTheStateTheSessionWouldSee) {
  struct Row {
    const char* what;
    std::string content;
    bool expected;
  };
  const Row rows[] = {
      {"switched off by the desktop's settings",
       "[Desktop Entry]\nType=Application\nName=T\nExec=/bin/t\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"hidden", "[Desktop Entry]\nType=Application\nName=T\nExec=/bin/t\nHidden=true\n", false},
      {"no Exec line", "[Desktop Entry]\nType=Application\nName=T\n", false},
      {"not a desktop entry", "this is not a key file\n", false},
      {"another group only", "[Other]\nExec=/bin/t\n", false},
      {"plain entry", "[Desktop Entry]\nType=Application\nName=T\nExec=/bin/t\n", true},
      {"explicitly on",
       "[Desktop Entry]\nType=Application\nName=T\nExec=/bin/t\nHidden=false\n"
       "X-GNOME-Autostart-enabled=true\n",
       true},
  };
  for (const Row& row : rows) {
    platform_test::write_file(user_entry(), row.content);
    const auto answer = as::is_enabled(kId);
    ASSERT_TRUE(answer) << row.what << ": " << answer.error();
    EXPECT_EQ(*answer, row.expected) << row.what;
  }
  // Enabling replaces a switched-off entry.
  platform_test::write_file(user_entry(), rows[0].content);
  ASSERT_TRUE(as::enable({kId, "Tavrenhold", {program()}}));
  EXPECT_TRUE(enabled());
}

TEST_F(AutostartTest, DisablingMasksASystemWideEntry) {
  platform_test::write_file(system_entry(),
                            "[Desktop Entry]\nType=Application\nName=T\nExec=/usr/bin/t\n");
  EXPECT_TRUE(enabled()) << "the system-wide entry counts when the user has none";

  ASSERT_TRUE(as::disable(kId));
  EXPECT_EQ(platform_test::read_file(user_entry()),
            "[Desktop Entry]\nType=Application\nName=com.example.Tavrenhold\nHidden=true\n");
  EXPECT_FALSE(enabled());
  EXPECT_TRUE(fs::exists(system_entry())) << "the system-wide entry is not touched";

  ASSERT_TRUE(as::enable({kId, "Tavrenhold", {program()}}));
  EXPECT_TRUE(enabled());
}

TEST_F(AutostartTest, RefusesBadEntriesWithoutWritingAnything) {
  struct Row {
    const char* what;
    as::Entry entry;
  };
  const Row rows[] = {
      {"bad desktop id", {"../evil", "T", {program()}}},
      {"empty desktop id", {"", "T", {program()}}},
      {"no name", {kId, "", {program()}}},
      {"control character in the name", {kId, "T\x01", {program()}}},
      {"no command", {kId, "T", {}}},
      {"relative program", {kId, "T", {"bin/t"}}},
      {"missing program", {kId, "T", {program() + "-gone"}}},
      {"'%' in the program path", {kId, "T", {"/opt/100%/t"}}},
      {"invalid UTF-8 argument", {kId, "T", {program(), "\xff"}}},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(as::enable(row.entry)) << row.what;
  }
  EXPECT_FALSE(fs::exists(platform_test::config_home() / "autostart"));
  EXPECT_FALSE(fs::exists(platform_test::config_home() / "evil.desktop"));
  EXPECT_FALSE(as::is_enabled("a/b"));
  EXPECT_FALSE(as::disable("a/b"));
}

}  // namespace
