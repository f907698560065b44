/*
 * Registers a desktop entry as the handler of a URL scheme and checks the result from outside: the
 * files left under the test's home, the answer of GIO in this process, and that of a fresh gio
 * process. The fixture clears the user's entries, mimeapps.list and the recorded runs before a
 * test, so each starts with no handler of its own. The registered program is a copy of the
 * recorder, so an opened link can be followed through to the arguments the program received.
 * Answers from GIO in this process are polled, because it learns of file changes late, while file
 * contents are read at once.
 */
#include "platform/url_scheme/url_scheme.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/platform/session_support.h"

namespace {

namespace fs = std::filesystem;
namespace us = platform::url_scheme;

// The id has no ".desktop" suffix; the file name and the lines expected in mimeapps.list carry it.
constexpr const char* kId = "com.example.Tavrenhold";

fs::path entry_file() {
  return platform_test::data_home() / "applications" / "com.example.Tavrenhold.desktop";
}
fs::path mimeapps() { return platform_test::config_home() / "mimeapps.list"; }

// Tells a replaced file from an untouched one: writing a new file and renaming it over the old one
// changes the inode even if the text is the same. An in-place write keeps the inode, so the caller
// compares content as well. If stat fails, the expectation is recorded and the result is 0.
ino_t inode(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

// What a fresh process (GIO's own command-line tool) reports as the scheme's handler.
std::string gio_default_handler(const std::string& scheme) {
  int status = 0;
  const std::string out =
      platform_test::run_program({"/usr/bin/gio", "mime", "x-scheme-handler/" + scheme}, &status);
  // EXPECT, because ASSERT returns without a value and so cannot be used in a function that
  // returns one.
  EXPECT_EQ(status, 0) << out;
  return out;
}

// An existing program for the entries; GIO loads no entry whose program is missing.
std::string program() {
  // The static makes the copy once, on the first call. It outlives the tests, since SetUp does not
  // touch the bin folder.
  static const fs::path path =
      platform_test::copy_recorder_to(platform_test::home() / "bin" / "tavrenhold-desktop");
  return path.string();
}

// GIO in this process sees a freshly written entry once its file monitor has fired.
bool becomes_default(const std::string& scheme) {
  // An error counts as "not yet" but also fails the test on that poll; a plain "no" just runs the
  // main context again until 5 s have passed.
  return platform_test::spin_until(
      [&] {
        const auto ours = us::is_default_handler(scheme, kId);
        EXPECT_TRUE(ours) << ours.error();
        return ours && *ours;
      },
      std::chrono::seconds(5));
}

class UrlSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole folder goes, not only our entry, so a test can also tell whether registration
    // created the folder. Removing what is already absent is no error here.
    fs::remove_all(platform_test::data_home() / "applications");
    fs::remove(mimeapps());
    platform_test::clear_records();
  }
};

