/*
 * Drives the assembled program through a fake application, so windows, dialogs and posted work are
 * under the test's control and no desktop is needed. The fixture empties the test home, builds the
 * context and options as a real start would, then assembles the hooks; a test that needs the
 * managed states must first call run, which performs setup. The icon loader's failure and the
 * navigation rule are checked without the fixture, as neither needs an application.
 */
#include "src/lib/startup/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/app/app_config.h"
#include "config/icons/icons.h"
#include "shell/testing/fake_application.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/startup/context.h"
#include "src/lib/states/launch.h"
#include "src/pos/state.h"
#include "src/thermal/state.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using shell::testing::FakeApplication;

// TAV_TEST_HOME must be set and must name a disposable folder, because SetUp deletes it with
// everything inside.
fs::path home() { return std::getenv("TAV_TEST_HOME"); }
// The program must resolve its folders to these same two paths, or the tests would write and check
// files it does not use.
fs::path config_dir() { return home() / "config" / config::kIdentifier; }
fs::path data_dir() { return home() / "data" / config::kIdentifier; }

// The mask drops the file type bits, so a folder whose st_mode is 040700 compares equal to 0700.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777u;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Preferences or a thermal.sqlite left by an earlier test would change what setup loads.
    fs::remove_all(home());
    fs::create_directories(home());
    auto context = build_context_on_thread(config::assets::AssetSet::embedded());
    ASSERT_TRUE(context) << context.error();
    auto options = application_options(*context);
    ASSERT_TRUE(options) << options.error();
    app_ = std::make_unique<FakeApplication>(*options);
    // Needs app_ first, because it borrows a raw pointer to that application's main thread.
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_->main_thread().get()});
    assemble(*app_, *runtime_);
  }
  // The runtime goes while app_ is still alive, since it points at the application's main thread.
  void TearDown() override { runtime_.reset(); }

  std::unique_ptr<FakeApplication> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
};

// Most expected values are written out instead of read from the configuration, so an unintended
// change there fails the test.
TEST_F(StartupTest, ContextHoldsTheHiddenLauncherAndTheIdentity) {
  auto context = build_context_on_thread(config::assets::AssetSet::embedded());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->version.to_string(), config::kVersionText);
  EXPECT_EQ(context->launcher.label, "connection");
  EXPECT_EQ(context->launcher.title, "Tavrenhold");
  EXPECT_EQ(context->launcher.inner_size, (shell::Size{620, 760}));
  EXPECT_EQ(context->launcher.min_inner_size, (shell::Size{480, 640}));
  EXPECT_TRUE(context->launcher.center);
  EXPECT_FALSE(context->launcher.visible);
  EXPECT_EQ(context->launcher.web_view.url, "tavrenhold-app://localhost/index.html");
}

TEST_F(StartupTest, ContextCarriesTheProgramsIconAtEverySize) {
  auto context = build_context_on_thread(config::assets::AssetSet::embedded());
  ASSERT_TRUE(context);
  std::vector<int> sides;
  for (const platform::icon::RgbaImage& image : context->default_window_icon) {
    EXPECT_EQ(image.width, image.height);
    // Four bytes a pixel: a 16 by 16 image has 1024.
    EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width * image.height * 4));
    // Alpha is the fourth byte of a pixel. At (8, 8) in a 16 wide image the index is (8 × 16 + 8)
    // × 4 + 3 = 547.
    const auto alpha = [&](int x, int y) { return image.pixels[static_cast<std::size_t>((y * image.width + x) * 4 + 3)]; };
    EXPECT_EQ(alpha(0, 0), 0) << image.width << ": the corner is transparent";
    EXPECT_EQ(alpha(image.width / 2, image.height / 2), 255) << image.width;
    sides.push_back(image.width);
  }
  // Comparing whole vectors also fixes the order and rules out duplicates.
  EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 256}));
  auto options = application_options(*context);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->default_window_icon.size(), 6u) << "every window gets it from the shell";
}

TEST(DefaultWindowIcon, AnImageThatDoesNotLoadLeavesNoIconAndAWarning) {
  std::vector<std::string> paths = config::icons::window_icon_paths();
  // Third place means two images load before the failure, so an empty result shows that they are
  // dropped too.
  paths.insert(paths.begin() + 2, "/com/tavrenhold/desktop/icons/missing.png");
  ::testing::internal::CaptureStderr();
  const auto images = load_default_window_icon(paths);
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(images.empty());
  // rfind with position 0 tests for a prefix; the loader's own reason after the last colon is left
  // open.
  EXPECT_EQ(warning.rfind("Could not load the window icon: /com/tavrenhold/desktop/icons/missing.png: ", 0), 0u)
      << warning;
  EXPECT_EQ(warning.back(), '\n');
}

