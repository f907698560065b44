// The release checks against the test business server over HTTPS (the test
// CA trusted inside with-test-ca.sh), with a real notification server and a
// recording stand-in for the browser, on the GUI runner's session.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/app/app_config.h"
#include "shell/testing/fake_application.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/states/service_states.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"
#include "src/updates/release_check.h"
#include "tests/services/support/notification_watch.h"
#include "tests/services/support/opener_recorder.h"
#include "tests/support/server/test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using services_test::NotificationDaemon;
using services_test::NotifyWatch;
using services_test::OpenerRecorder;
using shell::MessageKind;
using shell::testing::FakeApplication;

// Both are borrowed from local variables in main, which outlive the tests.
test_support::TestServer* server = nullptr;
OpenerRecorder* browser = nullptr;

constexpr const char* kManifestPath = "/api/public/desktop-release";
// The dialog and the notification for a new release share this title.
const std::string kOfferTitle = "A new version of Tavrenhold is available";

// The version is inserted exactly as the manifest writes it, so "v0.4.0" keeps its v in the text.
std::string offer_message(const std::string& version) {
  return "Version " + version + " is ready to download. You have " + std::string(config::kVersionText) +
         ". Download it, then open the installer to replace this version.";
}

// Holds the shared preferences file and one printer data folder for each start; the fixture
// deletes it before and after each test.
fs::path scratch() { return fs::path(std::getenv("HOME")) / "release-test"; }

// Resets the server first, so only this manifest answers and the request log begins again. Any
// further route has to be added after this call, or the reset would remove it. The given fields
// are merged into the route and decide its status, body, delay or redirect.
void serve_manifest(const json& route_fields) {
  ASSERT_TRUE(server->reset());
  json route = {{"path", kManifestPath}};
  route.update(route_fields);
  auto added = server->add_route(route);
  ASSERT_TRUE(added) << added.error();
}

json linux_manifest(const std::string& version, const std::string& href) {
  return {{"version", version}, {"platforms", {{"linux", {{"href", href}}}}}};
}

// One start of the program's parts that the checks use: the connected
// business, the preferences file (kept across starts), the release state.
class Program {
 public:
  explicit Program(bool connected, const std::string& language = "en") {
    fs::create_directories(scratch());
    const fs::path prefs_file = scratch() / "preferences.json";
    // Every start reads the same preferences file, which is how an announced version survives from
    // one Program to the next within a test.
    auto& store = app_.manage(prefs::Store::load([prefs_file] { return std::optional<fs::path>(prefs_file); }));
    // Saved only when it differs from the default, so an ordinary start leaves the preferences
    // file alone.
    if (language != "en") store.save_language(language);
    // The counter gives each start a fresh printer folder, data-1, data-2 and so on. A business
    // connected in one start is therefore never carried over to the next.
    auto printer_store = thermal::open_printer_store(scratch() / ("data-" + std::to_string(++starts_)));
    EXPECT_TRUE(printer_store) << printer_store.error().detail;
    auto& printing = app_.manage(std::make_unique<thermal::State>(std::move(*printer_store)));
    // Without this origin the checks have no business to ask, and that is the state the
    // unconnected tests want.
    if (connected) {
      EXPECT_TRUE(printing.set_connected_origin(*base::url::parse(server->url("/dashboard"))));
    }
    state_ = &app_.manage(std::make_unique<updates::State>());
    // Stands in for rebuilding the menu: it only counts, so tests can tell a changed offer from an
    // unchanged one.
    state_->request_menu_rebuild = [this] { ++rebuilds_; };
    EXPECT_TRUE(app_.run(0, nullptr));
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_.main_thread().get()});
  }
  // Ends the runtime while app_ and the rebuild counter, which its tasks use, still exist.
  ~Program() { runtime_.reset(); }

  void background_check() { run(false); }
  void menu_check() { run(true); }

  // Returns a copy made under the lock, so the result stays valid while a later check replaces the
  // offer.
  std::optional<updates::ReleaseOffer> offer() {
    std::lock_guard hold(state_->lock);
    return state_->offer;
  }
  int rebuilds() const { return rebuilds_; }
  FakeApplication& app() { return app_; }
  base::runtime::Runtime& runtime() { return *runtime_; }

  // The one dialog the last check showed.
  const shell::MessageDialog& dialog() {
    // Compares with the count taken when the last check began, so a check that showed no dialog,
    // or two, is reported here.
    EXPECT_EQ(app_.dialogs().size(), dialogs_before_ + 1);
    // Gives the returned reference something to refer to when no dialog exists, so the test goes
    // on to fail on its values instead of reading an empty list.
    static const shell::MessageDialog none;
    return app_.dialogs().empty() ? none : app_.dialogs().back().dialog;
  }

  // Runs main-thread work until the condition holds or the time is up. It does not say which
  // happened, so callers check for themselves. The last run_posted handles work that was queued
  // just as the condition became true.
  void pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      app_.run_posted();
      std::this_thread::sleep_for(2ms);
    }
    app_.run_posted();
  }

 private:
  // Runs one check to its end on the runtime while this thread keeps serving posted work. The flag
  // is atomic because the task may set it from another thread.
  void run(bool with_dialog) {
    // Taken before the check starts; dialog() measures against it.
    dialogs_before_ = app_.dialogs().size();
    std::atomic<bool> done{false};
    runtime_->spawn([this, with_dialog, &done]() -> base::runtime::Task<void> {
      if (with_dialog) {
        co_await updates::check_release_with_dialog(app_, *runtime_);
      } else {
        co_await updates::check_release_and_notify(app_, *runtime_);
      }
      done = true;
    });
    pump_until([&done] { return done.load(); });
    EXPECT_TRUE(done);
  }

  static inline int starts_ = 0;
  FakeApplication app_;
  updates::State* state_ = nullptr;
  std::atomic<int> rebuilds_{0};
  std::unique_ptr<base::runtime::Runtime> runtime_;
  std::size_t dialogs_before_ = 0;
};

