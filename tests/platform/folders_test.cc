/*
 * Runs the config, data and download folder functions against real directories below HOME and the
 * XDG paths, then compares the returned path, error text, mode bits and file contents with what is
 * on disk. The fixture removes those roots before a test, so a folder found afterwards was made by
 * the test or by the call under test. Download settings reach the code through user-dirs.dirs,
 * which GLib caches per process, so a change to the file has to be followed by a cache reload.
 * Most obstacles are plain files placed where a directory is needed.
 */
#include "platform/folders/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/session_support.h"

namespace {

namespace fs = std::filesystem;
using platform_test::config_home;
using platform_test::data_home;
using platform_test::home;

constexpr const char* kId = "com.example.Tavrenhold";

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so a
// directory whose st_mode is 040700 compares equal to 0700. If stat fails, the failure is recorded
// and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes the roots themselves, not just their contents: the first test checks the mode of a
    // config_home() that the call had to create. Paths that do not exist are no error for
    // remove_all.
    for (const auto& root : {config_home(), data_home(), home() / "Fetched"}) {
      fs::remove_all(root);
    }
    fs::remove(config_home().parent_path() / "user-dirs.dirs");
    set_user_dirs("");
  }
  void TearDown() override { set_user_dirs(""); }

  // Writes $XDG_CONFIG_HOME/user-dirs.dirs (none when empty) and makes GLib read it again.
  static void set_user_dirs(const std::string& content) {
    const fs::path file = config_home() / "user-dirs.dirs";
    if (content.empty()) {
      fs::remove(file);
    } else {
      platform_test::write_file(file, content);
    }
    // GLib goes on answering from its cache after the file changes, so without this call a test
    // would see the folders of an earlier one.
    g_reload_user_special_dirs_cache();
  }
};

TEST_F(FoldersTest, CreatesPrivateConfigAndDataFolders) {
  const auto config = platform::folders::config_dir(kId);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, config_home() / kId);
  EXPECT_TRUE(fs::is_directory(*config));
  EXPECT_EQ(mode_of(*config), 0700u);
  EXPECT_EQ(mode_of(config_home()), 0700u) << "a missing XDG_CONFIG_HOME is made private too";

  const auto data = platform::folders::data_dir(kId);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, data_home() / kId);
  EXPECT_EQ(mode_of(*data), 0700u);

  // Asking again answers the same folder and keeps what is inside.
  platform_test::write_file(*config / "preferences.json", "{}");
  const auto again = platform::folders::config_dir(kId);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *config);
  EXPECT_EQ(platform_test::read_file(*config / "preferences.json"), "{}");
}

TEST_F(FoldersTest, TightensAnExistingFolderOpenToOthers) {
  struct Row {
    mode_t before;
    mode_t after;
  };
  // The rows cover modes that are too open, one that is already right, and 0500, where the owner's
  // missing write bit has to be added: 0500 becomes 0700, so the mode is set rather than merely
  // masked.
  for (const Row row :
       {Row{0755, 0700}, Row{0777, 0700}, Row{0750, 0700}, Row{0700, 0700}, Row{0500, 0500}}) {
    const fs::path folder = data_home() / kId;
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), row.before), 0);
    const auto data = platform::folders::data_dir(kId);
    ASSERT_TRUE(data) << std::oct << row.before << ": " << data.error();
    EXPECT_EQ(mode_of(folder), row.after) << "before " << std::oct << row.before;
    // A failed EXPECT above does not end the loop, so the known mode is put back before the next
    // row.
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  }
}

TEST_F(FoldersTest, RefusesWhatIsNotAFolderOfOurs) {
  // A regular file takes the folder's name. Reading it back after the call shows that the refusal
  // neither replaced nor emptied it.
  platform_test::write_file(config_home() / kId, "not a folder");
  const auto config = platform::folders::config_dir(kId);
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().find(kId), std::string::npos) << config.error();
  EXPECT_EQ(platform_test::read_file(config_home() / kId), "not a folder");

  // Stands in the middle on purpose: the checks above need no privileges and have already run, and
  // a failure among them still counts although the rest is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const fs::path foreign = data_home() / kId;
  fs::create_directories(foreign);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  // Wide open, so an attempt to tighten it would show. Root is able to change the mode, which
  // means 0777 at the end proves that the code left the folder alone.
  ASSERT_EQ(chmod(foreign.c_str(), 0777), 0);
  const auto data = platform::folders::data_dir(kId);
  ASSERT_FALSE(data);
  EXPECT_NE(data.error().find("another user"), std::string::npos) << data.error();
  EXPECT_EQ(mode_of(foreign), 0777u) << "a folder of another user is left alone";
}

