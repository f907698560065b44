// The POS window and its close guard on the in-memory shell.

#include "src/pos/window/pos_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/app/app_config.h"
#include "shell/testing/fake_application.h"
#include "src/lib/launcher/launcher.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/texts/ui_text.h"
#include "src/pos/state.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using shell::testing::FakeApplication;
using shell::testing::FakeWindow;
using texts::Ui;

constexpr const char* kOpened = "window.dispatchEvent(new Event('pos-opened'))";
constexpr const char* kClosed = "window.dispatchEvent(new Event('pos-closed'))";

// SetUp deletes this directory whole, so TAV_TEST_HOME must name one that holds nothing worth
// keeping.
fs::path home() { return std::getenv("TAV_TEST_HOME"); }
fs::path connection_file() { return home() / "config" / config::kIdentifier / "connection.json"; }

int count_of(const std::vector<std::string>& scripts, const std::string& script) {
  return static_cast<int>(std::count(scripts.begin(), scripts.end(), script));
}

// Joins the code under test to a fake shell: the runtime's main thread is the fake's, so work
// posted there waits until open() pumps it. State starts with no pending sales, and a test that
// wants the guard sets the count itself.
class PosWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier test's preferences or saved address would otherwise change the language or the
    // business.
    fs::remove_all(home());
    fs::create_directories(home() / "data");
    app_ = std::make_unique<FakeApplication>();
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_->main_thread().get()});
    app_->set_window_event_hook([this](shell::Window& window, shell::WindowEvent& event) {
      // Without this forwarding a close would skip the guard, and no closed event would reach the
      // launcher.
      if (window.label() == "pos") on_pos_window_event(*app_, window, event);
    });
    ASSERT_TRUE(app_->run(0, nullptr));
    const fs::path prefs_file = home() / "preferences.json";
    prefs_ = &app_->manage(std::make_unique<prefs::Store>([prefs_file] { return std::optional(prefs_file); }));
    state_ = &app_->manage(std::make_unique<State>(0));
  }
  // Stopped while the application still exists, because its tasks hold references to it.
  void TearDown() override { runtime_.reset(); }

  FakeWindow& window(const std::string& label, bool visible) {
    shell::WindowOptions options;
    options.label = label;
    options.visible = visible;
    EXPECT_TRUE(app_->create_window(options));
    return *app_->fake_window(label);
  }

  void connect_business(const std::string& address) {
    auto store = thermal::open_printer_store(home() / "data");
    ASSERT_TRUE(store);
    auto& printing = app_->manage(std::make_unique<thermal::State>(std::move(*store)));
    ASSERT_TRUE(printing.set_connected_origin(*base::url::parse(address)));
  }

  void save_connection(const std::string& text) {
    fs::create_directories(connection_file().parent_path());
    std::ofstream(connection_file()) << text;
  }

  // Runs open_pos_window as the launcher's command and the menu do, pumping
  // the main thread until it answers.
  base::Result<void, std::string> open() {
    std::optional<base::Result<void, std::string>> answer;
    // Atomic because the task may finish on a runtime thread while the test thread polls. It is
    // set after `answer`, so seeing true means the answer can be read.
    std::atomic<bool> done{false};
    runtime_->spawn([this, &answer, &done]() -> base::runtime::Task<void> {
      answer = co_await open_pos_window(*app_, *runtime_);
      done = true;
    });
    // A stuck open fails the test after 20 seconds instead of hanging the run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < limit) {
      // Both main-thread hops of open_pos_window wait here; without the pumping the task could not
      // finish.
      app_->run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done);
    return answer.value_or(base::unexpected(std::string("no answer")));
  }

  FakeWindow* pos() { return app_->fake_window("pos"); }

  std::unique_ptr<FakeApplication> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
  prefs::Store* prefs_ = nullptr;
  State* state_ = nullptr;
};

