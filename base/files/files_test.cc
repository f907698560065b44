/*
 * Exercises replacement, reading and directory creation against the real filesystem. Each test
 * works in its own new directory under the system's temporary path, so the tests share no files.
 */
#include "base/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace base::files {
namespace {

std::filesystem::path fresh_directory() {
  // mkdtemp overwrites the X characters in place, so it needs a writable buffer; the result points
  // into it and is copied into a path on return.
  std::string pattern = (std::filesystem::temp_directory_path() / "files-test.XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return made;
}

TEST(Files, ReplaceWritesExactBytesPrivatelyAndLeavesNoTemporary) {
  const auto dir = fresh_directory();
  const auto path = dir / "a.json";
  ASSERT_TRUE(replace_file(path, "\"one\""));
  // The explicit length 6 keeps the embedded NUL, where a plain C string would end after two
  // characters.
  ASSERT_TRUE(replace_file(path, std::string("\"t\0wo\"", 6)));
  auto text = read_file(path);
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, std::string("\"t\0wo\"", 6));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.json.tmp"));
  std::filesystem::remove_all(dir);
}

TEST(Files, AFailedReplaceKeepsTheOldContent) {
  const auto dir = fresh_directory();
  const auto path = dir / "a.json";
  ASSERT_TRUE(replace_file(path, "old"));
  // A directory where the temporary must go makes the write fail.
  std::filesystem::create_directory(dir / "a.json.tmp");
  // Opening a directory for writing fails, so replace_file returns before it reaches the rename.
  EXPECT_FALSE(replace_file(path, "new"));
  EXPECT_EQ(**read_file(path), "old");
  std::filesystem::remove_all(dir);
}

TEST(Files, ReadTellsAMissingFileFromAnUnreadableOne) {
  const auto dir = fresh_directory();
  auto missing = read_file(dir / "none");
  ASSERT_TRUE(missing);
  // The outer result is a success; only the optional inside is empty.
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(read_file(dir));  // a directory is no file
  std::filesystem::remove_all(dir);
}

TEST(Files, MakesNestedPrivateDirectories) {
  const auto dir = fresh_directory();
  ASSERT_TRUE(make_private_directories(dir / "a" / "b"));
  struct stat info {};
  // Checks the parent, which only the recursive step creates.
  ASSERT_EQ(::stat((dir / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace base::files
