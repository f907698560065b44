// The menu items that hand things to the desktop: Show Downloads (the last
// finished download revealed in the file manager, or the Downloads folder) and
// Open in Browser (the page's address to the default browser).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime/runtime.h"
#include "shell/testing/fake_application.h"
#include "src/downloads/downloads.h"
#include "src/lib/menu/menu.h"
#include "src/lib/states/service_states.h"
#include "tests/platform/session_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using platform_test::MockService;

std::string file_uri(const fs::path& path) {
  const platform::glib::CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

std::unique_ptr<MockService> start_file_manager() {
  auto manager = std::make_unique<MockService>(
      std::vector<std::string>{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1"},
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
  if (manager->running()) manager->add_method("ShowItems", "ass", "", "");
  return manager;
}

std::vector<std::string> shown_items(MockService& manager) {
  std::vector<std::string> uris;
  for (const auto& call : manager.calls("ShowItems")) {
    const platform::glib::VariantPtr list(g_variant_get_child_value(call.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      const platform::glib::VariantPtr uri(g_variant_get_child_value(list.get(), i));
      uris.emplace_back(g_variant_get_string(uri.get(), nullptr));
    }
  }
  return uris;
}

class DesktopItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_test::install_recorder_handler("test-recorder", {"inode/directory", "x-scheme-handler/https",
                                                              "x-scheme-handler/http", "x-scheme-handler/about"});
    platform_test::clear_records();
    manager_ = start_file_manager();
    ASSERT_TRUE(manager_->running());
    app_ = std::make_unique<shell::testing::FakeApplication>();
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_->main_thread().get()});
    state_ = &app_->manage(std::make_unique<downloads::State>());
    folder_ = platform_test::home() / "Saved files";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    runtime_.reset();
    app_.reset();
  }

  void finished(const fs::path& path) {
    std::lock_guard lock(state_->last_finished_lock);
    state_->last_finished = path;
  }

  std::unique_ptr<MockService> manager_;
  std::unique_ptr<shell::testing::FakeApplication> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
  downloads::State* state_ = nullptr;
  fs::path folder_;
};

TEST_F(DesktopItemsTest, RevealsTheLastFinishedDownload) {
  const fs::path file = folder_ / "invoice 7 (1).pdf";
  platform_test::write_file(file, "%PDF");
  finished(file);
  handle_menu_event(*app_, *runtime_, "downloads");
  ASSERT_TRUE(platform_test::spin_until([&] { return !shown_items(*manager_).empty(); }));
  EXPECT_EQ(shown_items(*manager_), std::vector<std::string>{file_uri(file)});
  EXPECT_TRUE(platform_test::records().empty()) << "no folder was opened as well";
}

TEST_F(DesktopItemsTest, OpensTheDownloadsFolderWhenTheFileIsGoneOrThereIsNone) {
  for (const bool gone : {true, false}) {
    SCOPED_TRACE(gone ? "the file was deleted" : "nothing finished in this run");
    platform_test::clear_records();
    if (gone) {
      const fs::path file = folder_ / "deleted.csv";
      platform_test::write_file(file, "a,b");
      finished(file);
      fs::remove(file);
    } else {
      std::lock_guard lock(state_->last_finished_lock);
      state_->last_finished.reset();
    }
    handle_menu_event(*app_, *runtime_, "downloads");
    const auto expected = downloads::downloads_directory();
    if (expected) {
      const auto record = platform_test::wait_for_record();
      ASSERT_TRUE(record);
      EXPECT_EQ(*record, std::vector<std::string>{expected->string()});
    } else {
      platform_test::spin_until([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_TRUE(platform_test::records().empty());
    }
    EXPECT_TRUE(shown_items(*manager_).empty());
  }
}

TEST_F(DesktopItemsTest, OpenInBrowserHandsOnlyAcceptedAddressesToTheBrowser) {
  struct Case {
    std::string page;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://shop.example.test/dashboard/orders?id=7#top", "https://shop.example.test/dashboard/orders?id=7#top"},
      {"about:blank", std::nullopt},
      {"http://shop.example.test/dashboard", std::nullopt},
      {"https://user:secret@shop.example.test/dashboard", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    platform_test::clear_records();
    if (app_->window("document-1")) app_->window("document-1")->destroy();
    shell::WindowOptions options;
    options.label = "document-1";
    ASSERT_TRUE(app_->create_window(options));
    ASSERT_TRUE(app_->fake_window("document-1")->navigate(c.page));
    app_->fake_window("document-1")->set_focused(true);
    handle_menu_event(*app_, *runtime_, "browser");
    if (c.opened) {
      const auto record = platform_test::wait_for_record();
      ASSERT_TRUE(record);
      EXPECT_EQ(*record, std::vector<std::string>{*c.opened});
    } else {
      platform_test::spin_until([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_TRUE(platform_test::records().empty());
    }
  }
}

}  // namespace
}  // namespace app