// Reads the file on disk and not the store in memory, so it shows what a restart would find. An
// unreadable file and a file without an announcement both give nullopt.
std::optional<std::string> announced_in_file() {
  std::ifstream in(scratch() / "preferences.json");
  std::ostringstream text;
  text << in.rdbuf();
  auto read = prefs::read_prefs_text(text.str());
  return read ? read->announced_update : std::nullopt;
}

// Every test starts with an empty scratch folder, its own bus monitor and notification server, and
// a cleared browser record, so counts begin at zero.
class ReleaseCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(scratch());
    auto watch = NotifyWatch::start();
    ASSERT_TRUE(watch) << watch.error();
    watch_ = std::move(*watch);
    auto daemon = NotificationDaemon::start();
    ASSERT_TRUE(daemon) << daemon.error();
    daemon_ = std::move(*daemon);
    browser->clear();
  }
  void TearDown() override { fs::remove_all(scratch()); }

  std::unique_ptr<NotifyWatch> watch_;
  std::unique_ptr<NotificationDaemon> daemon_;
};

TEST_F(ReleaseCheck, TheMenuCheckFollowsTheManifest) {
  struct Row {
    json manifest;
    std::optional<std::string> installer;  // path on the business origin; none: no offer
  };
  // The same server and port, but addressed by IP. That makes it another origin than the connected
  // business, so an installer there must be refused.
  const std::string other_host = "https://127.0.0.1:" + std::to_string(server->https_port());
  // Versions compare by number, so 0.10.0 is newer than 0.4.0, and a leading v or + is accepted.
  // Two parts, four parts, a suffix, or 18446744073709551616 (2^64, one more than 64 bits hold)
  // give no offer. The installer must lie under /download/ on the business's origin; a relative
  // href counts from the root, not from the manifest's folder. Encoded dots and backslashes are
  // refused. In the last row a Windows entry without an href spoils the manifest even though the
  // Linux entry is good.
  const Row rows[] = {
      {linux_manifest("0.10.0", "/download/tavrenhold.deb"), "/download/tavrenhold.deb"},
      {linux_manifest("v0.4.0", "download/tavrenhold.deb"), "/download/tavrenhold.deb"},
      {linux_manifest("+0.3.1", server->url("/download/tavrenhold.deb")), "/download/tavrenhold.deb"},
      {linux_manifest(std::string(config::kVersionText), "/download/tavrenhold.deb"), std::nullopt},
      {linux_manifest("0.2.99", "/download/tavrenhold.deb"), std::nullopt},
      {linux_manifest("0.4", "/download/tavrenhold.deb"), std::nullopt},
      {linux_manifest("0.4.0.1", "/download/tavrenhold.deb"), std::nullopt},
      {linux_manifest("0.4.0-beta", "/download/tavrenhold.deb"), std::nullopt},
      {linux_manifest("18446744073709551616.0.0", "/download/tavrenhold.deb"), std::nullopt},
      {linux_manifest("0.4.0", "/downloads/tavrenhold.deb"), std::nullopt},
      {linux_manifest("0.4.0", "/download/%2e%2e/tavrenhold.deb"), std::nullopt},
      {linux_manifest("0.4.0", "/download\\..\\tavrenhold.deb"), std::nullopt},
      {linux_manifest("0.4.0", other_host + "/download/tavrenhold.deb"), std::nullopt},
      {{{"version", "0.4.0"}, {"platforms", {{"windows", {{"href", "/download/setup.exe"}}}}}}, std::nullopt},
      {{{"version", "0.4.0"},
        {"platforms", {{"linux", {{"href", "/download/a.deb"}}}, {"windows", {{"file", "setup.exe"}}}}}},
       std::nullopt},
  };
  // One program serves all rows, so the first refused row must also clear the offer that the
  // accepted row before it left behind.
  Program program(true);
  int rebuilds = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest.dump());
    serve_manifest({{"json", row.manifest}});
    program.menu_check();
    // Counts up by exactly one for each row, with or without an offer, so a doubled rebuild fails
    // too.
    EXPECT_EQ(program.rebuilds(), ++rebuilds) << "the menu check always rebuilds the menu";
    const shell::MessageDialog& dialog = program.dialog();
    EXPECT_EQ(dialog.kind, MessageKind::kInfo);
    if (row.installer) {
      ASSERT_TRUE(program.offer());
      EXPECT_EQ(program.offer()->installer_address, server->url(*row.installer));
      // The offer keeps the version as written, prefix included, although the comparison ignores
      // the prefix.
      EXPECT_EQ(program.offer()->version, row.manifest["version"]);
      EXPECT_EQ(dialog.title, kOfferTitle);
      EXPECT_EQ(dialog.message, offer_message(row.manifest["version"]));
      // The order fixes the answer indexes: 0 is Later and 1 is Download.
      EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Later", "Download"}));
    } else {
      EXPECT_FALSE(program.offer());
      // A manifest that arrives but makes no valid offer reads as being up to date; the warning is
      // kept for fetches that fail.
      EXPECT_EQ(dialog.title, "Tavrenhold");
      EXPECT_EQ(dialog.message, "Tavrenhold " + std::string(config::kVersionText) + " is the latest version.");
      EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"OK"}));
    }
  }
  EXPECT_EQ(watch_->count(), 0u) << "the menu check never notifies";
  EXPECT_EQ(announced_in_file(), std::nullopt) << "nor records an announcement";
}

