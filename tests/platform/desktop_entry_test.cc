#include "platform/desktop_entry/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/platform/session_support.h"

namespace {

namespace fs = std::filesystem;
namespace de = platform::desktop_entry;
using Argv = std::vector<std::string>;

TEST(ExecValue, QuotesAndEscapesAsLaunchersRead) {
  struct Row {
    Argv argv;
    de::FieldCode field;
    std::string expected;
  };
  const Row rows[] = {
      {{"/usr/bin/tavrenhold"}, de::FieldCode::none, "/usr/bin/tavrenhold"},
      {{"/usr/bin/tavrenhold"}, de::FieldCode::single_url, "/usr/bin/tavrenhold %u"},
      {{"/opt/My App/run"}, de::FieldCode::single_url, "\"/opt/My App/run\" %u"},
      {{"/opt/run", "50%", "100%/x", "%u"}, de::FieldCode::none, "/opt/run 50%% 100%%/x %%u"},
      {{"/opt/say \"hi\"/run"}, de::FieldCode::none, "\"/opt/say \\\\\"hi\\\\\"/run\""},
      {{"/opt/$HOME/run"}, de::FieldCode::none, "\"/opt/\\\\$HOME/run\""},
      {{"/opt/back\\slash/run"}, de::FieldCode::none, "\"/opt/back\\\\\\\\slash/run\""},
      {{"/opt/tick`/run"}, de::FieldCode::none, "\"/opt/tick\\\\`/run\""},
      {{"/opt/it's/run"}, de::FieldCode::none, "\"/opt/it's/run\""},
      {{"/opt/a#b/run", "~", "a;b", "x|y"},
       de::FieldCode::none,
       "\"/opt/a#b/run\" \"~\" \"a;b\" \"x|y\""},
      {{"/bin/x", ""}, de::FieldCode::none, "/bin/x \"\""},
      {{"/bin/x", "two\nlines", "a\tb"}, de::FieldCode::none, "/bin/x \"two\\nlines\" \"a\\tb\""},
      {{"/bin/x", "100% \"$x\""},
       de::FieldCode::single_url,
       "/bin/x \"100%% \\\\\"\\\\$x\\\\\"\" %u"},
      {{"/bin/ünïcødé"}, de::FieldCode::none, "/bin/ünïcødé"},
  };
  for (const Row& row : rows) {
    const auto value = de::exec_value(row.argv, row.field);
    ASSERT_TRUE(value) << row.argv.front() << ": " << value.error();
    EXPECT_EQ(*value, row.expected) << "argv[0]: " << row.argv.front();
  }
}

TEST(ExecValue, RefusesWhatCannotBeWrittenSafely) {
  const Argv rows[] = {
      {},
      {""},
      {"relative/program"},
      {"program"},
      {"/bin/x", std::string("nul\0byte", 8)},
      {"/bin/x", "bell\a"},
      {"/bin/x", "del\x7f"},
      {"/bin/x", "\xc3\x28"},
      {"/opt/100%/run"},
  };
  for (const Argv& argv : rows) {
    const auto value = de::exec_value(argv);
    EXPECT_FALSE(value) << (argv.empty() ? "(empty)" : argv.back());
  }
}

TEST(StringValue, EscapesForKeyFiles) {
  struct Row {
    std::string text;
    std::string expected;
  };
  const Row rows[] = {{"Tavrenhold", "Tavrenhold"},    {"Tavrenhold desktop", "Tavrenhold desktop"},
                      {" padded ", "\\spadded\\s"},    {"a\\b", "a\\\\b"},
                      {"line\nbreak", "line\\nbreak"}, {"طافرنهولد", "طافرنهولد"}};
  for (const Row& row : rows) {
    const auto value = de::string_value(row.text);
    ASSERT_TRUE(value) << row.text << ": " << value.error();
    EXPECT_EQ(*value, row.expected) << row.text;
    // GLib reads it back as the same text.
    const platform::glib::KeyFilePtr file(g_key_file_new());
    const std::string data = "[Desktop Entry]\nName=" + *value + "\n";
    ASSERT_TRUE(
        g_key_file_load_from_data(file.get(), data.c_str(), data.size(), G_KEY_FILE_NONE, nullptr));
    const platform::glib::CharPtr read(
        g_key_file_get_string(file.get(), "Desktop Entry", "Name", nullptr));
    ASSERT_TRUE(read) << row.text;
    EXPECT_EQ(read.get(), row.text);
  }
  EXPECT_FALSE(de::string_value("esc\x1b"));
  EXPECT_FALSE(de::string_value("\xff"));
}

TEST(DesktopId, AcceptsOnlyPlainFileNames) {
  for (const std::string_view good : {"com.example.Tavrenhold", "tavrenhold-desktop", "App_2"}) {
    EXPECT_TRUE(de::check_desktop_id(good)) << good;
  }
  for (const std::string_view bad :
       {"", ".hidden", "-flag", "a/b", "a b", "ü", "a\nb", "x.desktop/"}) {
    EXPECT_FALSE(de::check_desktop_id(bad)) << bad;
  }
  EXPECT_FALSE(de::check_desktop_id(std::string(201, 'a')));
}

// The real check of the quoting: GIO launches the entry and the program receives exactly
// the arguments, whatever its path and arguments hold.
TEST(ExecValue, GioLaunchesWithExactlyTheArguments) {
  const fs::path weird_dir = platform_test::home() / "Apps \"q\" it's $HOME `x` \\ #(1);&|<>~*?";
  const fs::path program = platform_test::copy_recorder_to(weird_dir / "rec ord");
  const Argv arguments = {"--flag=a b", "100%",        "%u",         "$HOME", "it's",
                          "\"quoted\"", "back\\slash", "tab\there",  "",      "~user",
                          "new\nline",  "`tick`",      "semi;colon", "ü"};
  Argv argv = {program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto exec = de::exec_value(argv, de::FieldCode::single_url);
  ASSERT_TRUE(exec) << exec.error();

  const fs::path entry = platform_test::home() / "launch-test.desktop";
  auto written =
      de::write_file(entry, "[Desktop Entry]\nType=Application\nName=Test\nExec=" + *exec + "\n");
  ASSERT_TRUE(written) << written.error();
  // GIO's launcher tolerates escapes that the key-file format does not have; a strict read
  // does not.
  const platform::glib::KeyFilePtr strict(g_key_file_new());
  ASSERT_TRUE(g_key_file_load_from_file(strict.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr));
  platform::glib::ErrorSlot read_error;
  const platform::glib::CharPtr read(
      g_key_file_get_string(strict.get(), "Desktop Entry", "Exec", read_error.out()));
  EXPECT_TRUE(read && !read_error) << read_error.message() << "; Exec=" << *exec;

  const platform::glib::ObjectPtr<GDesktopAppInfo> info(
      g_desktop_app_info_new_from_filename(entry.c_str()));
  ASSERT_TRUE(info) << platform_test::read_file(entry);

  platform_test::clear_records();
  const std::string link = "tavrenhold://open?path=%2Fdashboard%2Forders&x=$y";
  GList uris = {const_cast<char*>(link.c_str()), nullptr, nullptr};
  platform::glib::ErrorSlot error;
  ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info.get()), &uris, nullptr, error.out()))
      << error.message();
  const auto record = platform_test::wait_for_record();
  ASSERT_TRUE(record) << "the program did not start; Exec=" << *exec;
  Argv expected = arguments;
  expected.push_back(link);
  EXPECT_EQ(*record, expected) << "Exec=" << *exec;
}

