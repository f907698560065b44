#include "platform/opener/opener.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "tests/platform/session_support.h"

namespace {

namespace fs = std::filesystem;
namespace op = platform::opener;
using platform_test::MockService;

// Percent-encodes the path, so "Down loads 100% #1" becomes "Down%20loads%20100%25%20%231". The
// path has to be absolute; GLib returns null otherwise, which comes out as an empty string.
std::string file_uri(const fs::path& path) {
  const platform::glib::CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_test::install_recorder_handler(
        "test-recorder", {"inode/directory", "x-scheme-handler/https", "x-scheme-handler/mailto",
                          "x-scheme-handler/tel", "x-scheme-handler/tavrenhold"});
    platform_test::clear_records();
    // The space, percent sign and hash all change meaning in an address: unescaped, the hash would
    // start a fragment and cut the path short.
    downloads_ = platform_test::home() / "Down loads 100% #1";
    fs::create_directories(downloads_);
    file_ = downloads_ / "report (1).pdf";
    platform_test::write_file(file_, "%PDF");
  }

  // Runs reveal() and waits for its answer.
  std::optional<base::Result<op::Revealed>> reveal(const fs::path& file) {
    auto answer = std::make_shared<std::optional<base::Result<op::Revealed>>>();
    bool returned = false;
    op::reveal(file, [answer, &returned](base::Result<op::Revealed> result) {
      EXPECT_TRUE(returned) << "the answer came before reveal() returned";
      *answer = std::move(result);
    });
    // Set only once reveal() is back, so a callback run from inside the call still sees false and
    // fails the check in the lambda.
    returned = true;
    EXPECT_TRUE(
        platform_test::spin_until([&] { return answer->has_value(); }, std::chrono::seconds(40)));
    // Empty when no answer came within the 40 seconds, so callers test the optional first and the
    // result inside it second.
    return *answer;
  }