TEST_F(ReleaseCheck, TheRequestIsOneGetWithoutRedirectsOrExtras) {
  serve_manifest({{"json", linux_manifest("0.4.0", "/download/a.deb")}});
  Program program(true);
  program.background_check();
  auto seen = server->requests();
  ASSERT_TRUE(seen);
  // The log was reset by serve_manifest, so this single entry is all that one check sends.
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].method, "GET");
  EXPECT_EQ((*seen)[0].target, kManifestPath);
  EXPECT_TRUE((*seen)[0].body.empty());
  // The business is connected, yet the request carries neither cookies nor credentials.
  EXPECT_FALSE((*seen)[0].header("Cookie"));
  EXPECT_FALSE((*seen)[0].header("Authorization"));
}

TEST_F(ReleaseCheck, ARedirectOrAnErrorStatusKeepsTheStoredOffer) {
  Program program(true);
  serve_manifest({{"json", linux_manifest("0.4.0", "/download/a.deb")}});
  // Stores the 0.4.0 offer that each failure below must leave in place.
  program.background_check();
  ASSERT_TRUE(program.offer());
  ASSERT_EQ(program.rebuilds(), 1);
  // The 404 and the cut-off answer still carry a manifest for 0.9.0. If the status or the broken
  // body were ignored, the offer would change from 0.4.0 and the test would notice.
  const std::vector<json> failures = {
      {{"status", 302}, {"redirect", "/api/public/desktop-release-moved"}},
      {{"status", 404}, {"json", linux_manifest("0.9.0", "/download/b.deb")}},
      {{"status", 500}},
      {{"drop", "mid_body"}, {"json", linux_manifest("0.9.0", "/download/b.deb")}},
  };
  for (const json& failure : failures) {
    SCOPED_TRACE(failure.dump());
    serve_manifest(failure);
    // The redirect's target works and offers 0.9.0, so following it would also show as a changed
    // offer. It is added in every round because serve_manifest has just reset the routes.
    ASSERT_TRUE(server->add_route({{"path", "/api/public/desktop-release-moved"},
                                   {"json", linux_manifest("0.9.0", "/download/b.deb")}}));
    program.background_check();
    ASSERT_TRUE(program.offer());
    EXPECT_EQ(program.offer()->version, "0.4.0");
    // Also checked in the next round, after a failed menu check, so a failed menu check rebuilds
    // nothing either.
    EXPECT_EQ(program.rebuilds(), 1) << "nothing changed, nothing rebuilt";
    // The background check fails silently, but someone who asked from the menu gets a warning. The
    // stored offer survives both.
    program.menu_check();
    EXPECT_EQ(program.dialog().kind, MessageKind::kWarning);
    EXPECT_EQ(program.dialog().message, "We couldn't check for updates. Check your connection and try again.");
    EXPECT_EQ(program.offer()->version, "0.4.0");
    auto seen = server->requests();
    ASSERT_TRUE(seen);
    // Covers the requests of both checks in this round.
    for (const auto& request : *seen) EXPECT_EQ(request.target, kManifestPath) << "a redirect is never followed";
  }
  EXPECT_EQ(watch_->count(), 1u) << "only the first check announced";
}