TEST_F(PosWindowTest, OpensThePosPageWithItsConfigurationAndHidesTheLauncher) {
  FakeWindow& launcher = window("connection", true);
  ASSERT_TRUE(open());
  ASSERT_NE(pos(), nullptr);
  const shell::WindowOptions& options = pos()->options();
  EXPECT_EQ(options.title, "Tavrenhold \u2014 Point of Sale");
  EXPECT_EQ(options.inner_size, (shell::Size{1360, 900}));
  EXPECT_EQ(options.min_inner_size, (shell::Size{360, 640}));
  EXPECT_EQ(options.web_view.url, "tavrenhold-app://localhost/pos/index.html");
  ASSERT_EQ(options.web_view.init_scripts.size(), 1u);
  const std::string& script = options.web_view.init_scripts[0];
  // The opening bracket comes from script_call, which wraps the function so that it can be called
  // with the JSON in the tail.
  EXPECT_EQ(script.rfind("(// The POS page's setting", 0), 0u) << script;
  // The raw string starts with the bracket that closes the wrapped function, then the call's own.
  // No address was connected or saved, so business is null.
  const std::string tail =
      R"()({"business":null,"language":"en","version":")" + std::string(config::kVersionText) + R"("});)";
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
  EXPECT_NE(script.find("location.protocol !== 'tavrenhold-app:' || location.hostname !== 'localhost'"),
            std::string::npos);
  EXPECT_FALSE(launcher.is_visible());
  // Comparing the whole list also shows that no other script was sent.
  EXPECT_EQ(launcher.scripts(), std::vector<std::string>{kOpened});
}

TEST_F(PosWindowTest, ArabicPreferenceGivesTheArabicTitleAndLanguage) {
  prefs_->save_language("ar");
  ASSERT_TRUE(open());
  EXPECT_EQ(pos()->options().title, texts::arabic_text()[Ui::kPosWindowTitle]);
  EXPECT_NE(pos()->options().web_view.init_scripts[0].find(R"("language":"ar")"), std::string::npos);
}