TEST(CheckProgram, WantsAnExecutableFileByItsAbsolutePath) {
  const fs::path program = platform_test::copy_recorder_to(platform_test::home() / "bin" / "app");
  EXPECT_TRUE(de::check_program(program));
  const fs::path plain = platform_test::home() / "bin" / "plain";
  platform_test::write_file(plain, "not a program");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& bad : {plain, platform_test::home() / "bin", platform_test::home() / "none",
                              fs::path("bin/app")}) {
    EXPECT_FALSE(de::check_program(bad)) << bad;
  }
}

TEST(WriteFile, WritesAtomicallyAndLeavesAnIdenticalFileAlone) {
  const fs::path file = platform_test::home() / "made" / "here" / "entry.desktop";
  ASSERT_TRUE(de::write_file(file, "one\n"));
  EXPECT_EQ(platform_test::read_file(file), "one\n");
  struct stat first {};
  ASSERT_EQ(stat(file.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0644u);

  ASSERT_TRUE(de::write_file(file, "one\n"));
  struct stat second {};
  ASSERT_EQ(stat(file.c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino) << "an identical file is not rewritten";

  ASSERT_TRUE(de::write_file(file, "two\n"));
  EXPECT_EQ(platform_test::read_file(file), "two\n");

  fs::create_directories(platform_test::home() / "a-folder.desktop");
  EXPECT_FALSE(de::write_file(platform_test::home() / "a-folder.desktop", "x"));
}

TEST(CurrentExecutable, NamesThisProgram) {
  const auto path = de::current_executable();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "platform_desktop_entry_test");
}

}  // namespace
