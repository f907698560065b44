/*
 * Checks the naming rules, the reservation of names and the download hook against real files on
 * disk. Names are tested as plain string tables, reservations in a temporary folder, and the hook
 * with a fake application whose State holds the open destinations by address, the placeholders and
 * the last finished path. In the hook tests a download passes through start(), which reserves a
 * path, then a write or a swap that plays the engine's part, then end(), which settles the
 * records. The tests read those records under the State's own locks, since runtime threads exist
 * beside the test.
 */
#include "src/downloads/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/testing/fake_application.h"

namespace downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A file that cannot be opened reads as an empty string, so compare with non-empty content when
// the file's existence matters.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates an existing file in place, so its inode stays the same and only size and content
// change. The temporary stream closes at the end of the statement, so the next line already sees
// the content.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

fs::path folder_of(const std::string& path) { return fs::path(path).parent_path(); }

TEST(PlainFileName, OnePlainComponent) {
  struct Row {
    std::string proposed;
    std::string expected;
  };
  const Row rows[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/abs/path/x.csv", "x.csv"},
      {"C:\\Users\\me\\evil.exe", "evil.exe"},
      {"dir/..", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"folder/", "download"},
      {"\\", "download"},
      {std::string("a\0b\x01\x1f\x7f.txt", 10), "ab.txt"},
      {"line\nbreak\r.txt", "linebreak.txt"},
      {"c1\xC2\x85\xC2\x9F.txt", "c1.txt"},
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
      {"t\xC3\xA4glich \xD8\xB9.pdf", "t\xC3\xA4glich \xD8\xB9.pdf"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee.txt", "abcde.txt"},
      {"\u2066a\u2067b\u2068c\u2069.txt", "abc.txt"},
      {"\u2069\u202E", "download"},
      {"keep\u2029\u206A\u200F.txt", "keep\u2029\u206A\u200F.txt"},
      {".env", ".env"},
      {"  spaced  .txt", "  spaced  .txt"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(plain_file_name(row.proposed), row.expected) << "proposed: " << row.proposed;
  }
}

TEST(CandidateName, NumbersBeforeTheExtension) {
  struct Row {
    std::string name;
    std::uint64_t n;
    std::string expected;
  };
  // Only the last '.' splits, so "archive.tar.gz" is numbered before ".gz". In ".env" the '.'
  // begins the name, so the whole name is the stem; in "file." the extension is the single '.',
  // which still follows the number.
  const Row rows[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"README", 1, "README (1)"},
      {".env", 1, ".env (1)"},
      {"file.", 1, "file (1)."},
      {"download", 2, "download (2)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(candidate_name(split_file_name(row.name), row.n), row.expected) << row.name << " #" << row.n;
  }
}

TEST(CandidateName, LongNamesKeepTheExtensionAndTheNumberWithin255Bytes) {
  struct Row {
    std::string name;
    std::uint64_t n;
    std::string expected;
  };
  const std::string arabic = "\xD8\xB9";  // two bytes
  // With ".pdf" (4 bytes) the stem may take 251 bytes, with " (1)" 247, and with the largest
  // number 228, as its 20 digits, the space and the brackets take 23. Two-byte letters round down:
  // 251 bytes hold 125 of them, 247 hold 123. When the extension alone is too long, the stem keeps
  // one code point and the extension is cut: 1 + 4 + 1 + 249 = 255.
  const Row rows[] = {
      {repeat("a", 300) + ".pdf", 0, repeat("a", 251) + ".pdf"},
      {repeat("a", 300) + ".pdf", 1, repeat("a", 247) + " (1).pdf"},
      {repeat("a", 300) + ".pdf", 18446744073709551615ULL,
       repeat("a", 251 - 23) + " (18446744073709551615).pdf"},
      {repeat("a", 251) + ".pdf", 0, repeat("a", 251) + ".pdf"},
      {repeat(arabic, 200) + ".pdf", 0, repeat(arabic, 125) + ".pdf"},  // 251 bytes would split one
      {repeat(arabic, 200) + ".pdf", 1, repeat(arabic, 123) + " (1).pdf"},
      {"a." + repeat("x", 300), 1, "a (1)." + repeat("x", 255 - 4 - 1 - 1)},
      {"a." + repeat("x", 252), 0, "a." + repeat("x", 252)},  // 254 bytes: nothing to cut
      {"\xD8\xB9." + repeat("x", 300), 0, "\xD8\xB9." + repeat("x", 252)},
  };
  for (const Row& row : rows) {
    const std::string name = candidate_name(split_file_name(row.name), row.n);
    EXPECT_LE(name.size(), kMaxFileNameBytes) << row.name.size() << " #" << row.n;
    EXPECT_EQ(name, row.expected) << row.name.size() << " bytes, #" << row.n;
  }
}

// Gives each test an empty folder of its own. The process id and the test's name are in the path,
// so test processes running side by side do not share one.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("downloads-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a crashed run with the same process id may have left, since a leftover file
    // would shift the expected numbers.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(Folder, TakenNamesOfEveryKindArePassedOver) {
  write_file(folder_ / "report.pdf", "old");
  write_file(folder_ / "report (1).pdf", "old");
  fs::create_directory(folder_ / "report (2).pdf");
  // A check that follows links would call this name free, and creating a file through the link
  // would write to its target.
  fs::create_symlink("/nonexistent/target", folder_ / "report (3).pdf");  // dangling
  fs::create_symlink(folder_ / "report.pdf", folder_ / "report (4).pdf");
  auto reserved = reserve_destination(folder_, "report.pdf");
  ASSERT_TRUE(reserved) << std::strerror(reserved.error().error);
  EXPECT_EQ(reserved->path, folder_ / "report (5).pdf");
  // symlink_status does not follow links, so a link to a regular file would fail here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(reserved->path)));
  EXPECT_EQ(fs::file_size(reserved->path), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(reserved->path.c_str(), &info), 0);
  // The identity is the device and inode of the file now at the path, which later tells the
  // placeholder from another file of the same name.
  EXPECT_EQ(reserved->identity, (FileIdentity{info.st_dev, info.st_ino}));
  EXPECT_EQ(read_file(folder_ / "report.pdf"), "old");
  EXPECT_FALSE(fs::exists(fs::path("/nonexistent/target")));

  // The reservation itself takes the name: the next one gets the next number.
  auto next = reserve_destination(folder_, "report.pdf");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->path, folder_ / "report (6).pdf");
}