TEST_F(PosWindowTest, BusinessComesFromTheConnectedThenTheSavedAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> connected;
    std::optional<std::string> saved_file;
    std::optional<std::string> expected;
  };
  // The connected case must come last: the loop removes the saved file for each row but leaves a
  // connected origin in place, which would win in later rows. The port row shows that 8443 is kept
  // and the path dropped; the JSON object and the http address both end as no business.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
      {"saved", std::nullopt, R"("https://shop.example:8443/dashboard")", "https://shop.example:8443"},
      {"unreadable saved", std::nullopt, R"({"address":1})", std::nullopt},
      {"refused address", std::nullopt, R"("http://shop.example/")", std::nullopt},
      {"connected wins", "https://live.example/en/dashboard", R"("https://shop.example/")",
       "https://live.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(connection_file());
    if (c.saved_file) save_connection(*c.saved_file);
    if (c.connected) connect_business(*c.connected);
    EXPECT_EQ(pos_business(*app_), c.expected);
  }
}

TEST_F(PosWindowTest, ConfigurationMembersGoOutInTheirOrder) {
  // Compared as text, since a comparison of parsed values could miss a change of order.
  EXPECT_EQ(desktop_config_json({"https://shop.example", "ar", "0.3.0"}).dump(),
            R"({"business":"https://shop.example","language":"ar","version":"0.3.0"})");
  EXPECT_EQ(desktop_config_json({std::nullopt, "en", ""}).dump(),
            R"({"business":null,"language":"en","version":""})");
}

TEST_F(PosWindowTest, OpenMinimisedWindowIsRaisedNotRecreated) {
  FakeWindow& launcher = window("connection", true);
  ASSERT_TRUE(open());
  FakeWindow* first = pos();
  first->minimize();
  first->hide();
  // As if the user had gone back to the launcher; the second open must hide it again.
  launcher.show();
  ASSERT_TRUE(open());
  EXPECT_EQ(pos(), first);
  EXPECT_FALSE(first->is_minimized());
  EXPECT_TRUE(first->is_visible());
  EXPECT_TRUE(first->is_focused());
  EXPECT_FALSE(launcher.is_visible());
  // One event per open, also when the window is just raised.
  EXPECT_EQ(count_of(launcher.scripts(), kOpened), 2);
}

TEST_F(PosWindowTest, NoPendingSalesClosesAtOnce) {
  ASSERT_TRUE(open());
  pos()->request_close();
  EXPECT_EQ(pos(), nullptr);
  EXPECT_TRUE(app_->dialogs().empty());
}

TEST_F(PosWindowTest, PendingSalesAskFirstInThePreferenceLanguage) {
  struct Case {
    std::string language;
    const texts::UiText& text;
  };
  const Case cases[] = {{"en", texts::english_text()}, {"ar", texts::arabic_text()}};
  // The fake keeps answered dialogs, so the count goes 1, 2 and the current dialog is at shown -
  // 1.
  std::size_t shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    prefs_->save_language(c.language);
    state_->pending = 3;
    ASSERT_TRUE(open());
    pos()->request_close();
    ASSERT_NE(pos(), nullptr);
    ASSERT_EQ(app_->dialogs().size(), ++shown);
    const shell::MessageDialog& dialog = app_->dialogs().back().dialog;
    EXPECT_EQ(dialog.title, c.text[Ui::kPosPendingTitle]);
    EXPECT_EQ(dialog.message, texts::fill_template(c.text[Ui::kPosPendingMessage], {{"count", "3"}}));
    // The check above fills the expected text the same way as the code, so a template without a
    // place for the count would pass it; this looks for the number itself.
    EXPECT_NE(dialog.message.find(": 3 ("), std::string::npos);
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{std::string(c.text[Ui::kPosKeepOpen]),
                                                        std::string(c.text[Ui::kPosClose])}));
    EXPECT_EQ(dialog.parent_label, "pos");
    app_->answer_dialog(shown - 1, 1);
    EXPECT_EQ(pos(), nullptr);
  }
}

TEST_F(PosWindowTest, KeepOpenAndDismissingKeepTheWindowCloseClosesIt) {
  state_->pending = 3;
  ASSERT_TRUE(open());
  pos()->request_close();
  app_->answer_dialog(0, 0);  // Keep Open
  ASSERT_NE(pos(), nullptr);
  EXPECT_FALSE(state_->close_confirmed);
  pos()->request_close();
  // Answers 0 and nothing must both clear guard_shown, or the next close would show no dialog and
  // the count of 3 below would fail.
  app_->answer_dialog(1, std::nullopt);  // dismissed
  ASSERT_NE(pos(), nullptr);
  pos()->request_close();
  ASSERT_EQ(app_->dialogs().size(), 3u);
  app_->answer_dialog(2, 1);  // Close
  EXPECT_EQ(pos(), nullptr);
  EXPECT_FALSE(state_->close_confirmed);
  // Opened again with sales still waiting: it asks again.
  ASSERT_TRUE(open());
  pos()->request_close();
  EXPECT_EQ(app_->dialogs().size(), 4u);
  EXPECT_NE(pos(), nullptr);
}

TEST_F(PosWindowTest, ConfirmationDoesNotOutliveItsClose) {
  // The count dropped to 0 between the answer and the close.
  state_->pending = 3;
  ASSERT_TRUE(open());
  pos()->request_close();
  // With a count of 0 the repeated close returns before it takes the confirmation, so clearing it
  // falls to on_destroyed.
  state_->pending = 0;
  app_->answer_dialog(0, 1);
  EXPECT_EQ(pos(), nullptr);
  EXPECT_FALSE(state_->close_confirmed);
  state_->pending = 3;
  ASSERT_TRUE(open());
  pos()->request_close();
  EXPECT_NE(pos(), nullptr) << "the next window closed unasked";
  EXPECT_EQ(app_->dialogs().size(), 2u);
}