TEST_F(ReleaseCheck, AManifestThatDoesNotAnswerInTenSecondsIsAFailedFetch) {
  // The server would answer after 20 seconds, well within the 30 that run() waits. A check without
  // its own limit would therefore finish with an offer and fail below, not merely time out.
  serve_manifest({{"delayMs", 20000}, {"json", linux_manifest("0.4.0", "/download/a.deb")}});
  Program program(true);
  const auto start = std::chrono::steady_clock::now();
  program.menu_check();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(program.dialog().kind, MessageKind::kWarning);
  EXPECT_FALSE(program.offer()) << "the check gave up before the server answered";
  // The limit is ten seconds; one second of slack allows for timing differences. An instant
  // failure, such as a refused connection, would not pass.
  EXPECT_GE(took, 9s) << "it waited for the limit";
}

TEST_F(ReleaseCheck, ANewVersionIsAnnouncedOnceAcrossRestarts) {
  serve_manifest({{"json", linux_manifest("0.4.0", "/download/a.deb")}});
  {
    // The block ends this Program before the next one starts, as a real restart would. Only the
    // preferences file is carried over.
    Program first(true);
    first.background_check();
    ASSERT_TRUE(first.offer());
    EXPECT_EQ(first.rebuilds(), 1);
    ASSERT_TRUE(watch_->wait_for(1));
    EXPECT_EQ(watch_->seen()[0].summary, kOfferTitle);
    EXPECT_EQ(watch_->seen()[0].body, offer_message("0.4.0"));
    EXPECT_EQ(watch_->seen()[0].app_name, "Tavrenhold");
    // The version is on disk as soon as the check has finished, which is what keeps the next start
    // quiet.
    EXPECT_EQ(announced_in_file(), "0.4.0");
    first.background_check();
    EXPECT_EQ(first.rebuilds(), 1) << "the same version again changes nothing";
  }
  {
    Program restarted(true);
    restarted.background_check();
    ASSERT_TRUE(restarted.offer()) << "the menu shows the offer again";
    // The new start holds no offer and its counter begins at zero, so finding the known version is
    // still a change and rebuilds the menu once.
    EXPECT_EQ(restarted.rebuilds(), 1);
    // Gives an unwanted notification time to reach the monitor before the count is read.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(watch_->count(), 1u) << "but it is not announced again";
    // The same release written with a v is another text: announced again.
    serve_manifest({{"json", linux_manifest("v0.4.0", "/download/a.deb")}});
    restarted.background_check();
    // The changed text replaces the stored offer, which is the second rebuild of this start.
    EXPECT_EQ(restarted.rebuilds(), 2);
    ASSERT_TRUE(watch_->wait_for(2));
    EXPECT_EQ(watch_->seen()[1].body, offer_message("v0.4.0"));
    // The file keeps only the latest text, so going back to plain "0.4.0" would count as different
    // again.
    EXPECT_EQ(announced_in_file(), "v0.4.0");
    // No offer any more: cleared and rebuilt, nothing shown.
    serve_manifest({{"json", linux_manifest(std::string(config::kVersionText), "/download/a.deb")}});
    // The manifest now names the running version, so the background check withdraws the offer, and
    // losing an offer rebuilds the menu just as gaining one does.
    restarted.background_check();
    EXPECT_FALSE(restarted.offer());
    EXPECT_EQ(restarted.rebuilds(), 3);
  }
  EXPECT_EQ(watch_->count(), 2u);
}