TEST_F(Folder, ConcurrentReservationsNeverShareAName) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  // Each thread appends only to its own list, so the lists need no lock; they are read after the
  // joins.
  std::vector<std::vector<fs::path>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread's index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto reserved = reserve_destination(folder_, "same.csv");
        if (reserved) taken[static_cast<std::size_t>(t)].push_back(reserved->path);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<fs::path> all;
  for (const auto& list : taken) all.insert(list.begin(), list.end());
  // A failed reservation adds no path and a shared one collapses in the set, so either would leave
  // fewer than 8 * 25 = 200.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(all.count(folder_ / "same.csv"));
  // 200 reservations use the plain name and the numbers 1 to 199, so the highest is "same
  // (199).csv".
  EXPECT_TRUE(all.count(folder_ / ("same (" + std::to_string(kThreads * kEach - 1) + ").csv")));
}

// A missing folder must end the search at the first candidate, still without a number; trying
// further numbers would never succeed.
TEST_F(Folder, OtherFailuresNameTheCandidate) {
  auto missing = reserve_destination(folder_ / "no-such-folder", "x.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, folder_ / "no-such-folder" / "x.pdf");
  EXPECT_EQ(missing.error().error, ENOENT);
}

// The hook with the in-memory shell, in a download folder of the test's own
// (HOME and the XDG folders come from the test's environment).
class Hook : public ::testing::Test {
 protected:
  static fs::path home() { return std::getenv("HOME"); }
  static fs::path downloads() { return home() / "Downloads"; }
  static fs::path fallback() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "com.tavrenhold.desktop" / "downloads";
  }

  // Deletes the whole folder that HOME names, so the test environment must point HOME at a
  // throwaway folder. HOME, XDG_CONFIG_HOME and XDG_DATA_HOME must be set, because a path cannot
  // be built from a null pointer. The file written here maps the download folder to the one
  // downloads() returns.
  static void SetUpTestSuite() {
    fs::remove_all(home());
    fs::create_directories(fs::path(std::getenv("XDG_CONFIG_HOME")));
    write_file(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  }

  // Both possible folders are removed before each test so that numbering starts at the plain name.
  // The order matters: the runtime needs the application's main thread, and the hooks need the
  // runtime. state_ only points at the State that was handed to app_.
  void SetUp() override {
    fs::remove_all(downloads());
    fs::remove_all(fallback());
    state_ = &app_.manage(std::make_unique<State>());
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_.main_thread().get()});
    hooks_ = download_hooks(app_, *runtime_);
  }
  // Ends the runtime while app_ still lives, since the runtime was given a pointer to its main
  // thread.
  void TearDown() override { runtime_.reset(); }

  std::optional<std::string> start(const std::string& source, const std::string& suggested) {
    return prepare_download_destination(app_, shell::DownloadRequest{source, suggested});
  }
  void end(const std::string& source, std::optional<std::string> path, bool success) {
    announce_finished_download(app_, *runtime_, shell::DownloadEnd{source, std::move(path), success});
  }
  // Returns a copy, so the lock is released before the caller compares it.
  std::optional<fs::path> last() {
    std::lock_guard hold(state_->last_finished_lock);
    return state_->last_finished;
  }

  shell::testing::FakeApplication app_;
  State* state_ = nullptr;
  std::unique_ptr<base::runtime::Runtime> runtime_;
  shell::DownloadHooks hooks_;
};

