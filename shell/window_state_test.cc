/*
 * Exercises the window state store against real files in a fresh temporary directory for each
 * test. One test sends geometry through save() and a second store's load(), and looks at the file
 * left on disk. The others write the file by hand, to show which texts load() refuses and that
 * unknown fields do not make it fail.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace shell {
namespace {

class WindowStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/window-state-test.XXXXXX";
    // mkdtemp() replaces the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  void write(const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before a test calls load().
    std::ofstream(directory_ / WindowStateFile::kFileName, std::ios::binary) << text;
  }
  std::filesystem::path directory_;
};

TEST_F(WindowStateFileTest, KeepsGeometryAcrossSaveAndLoad) {
  // `config` does not exist yet, so save() has to create the directory as well.
  WindowStateFile file(directory_ / "config");
  ASSERT_TRUE(file.load());  // no file yet: empty
  EXPECT_FALSE(file.get("pos"));
  file.put("pos", {10, -20, 1360, 900, false});
  file.put("workspace", {0, 0, 1440, 960, true});
  ASSERT_TRUE(file.save());

  WindowStateFile again(directory_ / "config");
  ASSERT_TRUE(again.load());
  EXPECT_EQ(again.get("pos"), (WindowGeometry{10, -20, 1360, 900, false}));
  EXPECT_EQ(again.get("workspace"), (WindowGeometry{0, 0, 1440, 960, true}));
  EXPECT_FALSE(again.get("connection"));

  struct stat info {};
  ASSERT_EQ(stat(again.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A successful save renames its temporary file away, so none may remain.
  EXPECT_FALSE(std::filesystem::exists(again.path().string() + ".tmp"));
}

TEST_F(WindowStateFileTest, RefusesDamagedFilesAndStartsEmpty) {
  // Mostly sound documents with one thing wrong, such as a width of 0, a width written 3.0, text
  // after the end, or the key `x` given twice.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"({"version":2,"windows":{}})",
      R"({"version":1})",
      R"({"version":1,"windows":{"pos":{"x":1,"y":2,"width":0,"height":5,"maximized":false}}})",
      R"({"version":1,"windows":{"pos":{"x":1,"y":2,"width":3.0,"height":5,"maximized":false}}})",
      R"({"version":1,"windows":{"pos":{"x":1,"y":2,"width":3,"height":5,"maximized":"no"}}})",
      R"({"version":1,"windows":{"pos":{"x":1e9,"y":2,"width":3,"height":5,"maximized":false}}})",
      R"({"version":1,"windows":{"pos":{"x":1,"y":2,"width":3,"height":5,"maximized":false}}} trailing)",
      R"({"version":1,"windows":{"pos":{"x":1,"x":9,"y":2,"width":3,"height":5,"maximized":false}}})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    write(text);
    WindowStateFile file(directory_);
    // Put in before loading, to show that a failed load() also drops what the store held already.
    file.put("stale", {1, 1, 1, 1, false});
    EXPECT_FALSE(file.load());
    EXPECT_FALSE(file.get("pos"));
    EXPECT_FALSE(file.get("stale"));
  }
}

TEST_F(WindowStateFileTest, SkipsFieldsItDoesNotKnow) {
  write(R"({"version":1,"windows":{"pos":{"x":1,"y":2,"width":3,"height":4,"maximized":true,"screen":"A"}}})");
  WindowStateFile file(directory_);
  ASSERT_TRUE(file.load());
  EXPECT_EQ(file.get("pos"), (WindowGeometry{1, 2, 3, 4, true}));
}

}  // namespace
}  // namespace shell