TEST_F(ReleaseCheck, TheLoopChecksAtOnce) {
  serve_manifest({{"json", linux_manifest("0.5.0", "/download/a.deb")}});
  Program program(true);
  updates::start_release_checks(program.app(), program.runtime());
  // The loop runs on the runtime and needs its main-thread work served, so the wait pumps the
  // application until the notification is seen.
  program.pump_until([&] { return watch_->count() >= 1; });
  ASSERT_TRUE(watch_->wait_for(1));
  EXPECT_EQ(watch_->seen()[0].body, offer_message("0.5.0"));
}

TEST_F(ReleaseCheck, OnlyTheDownloadButtonOpensTheInstaller) {
  // The query string has to survive into the address that the browser is given.
  serve_manifest({{"json", linux_manifest("0.4.0", "/download/tavrenhold.deb?channel=stable")}});
  Program program(true);
  struct Answer {
    const char* what;
    std::optional<std::size_t> chosen;
    bool opens;
  };
  // Download comes last because the browser's record is not cleared between answers: once it has
  // opened something, the check for an empty record could no longer pass. A closed dialog has no
  // chosen button, hence nullopt.
  for (const Answer answer : {Answer{"Later", 0, false}, Answer{"closed", std::nullopt, false},
                              Answer{"Download", 1, true}}) {
    SCOPED_TRACE(answer.what);
    program.menu_check();
    ASSERT_EQ(program.dialog().buttons, (std::vector<std::string>{"Later", "Download"}));
    // Answers the newest dialog; the earlier ones stay in the list, so its index grows with each
    // round.
    program.app().answer_dialog(program.app().dialogs().size() - 1, answer.chosen);
    // For the two answers that open nothing, the condition stays false and the full 2 seconds
    // pass, which gives a wrongly opened page time to appear. For Download the wait ends at the
    // first opened address.
    program.pump_until([] { return !browser->opened().empty(); }, answer.opens ? 20s : 2s);
    if (answer.opens) {
      EXPECT_EQ(browser->opened(), (std::vector<std::string>{server->url("/download/tavrenhold.deb?channel=stable")}));
    } else {
      EXPECT_TRUE(browser->opened().empty());
    }
  }
}

TEST_F(ReleaseCheck, WithoutABusinessTheMenuSaysSoInTheChosenLanguage) {
  serve_manifest({{"json", linux_manifest("0.4.0", "/download/a.deb")}});
  {
    Program program(false);
    // Ends without a connected business and must leave the menu alone; the rebuild count below
    // covers both checks.
    program.background_check();
    program.menu_check();
    EXPECT_EQ(program.dialog().title, "Tavrenhold");
    EXPECT_EQ(program.dialog().message, "Connect to your business first.");
    EXPECT_EQ(program.dialog().buttons, (std::vector<std::string>{"OK"}));
    // Having no business is information, not a warning as for a failed fetch.
    EXPECT_EQ(program.dialog().kind, MessageKind::kInfo);
    EXPECT_EQ(program.rebuilds(), 0);
  }
  {
    // The language is saved to the preferences before the check, and both the message and the
    // button must follow it.
    Program arabic(false, "ar");
    arabic.menu_check();
    EXPECT_EQ(arabic.dialog().message, "\xD8\xA7\xD8\xAA\xD8\xB5\xD9\x84 \xD8\xA8\xD9\x85\xD9\x86\xD8\xB4\xD8\xA3\xD8\xAA\xD9\x83 \xD8\xA3\xD9\x88\xD9\x84.");
    EXPECT_EQ(arabic.dialog().buttons, (std::vector<std::string>{"\xD8\xAD\xD8\xB3\xD9\x86\xD9\x8B\xD8\xA7"}));
  }
  auto seen = server->requests();
  // The log covers both programs and all three checks, so none of them contacted the server,
  // although a valid manifest was waiting there.
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty()) << "nothing is asked without a business";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto started = test_support::TestServer::start();
  if (!started) {
    std::fprintf(stderr, "no test server: %s\n", started.error().c_str());
    return 1;
  }
  server = started->get();
  auto recorder = OpenerRecorder::install(fs::path(std::getenv("HOME")) / "browser");
  if (!recorder) {
    std::fprintf(stderr, "no browser stand-in: %s\n", recorder.error().c_str());
    return 1;
  }
  browser = &*recorder;
  return RUN_ALL_TESTS();
}