TEST_F(Hook, TheDownloadFolderIsCreatedAndNamesAreReserved) {
  ASSERT_FALSE(fs::exists(downloads()));
  auto first = start("https://shop.example/r/1", "report.pdf");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (downloads() / "report.pdf").string());
  EXPECT_TRUE(fs::is_directory(downloads()));
  EXPECT_TRUE(fs::exists(*first)) << "the name is held at once";
  auto second = start("https://shop.example/r/2", "report.pdf");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (downloads() / "report (1).pdf").string());
  auto unnamed = start("https://shop.example/r/3", "");
  EXPECT_EQ(unnamed, (downloads() / "download").string());
  // "../" has nothing after its last slash, so it falls back to "download" just as the empty name
  // did and takes number 1.
  auto unnamed_too = start("https://shop.example/r/4", "../");
  EXPECT_EQ(unnamed_too, (downloads() / "download (1)").string());
  {
    std::lock_guard hold(state_->destinations_lock);
    // Four different addresses give four records; one address used twice would give one.
    EXPECT_EQ(state_->destinations.size(), 4u);
    EXPECT_EQ(state_->placeholders.size(), 4u);
  }
  for (const auto& path : {*first, *second, *unnamed, *unnamed_too}) {
    EXPECT_TRUE(hooks_.replaces_placeholder(path)) << path;
  }
  EXPECT_FALSE(hooks_.replaces_placeholder((downloads() / "other.pdf").string()));
}

// Covers three ways a placeholder stops being ours: the same file with content in it, a new empty
// file with another inode, and a link in its place. A test of size alone would miss the second, a
// test of name alone all three.
TEST_F(Hook, OnlyAnUntouchedPlaceholderMayBeReplaced) {
  auto written = start("https://shop.example/a", "a.pdf");
  auto swapped = start("https://shop.example/b", "b.pdf");
  auto linked = start("https://shop.example/c", "c.pdf");
  ASSERT_TRUE(written && swapped && linked);
  write_file(*written, "someone wrote here");
  write_file(folder_of(*swapped) / "swap.tmp", "");  // a new empty file moved over it
  fs::rename(folder_of(*swapped) / "swap.tmp", *swapped);
  fs::remove(*linked);
  fs::create_symlink("/etc/hostname", *linked);
  EXPECT_FALSE(hooks_.replaces_placeholder(*written));
  EXPECT_FALSE(hooks_.replaces_placeholder(*swapped));
  EXPECT_FALSE(hooks_.replaces_placeholder(*linked));
}