  // Starts a mock with no methods of its own and then adds ShowItems, which takes an array of
  // addresses and a startup id ("as" and "s") and returns nothing. The code is Python that the
  // mock runs on a call; raising there turns into a D-Bus error for the caller. The manager is
  // returned even if it did not start, so callers assert running().
  static std::unique_ptr<MockService> start_file_manager(const std::string& show_items_code) {
    auto manager = std::make_unique<MockService>(
        std::vector<std::string>{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1"},
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
    if (manager->running()) manager->add_method("ShowItems", "ass", "", show_items_code);
    return manager;
  }

  fs::path downloads_;
  fs::path file_;
};

TEST_F(OpenerTest, OpensAnAddressWithItsSchemesHandler) {
  for (const char* const uri :
       {"https://shop.example.test/dashboard/orders?id=7&q=a%20b#top", "mailto:owner@example.test",
        "tel:+15551234", "tavrenhold://open?path=%2Fdashboard"}) {
    // wait_for_record() is satisfied by any record, so one left by the previous address would be
    // taken for this one.
    platform_test::clear_records();
    auto opened = op::open_uri(uri);
    ASSERT_TRUE(opened) << uri << ": " << opened.error();
    const auto record = platform_test::wait_for_record();
    ASSERT_TRUE(record) << uri;
    // The whole address has to arrive as one argument with its escapes intact: "%20" and "%2F" are
    // not decoded on the way.
    EXPECT_EQ(*record, std::vector<std::string>{uri});
  }
}

TEST_F(OpenerTest, RefusesMalformedAddressesAndReportsAMissingHandler) {
  for (const std::string_view bad : {"", "no scheme here", "/just/a/path", "https://a b.test/",
                                     "https://a.test/\nx", "https://a.test/\tx", "://x"}) {
    EXPECT_FALSE(op::open_uri(bad)) << bad;
  }
  // Well formed, unlike the addresses above, so this one fails for lack of a handler and not in
  // the syntax check.
  const auto unhandled = op::open_uri("nothing-handles-this://x");
  ASSERT_FALSE(unhandled);
  EXPECT_EQ(unhandled.error().find("nothing-handles-this"), std::string::npos)
      << "the address stays out of the error: " << unhandled.error();
  EXPECT_TRUE(platform_test::records().empty());
}

TEST_F(OpenerTest, OpensAFolderWithTheFolderHandler) {
  auto opened = op::open_folder(downloads_);
  ASSERT_TRUE(opened) << opened.error();
  const auto record = platform_test::wait_for_record();
  ASSERT_TRUE(record);
  // GIO hands a local folder to the handler as its path.
  EXPECT_EQ(*record, std::vector<std::string>{downloads_.string()});

  // A missing folder, an existing file and a relative path are each refused.
  EXPECT_FALSE(op::open_folder(downloads_ / "missing"));
  EXPECT_FALSE(op::open_folder(file_)) << "a file is not a folder";
  EXPECT_FALSE(op::open_folder("relative/folder"));
}

TEST_F(OpenerTest, RevealsTheCanonicalFileInTheFileManager) {
  const auto manager = start_file_manager("");
  ASSERT_TRUE(manager->running());
  const fs::path link = platform_test::home() / "link to downloads";
  fs::create_directory_symlink(downloads_, link);

  // The path goes through a symlink and a "." component, yet the file manager is expected to get
  // the address of file_ itself, so both have to be resolved before the call.
  const auto answer = reveal(link / "." / "report (1).pdf");
  ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error() : "no answer");
  EXPECT_EQ(answer->value(), op::Revealed::in_file_manager);

  const auto calls = manager->calls("ShowItems");
  ASSERT_EQ(calls.size(), 1u);
  const platform::glib::VariantPtr uris(g_variant_get_child_value(calls[0].get(), 0));
  ASSERT_EQ(g_variant_n_children(uris.get()), 1u);
  const platform::glib::VariantPtr uri(g_variant_get_child_value(uris.get(), 0));
  EXPECT_EQ(g_variant_get_string(uri.get(), nullptr), file_uri(file_));
  const platform::glib::VariantPtr startup(g_variant_get_child_value(calls[0].get(), 1));
  EXPECT_STREQ(g_variant_get_string(startup.get(), nullptr), "");
  EXPECT_TRUE(platform_test::records().empty()) << "no folder was opened as well";
}

TEST_F(OpenerTest, OpensTheFolderWhenNoFileManagerShowsTheFile) {
  struct Row {
    const char* what;
    bool with_manager;
    const char* show_items_code;
  };
  const Row rows[] = {
      {"no file manager on the bus", false, ""},
      {"the file manager fails", true,
       "raise dbus.exceptions.DBusException('cannot', name='org.freedesktop.DBus.Error.Failed')"},
  };
  for (const Row& row : rows) {
    platform_test::clear_records();
    // Declared inside the loop so that a manager is stopped, and its bus name released, at the end
    // of its own round.
    std::unique_ptr<MockService> manager;
    if (row.with_manager) {
      manager = start_file_manager(row.show_items_code);
      ASSERT_TRUE(manager->running()) << row.what;
    }
    const auto answer = reveal(file_);
    ASSERT_TRUE(answer && answer->has_value())
        << row.what << ": " << (answer ? answer->error() : "no answer");
    EXPECT_EQ(answer->value(), op::Revealed::folder_opened) << row.what;
    const auto record = platform_test::wait_for_record();
    ASSERT_TRUE(record) << row.what;
    // The handler gets the folder that contains the file, not the file, which would otherwise be
    // opened in a viewer.
    EXPECT_EQ(*record, std::vector<std::string>{downloads_.string()}) << row.what;
    if (manager) {
      // The failing manager was asked exactly once before the folder was opened instead.
      EXPECT_EQ(manager->calls("ShowItems").size(), 1u) << row.what;
    }
  }
}

TEST_F(OpenerTest, RevealOfAMissingFileFailsWithoutOpeningAnything) {
  const auto manager = start_file_manager("");
  ASSERT_TRUE(manager->running());
  const auto answer = reveal(downloads_ / "gone.pdf");
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->has_value());
  EXPECT_NE(answer->error().find("gone.pdf"), std::string::npos) << answer->error();
  // The manager is running and would have answered, so an empty log means the missing file was
  // noticed before anything went over the bus.
  EXPECT_TRUE(manager->calls("ShowItems").empty());
  EXPECT_TRUE(platform_test::records().empty());
}

}  // namespace