TEST_F(StartupTest, SetupCreatesTheStatesFromThePreferencesAndOpensThePrinterStore) {
  // The folder normally exists already, made by application_options in SetUp, so the mode checked
  // below is the one the program gave it.
  fs::create_directories(config_dir());
  std::ofstream(config_dir() / "preferences.json")
      << R"({"language":"ar","zoom":1.0,"lastPage":null,"announcedUpdate":null,"posPending":250000})";
  // The preferences must be on disk before this call, because setup reads them during it.
  auto ran = app_->run(0, nullptr);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_NE(app_->state<prefs::Store>(), nullptr);
  EXPECT_EQ(app_->state<prefs::Store>()->snapshot().language, "ar");
  ASSERT_NE(app_->state<pos::State>(), nullptr);
  // The file says 250000 and the state holds 100000, so the count is capped on the way in.
  EXPECT_EQ(app_->state<pos::State>()->pending.load(), 100000u);
  EXPECT_FALSE(app_->state<pos::State>()->close_confirmed.load());
  EXPECT_NE(app_->state<thermal::State>(), nullptr);
  EXPECT_NE(app_->state<Launch>(), nullptr);
  EXPECT_NE(app_->state<TopLevel>(), nullptr);
  EXPECT_TRUE(fs::is_regular_file(data_dir() / "thermal.sqlite"));
  EXPECT_EQ(mode_of(config_dir()), 0700u);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  ASSERT_NE(app_->fake_window("connection"), nullptr);
  // Setup alone does not show the launcher; the watch would do so only after its delay.
  EXPECT_FALSE(app_->fake_window("connection")->is_visible());
}

TEST_F(StartupTest, AnUnopenablePrinterStoreFailsSetup) {
  // A folder cannot be opened as a database file, even by root, whereas root would get past
  // removed permissions.
  fs::create_directories(data_dir() / "thermal.sqlite");  // a folder where the file goes
  auto ran = app_->run(0, nullptr);
  EXPECT_FALSE(ran);
}

TEST_F(StartupTest, ShowConnectionWindowTellsThePendingCountFirst) {
  ASSERT_TRUE(app_->run(0, nullptr));
  // Set after run, because setup creates this state from the preferences.
  app_->state<pos::State>()->pending = 3;
  auto* launcher = app_->fake_window("connection");
  // Starting minimised gives the restoring step something to do, so the check below proves it ran.
  launcher->minimize();
  show_connection_window(*app_);
  ASSERT_FALSE(launcher->scripts().empty());
  EXPECT_EQ(launcher->scripts().back(),
            "window.dispatchEvent(new CustomEvent('connection-shown', { detail: {\"posPending\":3} }))");
  EXPECT_TRUE(launcher->is_visible());
  EXPECT_FALSE(launcher->is_minimized());
  EXPECT_TRUE(launcher->is_focused());
}

TEST_F(StartupTest, PosWindowEventsGoToTheCloseGuard) {
  ASSERT_TRUE(app_->run(0, nullptr));
  app_->state<pos::State>()->pending = 2;
  shell::WindowOptions options;
  options.label = "pos";
  ASSERT_TRUE(app_->create_window(options));
  app_->fake_window("pos")->request_close();
  // With two items pending the close request is held back: the window stays and one dialog waits
  // for an answer.
  EXPECT_NE(app_->fake_window("pos"), nullptr);
  ASSERT_EQ(app_->dialogs().size(), 1u);
  // Answers the first dialog with choice 1, which lets the window close.
  app_->answer_dialog(0, 1);
  EXPECT_EQ(app_->fake_window("pos"), nullptr);
  // The launcher hears of the closing first; showing it sends a script of its own, so the last
  // entry would be the wrong one to check.
  EXPECT_EQ(app_->fake_window("connection")->scripts().front(),
            "window.dispatchEvent(new Event('pos-closed'))");
  EXPECT_TRUE(app_->fake_window("connection")->is_visible());
}

TEST_F(StartupTest, DestroyedWorkspaceLeavesTopLevelAndShowsTheLauncher) {
  ASSERT_TRUE(app_->run(0, nullptr));
  auto* top_level = app_->state<TopLevel>();
  for (const char* label : {"workspace", "document-1"}) {
    // Both entries are put in by hand, so their later absence can only come from the destroy
    // events.
    top_level->urls.emplace(label, *base::url::parse("https://shop.example/dashboard"));
  }
  shell::WindowOptions document;
  document.label = "document-1";
  ASSERT_TRUE(app_->create_window(document));
  app_->fake_window("document-1")->destroy();
  // Lets work posted by the destruction run before the results are checked.
  app_->run_posted();
  EXPECT_FALSE(top_level->urls.contains("document-1"));
  // Losing a document window must not bring up the launcher. This also proves it was hidden before
  // the workspace half below.
  EXPECT_FALSE(app_->fake_window("connection")->is_visible());

  shell::WindowOptions workspace;
  workspace.label = "workspace";
  ASSERT_TRUE(app_->create_window(workspace));
  app_->fake_window("workspace")->destroy();
  app_->run_posted();
  EXPECT_FALSE(top_level->urls.contains("workspace"));
  EXPECT_TRUE(app_->fake_window("connection")->is_visible());
}

TEST(ConnectionBoundary, KeepsLauncherAndPosOnTheApplicationsPages) {
  struct Case {
    const char* label;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"connection", "tavrenhold-app://localhost/index.html", true},
      {"connection", "tavrenhold-app://localhost:8080/any/path", true},
      {"pos", "tavrenhold-app://localhost/pos/index.html", true},
      {"connection", "https://shop.example/dashboard", false},
      {"pos", "https://localhost/", false},
      {"pos", "tavrenhold-app://elsewhere/", false},
      {"connection", "not an address", false},
      {"workspace", "https://shop.example/dashboard", true},
      {"Pos", "https://shop.example/", true},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the rows share one expectation.
    SCOPED_TRACE(std::string(c.label) + " -> " + c.url);
    EXPECT_EQ(connection_boundary_navigation(c.label, c.url), c.allowed);
  }
}

}  // namespace
}  // namespace app