TEST_F(PosWindowTest, FurtherCloseWhileTheGuardIsUpShowsNoSecondDialog) {
  state_->pending = 3;
  ASSERT_TRUE(open());
  // The first close raises the dialog; guard_shown stops the next two.
  pos()->request_close();
  pos()->request_close();
  pos()->request_close();
  EXPECT_EQ(app_->dialogs().size(), 1u);
  EXPECT_NE(pos(), nullptr);
  app_->answer_dialog(0, 1);
  EXPECT_EQ(pos(), nullptr);
}

TEST_F(PosWindowTest, AnswerAfterTheWindowIsGoneIsIgnored) {
  state_->pending = 3;
  ASSERT_TRUE(open());
  pos()->request_close();
  pos()->destroy();  // gone by other means (the program quits its windows)
  // No new window exists yet, so the number still matches and the missing window is what stops the
  // answer.
  app_->answer_dialog(0, 1);
  EXPECT_FALSE(state_->close_confirmed);
  ASSERT_TRUE(open());
  pos()->request_close();
  EXPECT_NE(pos(), nullptr);
  ASSERT_EQ(app_->dialogs().size(), 2u);
  // And an answer for an old window does not close the new one.
  pos()->destroy();
  ASSERT_TRUE(open());
  // Dialog 1 carries window number 2 and the current window is number 3, so the answer is dropped
  // at the comparison.
  app_->answer_dialog(1, 1);
  EXPECT_NE(pos(), nullptr);
  EXPECT_FALSE(state_->close_confirmed);
}

TEST_F(PosWindowTest, DestroyedTellsTheLauncherAndShowsItOnlyWithoutAWorkspace) {
  FakeWindow& launcher = window("connection", false);
  FakeWindow& workspace = window("workspace", true);
  ASSERT_TRUE(open());
  pos()->request_close();
  EXPECT_EQ(count_of(launcher.scripts(), kClosed), 1);
  EXPECT_FALSE(launcher.is_visible());

  workspace.destroy();
  app_->run_posted();
  state_->pending = 0;
  ASSERT_TRUE(open());
  // Raised after the open so that the script checked below must carry the count at closing time;
  // destroy() skips the close request, so 4 waiting sales raise no dialog.
  state_->pending = 4;
  pos()->destroy();
  EXPECT_EQ(count_of(launcher.scripts(), kClosed), 2);
  EXPECT_TRUE(launcher.is_visible());
  // The closed event goes first and the shown script after it, hence back().
  EXPECT_EQ(launcher.scripts().back(), app::connection_shown_script(4));
}

TEST_F(PosWindowTest, FailedCreationGivesTheLauncherBack) {
  struct Case {
    const char* name;
    bool launcher_visible;
    bool workspace;
    bool shown_after;
  };
  // Rows cover the two conditions in give_launcher_back: visible before, or no workspace. The
  // launcher stays hidden in the last row, where neither holds.
  const Case cases[] = {
      {"visible launcher", true, true, true},
      {"hidden launcher, no workspace", false, false, true},
      {"hidden launcher beside the workspace", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow& launcher = window("connection", c.launcher_visible);
    if (c.workspace) window("workspace", true);
    app_->fail_window_creation(true);
    auto answer = open();
    app_->fail_window_creation(false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "pos-failed");
    EXPECT_EQ(pos(), nullptr);
    // The launcher is told of the opening before creation is tried, so a failure needs the closing
    // event to balance it.
    EXPECT_EQ(count_of(launcher.scripts(), kOpened), 1);
    EXPECT_EQ(count_of(launcher.scripts(), kClosed), 1);
    EXPECT_EQ(launcher.is_visible(), c.shown_after);
    // The next row makes its own windows under the same labels.
    launcher.destroy();
    if (auto* workspace = app_->fake_window("workspace")) workspace->destroy();
  }
}

}  // namespace
}  // namespace pos