TEST_F(Hook, ASuccessIsRememberedAndAFailureRemovesItsPlaceholderOnly) {
  auto good = start("https://shop.example/good", "good.pdf");
  ASSERT_TRUE(good);
  write_file(*good, "content");  // as the engine would, replacing the placeholder
  end("https://shop.example/good", *good, true);
  // last() is read right after end() returns, so the path must be recorded before that call comes
  // back and not by the later task.
  EXPECT_EQ(last(), fs::path(*good));
  EXPECT_EQ(read_file(*good), "content");

  auto bad = start("https://shop.example/bad", "bad.pdf");
  ASSERT_TRUE(bad);
  end("https://shop.example/bad", *bad, false);
  EXPECT_FALSE(fs::exists(*bad)) << "the empty placeholder is gone";
  EXPECT_EQ(last(), fs::path(*good)) << "a failure leaves the last success";

  // A failed download whose file is no longer the placeholder leaves it alone.
  auto replaced = start("https://shop.example/replaced", "replaced.pdf");
  // The failure path must compare the file with its placeholder before removing it; removing by
  // path alone would delete this content.
  ASSERT_TRUE(replaced);
  write_file(*replaced, "not ours any more");
  end("https://shop.example/replaced", *replaced, false);
  EXPECT_EQ(read_file(*replaced), "not ours any more");
  std::lock_guard hold(state_->destinations_lock);
  // Success, failure and the replaced file must each drop their records, or the maps would grow
  // with every download.
  EXPECT_TRUE(state_->destinations.empty());
  EXPECT_TRUE(state_->placeholders.empty());
}

TEST_F(Hook, TheSameAddressTwiceKeepsTheSecondDestination) {
  const std::string address = "https://shop.example/export";
  auto first = start(address, "export.csv");
  auto second = start(address, "export.csv");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  {
    std::lock_guard hold(state_->destinations_lock);
    // Destinations are keyed by address, so the second start overwrites the first's entry, while
    // both files stay reserved under different names.
    ASSERT_EQ(state_->destinations.size(), 1u);
    EXPECT_EQ(state_->destinations.at(address), fs::path(*second));
  }
  write_file(*first, "1");
  end(address, *first, true);
  EXPECT_EQ(last(), fs::path(*first));
  // The second's record is gone with the first; its end names its own path,
  // and its placeholder is still recognised and settled by that path.
  EXPECT_TRUE(hooks_.replaces_placeholder(*second));
  end(address, *second, false);
  EXPECT_FALSE(fs::exists(*second));
  EXPECT_EQ(last(), fs::path(*first));
  // Without a path from the engine the record (none left) names nothing:
  // the last success stays unless this one succeeded.
  end(address, std::nullopt, true);
  // A success without a known path clears the last finished file, so the older download's path is
  // not taken for this one.
  EXPECT_EQ(last(), std::nullopt);
}

TEST_F(Hook, NoFolderAtAllCancelsAndRecordsNothing) {
  // Both the download folder and the fallback are files, not folders.
  fs::create_directories(home());
  write_file(downloads(), "");
  fs::create_directories(fallback().parent_path());
  write_file(fallback(), "");
  EXPECT_FALSE(downloads_directory());
  EXPECT_FALSE(start("https://shop.example/x", "x.pdf"));
  std::lock_guard hold(state_->destinations_lock);
  EXPECT_TRUE(state_->destinations.empty());
  fs::remove(downloads());
  fs::remove(fallback());
}

// The fallback is chosen when the download folder cannot be created, and the name is reserved
// there in the same way, so the download goes on instead of being cancelled.
TEST_F(Hook, TheFallbackFolderServesWhenTheDownloadFolderCannotBeMade) {
  fs::create_directories(home());
  write_file(downloads(), "");  // a file where the folder should be
  auto destination = start("https://shop.example/x", "x.pdf");
  ASSERT_TRUE(destination);
  EXPECT_EQ(*destination, (fallback() / "x.pdf").string());
  fs::remove(downloads());
}

}  // namespace
}  // namespace downloads