TEST_F(UrlSchemeTest, WritesTheEntryAndBecomesTheDefaultHandler) {
  auto registered =
      us::register_handler({"tavrenhold", kId, "Tavrenhold", {program()}, "tavrenhold"});
  ASSERT_TRUE(registered) << registered.error();
  // The complete text is compared, so key order, the " %u" after the program and the final newline
  // all count.
  EXPECT_EQ(platform_test::read_file(entry_file()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.5\n"
            "Name=Tavrenhold\n"
            "Icon=tavrenhold\n"
            "Exec=" +
                program() +
                " %u\n"
                "Terminal=false\n"
                "MimeType=x-scheme-handler/tavrenhold;\n");
  EXPECT_TRUE(becomes_default("tavrenhold"));
  EXPECT_NE(platform_test::read_file(mimeapps())
                .find("x-scheme-handler/tavrenhold=com.example.Tavrenhold.desktop"),
            std::string::npos)
      << platform_test::read_file(mimeapps());
  // The match includes gio's own wording and typographic quotes, so it depends on the language and
  // character set the tests run in.
  const std::string report = gio_default_handler("tavrenhold");
  EXPECT_NE(report.find("Default application for “x-scheme-handler/tavrenhold”: "
                        "com.example.Tavrenhold.desktop"),
            std::string::npos)
      << report;
}

TEST_F(UrlSchemeTest, RegisteringAgainRewritesNothing) {
  // The blank in the folder name means the program has to be quoted in the entry, so the
  // comparison with the existing entry is tried on a quoted command too.
  const fs::path spaced =
      platform_test::copy_recorder_to(platform_test::home() / "Tavren hold" / "app");
  const us::Handler handler{"tavrenhold", kId, "Tavrenhold", {spaced.string()}, ""};
  ASSERT_TRUE(us::register_handler(handler));
  const ino_t entry = inode(entry_file());
  const ino_t list = inode(mimeapps());
  const std::string list_content = platform_test::read_file(mimeapps());
  // Nothing runs the main context between these calls, so they must recognise the finished
  // registration even if GIO in this process has not yet noticed it.
  for (int i = 0; i < 2; ++i) {
    auto again = us::register_handler(handler);
    ASSERT_TRUE(again) << again.error();
  }
  EXPECT_EQ(inode(entry_file()), entry);
  EXPECT_EQ(inode(mimeapps()), list);
  EXPECT_EQ(platform_test::read_file(mimeapps()), list_content);
  EXPECT_TRUE(becomes_default("tavrenhold"));
}

TEST_F(UrlSchemeTest, TakesTheSchemeBackFromAnotherHandler) {
  platform_test::install_recorder_handler("other-app", {"x-scheme-handler/tavrenhold"});
  EXPECT_FALSE(*us::is_default_handler("tavrenhold", kId));
  ASSERT_TRUE(us::register_handler({"tavrenhold", kId, "Tavrenhold", {program()}, ""}));
  EXPECT_TRUE(becomes_default("tavrenhold"));
  // The leading ": " ties the match to gio's default line; the same id in the list of registered
  // applications follows a tab instead.
  EXPECT_NE(gio_default_handler("tavrenhold").find(": com.example.Tavrenhold.desktop"),
            std::string::npos);
}

TEST_F(UrlSchemeTest, RegisteringAgainRestoresALostDefault) {
  const us::Handler handler{"tavrenhold", kId, "Tavrenhold", {program()}, ""};
  ASSERT_TRUE(us::register_handler(handler));
  // GIO in this process has to know the default before the file goes, otherwise there would be no
  // outdated answer to be misled by.
  ASSERT_TRUE(becomes_default("tavrenhold"));
  // Another program drops the association; GIO in this process may not have noticed yet.
  fs::remove(mimeapps());
  ASSERT_TRUE(us::register_handler(handler));
  // Read without polling: the association must be back in the file by the time the call returns.
  EXPECT_NE(platform_test::read_file(mimeapps())
                .find("x-scheme-handler/tavrenhold=com.example.Tavrenhold.desktop"),
            std::string::npos);
  EXPECT_NE(gio_default_handler("tavrenhold").find(": com.example.Tavrenhold.desktop"),
            std::string::npos);
}

// A link opened anywhere on the desktop reaches the program as its one argument after
// its own, whatever the program's path holds.
TEST_F(UrlSchemeTest, AnOpenedLinkStartsTheProgramWithTheLink) {
  const fs::path program = platform_test::copy_recorder_to(
      platform_test::home() / "My Apps \"T\" $HOME `t` it's \\" / "tavrenhold desktop");
  // A single '%' starts a field code in an Exec line, so "100%" has to be escaped there and still
  // reach the program as "100%".
  ASSERT_TRUE(us::register_handler({"tavrenhold",
                                    kId,
                                    "Tavrenhold",
                                    {program.string(), "--from-link", "--data=/srv/100%/x"},
                                    ""}));
  const std::string link = "tavrenhold://connect?address=https%3A%2F%2Fshop.example.test";
  int status = 0;
  const std::string out = platform_test::run_program({"/usr/bin/gio", "open", link}, &status);
  ASSERT_EQ(status, 0) << out;
  // gio open can return before the started program has written its record, hence the wait.
  const auto record = platform_test::wait_for_record();
  ASSERT_TRUE(record) << platform_test::read_file(entry_file());
  EXPECT_EQ(*record, (std::vector<std::string>{"--from-link", "--data=/srv/100%/x", link}));
}

// An installed package's entry in the system folder is the handler when it starts this very
// program for the scheme; any other system entry of the same id leaves the user's own.
TEST_F(UrlSchemeTest, DefersToTheInstalledEntryOfThisProgram) {
  // The variable is used as one folder, so it must be set and hold a single entry, not a
  // colon-separated list.
  const fs::path system_entry =
      fs::path(std::getenv("XDG_DATA_DIRS")) / "applications" / "com.example.Tavrenhold.desktop";
  // Same contents as program() at another path, so an equal file elsewhere must not pass for this
  // program.
  const fs::path other = platform_test::copy_recorder_to(platform_test::home() / "other" / "t");
  struct Row {
    const char* what;
    std::string exec;
    std::string types;
    bool deferred;
  };
  const Row rows[] = {
      {"this program, the scheme", program() + " %u", "x-scheme-handler/tavrenhold;", true},
      {"this program by its name on PATH", "tavrenhold-desktop %u", "text/plain;x-scheme-handler/tavrenhold;",
       true},
      {"another program", other.string() + " %u", "x-scheme-handler/tavrenhold;", false},
      {"this program, another scheme", program() + " %u", "x-scheme-handler/other;", false},
  };
  const std::string path = std::getenv("PATH");
  // Puts the folder of the copy first, so the bare name in the second row resolves to it.
  setenv("PATH", (fs::path(program()).parent_path().string() + ":" + path).c_str(), 1);
  for (const Row& row : rows) {
    // The rows share one test, so what an earlier row registered has to go before the existence
    // checks below mean anything.
    SetUp();
    platform_test::write_file(system_entry, "[Desktop Entry]\nType=Application\nName=Tavrenhold\nExec=" +
                                                row.exec + "\nMimeType=" + row.types + "\n");
    auto registered = us::register_handler({"tavrenhold", kId, "Tavrenhold", {program()}, ""});
    ASSERT_TRUE(registered) << row.what << ": " << registered.error();
    EXPECT_EQ(fs::exists(entry_file()), !row.deferred) << row.what;
    EXPECT_EQ(fs::exists(mimeapps()), !row.deferred) << row.what;
  }
  setenv("PATH", path.c_str(), 1);
  // SetUp cleans only the user's folders; a system entry left here would influence later tests.
  fs::remove(system_entry);
}

TEST_F(UrlSchemeTest, RefusesBadHandlersWithoutWritingAnything) {
  struct Row {
    const char* what;
    us::Handler handler;
  };
  const Row rows[] = {
      {"upper-case scheme", {"Tavrenhold", kId, "T", {program()}, ""}},
      {"scheme starting with a digit", {"1tav", kId, "T", {program()}, ""}},
      {"scheme with a blank", {"tav renhold", kId, "T", {program()}, ""}},
      {"scheme with a slash", {"tav/x", kId, "T", {program()}, ""}},
      {"empty scheme", {"", kId, "T", {program()}, ""}},
      {"bad desktop id", {"tavrenhold", "../x", "T", {program()}, ""}},
      {"no name", {"tavrenhold", kId, "", {program()}, ""}},
      {"relative program", {"tavrenhold", kId, "T", {"t"}, ""}},
      {"missing program", {"tavrenhold", kId, "T", {program() + "-gone"}, ""}},
      {"'%' in the program path", {"tavrenhold", kId, "T", {"/opt/100%/t"}, ""}},
      {"control character in the icon", {"tavrenhold", kId, "T", {program()}, "a\x02"}},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(us::register_handler(row.handler)) << row.what;
  }
  // SetUp removed this folder, so even an empty one left by a refused call would show.
  EXPECT_FALSE(fs::exists(platform_test::data_home() / "applications"));
  EXPECT_FALSE(fs::exists(mimeapps()));
  // Tests for an error, not for the answer "no": a malformed scheme has no answer at all.
  EXPECT_FALSE(us::is_default_handler("Bad", kId));
  EXPECT_TRUE(us::register_handler({"web+tav.x-1", kId, "T", {program()}, ""}))
      << "letters, digits, '+', '-' and '.' make a scheme";
}

}  // namespace