TEST_F(FoldersTest, RefusesIdentifiersThatAreNotOneFolderName) {
  // The explicit length 5 keeps the embedded NUL and the x after it; a plain literal would end at
  // "nul". The 256-byte name is one longer than the 255 bytes accepted below, which pins the limit
  // from both sides.
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string(".hidden"),
        std::string("a/b"), std::string("../escape"), std::string("tab\there"),
        std::string("nul\0x", 5), std::string("\xff\xfe"), std::string(256, 'a')}) {
    const auto config = platform::folders::config_dir(bad);
    EXPECT_FALSE(config) << "identifier: " << bad;
    const auto downloads = platform::folders::downloads_dir(bad);
    EXPECT_FALSE(downloads) << "identifier: " << bad;
  }
  EXPECT_FALSE(fs::exists(config_home() / "b"));
  EXPECT_TRUE(platform::folders::check_identifier("com.example.Tavrenhold"));
  EXPECT_TRUE(platform::folders::check_identifier(std::string(255, 'a')));
  EXPECT_TRUE(platform::folders::check_identifier("Tavrenhold Desktop ü"));
}

TEST_F(FoldersTest, DownloadsGoToTheUsersDownloadFolderElseTheDataFolder) {
  const fs::path fallback = data_home() / kId / "downloads";
  struct Row {
    const char* what;
    std::string user_dirs;
    fs::path expected;
  };
  // GLib keeps a folder it has read once when it later disappears from user-dirs.dirs, so
  // the rows without a configured folder come first.
  const Row rows[] = {
      {"no user-dirs file", "", fallback},
      {"not configured", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", fallback},
      {"switched off (the home folder)", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", fallback},
      {"cannot be created (a file is in the way)", "XDG_DOWNLOAD_DIR=\"$HOME/blocked/Downloads\"\n",
       fallback},
      {"configured and missing: created", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
       home() / "Fetched"},
      {"configured as an absolute path",
       "XDG_DOWNLOAD_DIR=\"" + (home() / "Abs Dl").string() + "\"\n", home() / "Abs Dl"},
  };
  // With a regular file at $HOME/blocked, no directory can be made below it. It is written once
  // because the loop does not remove it.
  platform_test::write_file(home() / "blocked", "a file");
  for (const Row& row : rows) {
    // Clears the possible targets before the call, so the is_directory check shows that this row's
    // call created the folder and not an earlier one.
    fs::remove_all(home() / "Fetched");
    fs::remove_all(home() / "Abs Dl");
    fs::remove_all(data_home());
    set_user_dirs(row.user_dirs);
    const auto downloads = platform::folders::downloads_dir(kId);
    ASSERT_TRUE(downloads) << row.what << ": " << downloads.error();
    EXPECT_EQ(*downloads, row.expected) << row.what;
    EXPECT_TRUE(fs::is_directory(*downloads)) << row.what;
  }
}

TEST_F(FoldersTest, NoDownloadFolderWhenNeitherCanBeHad) {
  // Blocks both routes: the configured folder has a file as its parent, and the data folder's own
  // name is taken by a file.
  set_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/blocked/Downloads\"\n");
  platform_test::write_file(home() / "blocked", "a file");
  platform_test::write_file(data_home() / kId, "a file where the data folder belongs");
  const auto downloads = platform::folders::downloads_dir(kId);
  ASSERT_FALSE(downloads);
  EXPECT_NE(downloads.error().find("no download folder"), std::string::npos) << downloads.error();

  // The data folder exists but "downloads" in it cannot be made.
  fs::remove(data_home() / kId);
  fs::create_directories(data_home() / kId);
  platform_test::write_file(data_home() / kId / "downloads", "a file");
  // user-dirs.dirs still names the blocked folder, so this call falls back too, but now fails one
  // level deeper, at "downloads" inside a usable data folder.
  const auto blocked = platform::folders::downloads_dir(kId);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("downloads"), std::string::npos) << blocked.error();
}

}  // namespace
