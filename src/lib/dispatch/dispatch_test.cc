/*
 * Drives the command dispatcher end to end through a fake application whose permission check lets
 * everything pass, so a refusal has to come from a later step. A test names a window, a command
 * and its JSON arguments, and the fixture pumps the main thread until the reply settles. Some
 * tests first hand the application the state a command looks up, then read that state or a file to
 * see the effect. Two tests need no application and compare the handler table with the command
 * table.
 */
#include "src/lib/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "config/commands/commands.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/session_state.h"
#include "shell/refusals.h"
#include "shell/testing/fake_application.h"
#include "src/lib/dispatch/session_services.h"
#include "src/lib/gate/window_gate.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/states/launch.h"
#include "src/pos/state.h"

namespace app {
namespace {

using shell::testing::CallOutcome;
using shell::testing::FakeApplication;

// Lets every call through, so the dispatcher's own checks are what decide.
class AllowAll final : public shell::PermissionAuthority {
 public:
  [[nodiscard]] bool allows(const shell::PermissionQuery&) const override { return true; }
};

// Sent with every call whatever the window, since the permission check here ignores the page.
constexpr const char* kPage = "tavrenhold-app://localhost/index.html";

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    shell::ApplicationOptions options;
    options.authority = std::make_shared<AllowAll>();
    app_ = std::make_unique<FakeApplication>(options);
    // The runtime takes a plain pointer to the application's main thread, so the application has
    // to be built first.
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_->main_thread().get()});
    app_->set_command_handler([this](shell::CommandCall& call) {
      // The context holds only references to the fixture's objects, so the copy a task command
      // takes stays usable after this handler has returned.
      CommandContext context{*app_, *runtime_};
      return dispatch_command(context, call);
    });
    // Control comes back from run here, which leaves pumping the queue to call() below.
    EXPECT_TRUE(app_->run(0, nullptr));
    // The variants differ from the real labels by case, a trailing space or one extra letter, to
    // show that labels are compared exactly and not folded, trimmed or matched by prefix.
    for (const char* label : {"connection", "Connection", "pos", "workspace", "Pos", "pos ", "posx"}) {
      shell::WindowOptions window;
      window.label = label;
      window.visible = false;
      EXPECT_TRUE(app_->create_window(window));
    }
  }
  // Ends the runtime while the application still exists, because the runtime was given a pointer
  // to its main thread.
  ~DispatchTest() override { runtime_.reset(); }

  // Runs the main thread's queue until the call settles.
  std::shared_ptr<CallOutcome> call(const std::string& label, const std::string& command,
                                    const std::string& args = "{}") {
    auto outcome = app_->call(label, kPage, command, args);
    // The limit turns a reply that never comes into a failed expectation instead of a test that
    // hangs.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Answers from pool threads and tasks come back through the main thread's queue, so sleeping
    // alone would never see them settle. A call already settled on return from the application
    // skips the loop.
    while (!outcome->settled && std::chrono::steady_clock::now() < limit) {
      app_->run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(outcome->settled) << command;
    return outcome;
  }

  // Declared before the runtime, so the default order of destruction also ends the runtime first.
  std::unique_ptr<FakeApplication> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
};

// Compares names exactly and returns a pointer into the command table, or null when no handler has
// the name.
const CommandEntry* find_handler(std::string_view name) {
  for (const CommandEntry& entry : command_table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Goes from the command table to the handlers. The next test goes the other way, and together they
// hold the two sets of names equal.
TEST(CommandHandlers, EveryCommandOfTheTableHasOneHandlerThatRunsAsTheTableSays) {
  for (const config::CommandSpec& spec : config::command_specs()) {
    SCOPED_TRACE(spec.name);
    const CommandEntry* entry = find_handler(spec.name);
    ASSERT_NE(entry, nullptr) << "no handler";
    const int ways = (entry->run_inline != nullptr) + (entry->run_blocking != nullptr) +
                     (entry->run_task != nullptr) + (entry->run_network != nullptr);
    EXPECT_EQ(ways, 1) << "exactly one way to run";
    // Tasks have no line of their own: with exactly one way set and these three agreeing with the
    // row, a row of any other kind must have run_task.
    EXPECT_EQ(entry->run_inline != nullptr, spec.runs == config::Runs::inline_call);
    EXPECT_EQ(entry->run_blocking != nullptr, spec.runs == config::Runs::blocking);
    EXPECT_EQ(entry->run_network != nullptr, spec.runs == config::Runs::network);
  }
}

TEST(CommandHandlers, EveryHandlerIsACommandOfTheTableAndBoundOnce) {
  const auto handlers = command_table();
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    SCOPED_TRACE(handlers[i].name);
    EXPECT_NE(config::find_command_spec(handlers[i].name), nullptr) << "granted to no window";
    // Looking only at earlier entries covers each pair once: entry 2 is compared with 0 and 1.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(handlers[j].name, handlers[i].name) << "bound twice";
  }
}

TEST_F(DispatchTest, GateRefusesPosCommandsFromOtherWindowsBeforeDecoding) {
  for (const char* label : {"connection", "workspace", "Pos", "pos ", "posx"}) {
    // With an empty argument object, a command such as store_save would fail on a missing argument
    // if it were decoded, so the wrong-window answer shows that the gate came first.
    for (std::string_view command : pos_only_commands()) {
      SCOPED_TRACE(std::string(command) + " from '" + label + "'");
      auto outcome = call(label, std::string(command));  // arguments missing
      EXPECT_FALSE(outcome->ok);
      EXPECT_EQ(outcome->error, kWrongWindow);
    }
  }
}

TEST_F(DispatchTest, UnregisteredAndMisspelledNamesAreUnknownToTheShell) {
  // The gate lets names it does not know pass and the dispatcher leaves such calls untouched, so
  // the answer expected is the shell's own.
  for (const char* command : {"Connect", "Show_launcher", "show_launcher ", "Store_load", "store_load "}) {
    SCOPED_TRACE(command);
    auto outcome = call("pos", command);
    EXPECT_EQ(outcome->error, shell::refusal::unknown_command(command));
  }
}

// Commands on the main thread refuse large arguments; a task decodes them on
// its worker, with the same refusals as small ones.
TEST_F(DispatchTest, LargeArgumentsAreForTasksOnly) {
  // The filler alone is as long as the limit, so the JSON around it takes the whole text past it.
  const std::string filler(shell::kMainThreadArgumentsLimit, 'x');
  // The count is valid, which leaves the size as the only ground for refusal.
  auto inline_call = call("pos", "pos_pending", R"({"count":1,"pad":")" + filler + R"("})");
  EXPECT_EQ(inline_call->error, shell::refusal::invalid_arguments("pos_pending", "too large"));
  auto task_call = call("pos", "printer_test", R"({"port":9100,"pad":")" + filler + R"("})");
  EXPECT_EQ(task_call->error, shell::refusal::invalid_argument("printer_test", "host", "it is missing"));
  // The extra closing brace makes the JSON itself malformed. Only the command's name is looked
  // for, as the parser's wording is not fixed here.
  auto broken = call("pos", "printer_test", R"({"port":9100,"pad":")" + filler + R"("}})");
  EXPECT_FALSE(broken->ok);
  EXPECT_NE(broken->error.find("\"printer_test\""), std::string::npos) << broken->error;
}

TEST_F(DispatchTest, OpenPosAnswersOnlyTheLauncher) {
  // The gate never refuses `pos`, so for that label the refusal must come from the command's own
  // check of its caller.
  for (const char* label : {"pos", "workspace", "Connection"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(call(label, "open_pos")->error, kWrongWindow);
  }
  // The fixture creates its windows hidden. Without this the last expectation would hold even if
  // the command hid nothing.
  app_->fake_window("connection")->show();
  auto opened = call("connection", "open_pos");
  EXPECT_TRUE(opened->ok) << opened->error;
  EXPECT_FALSE(app_->fake_window("connection")->is_visible());
}

TEST_F(DispatchTest, DecodingFailuresNameTheArgumentAndTheCommand) {
  struct Case {
    const char* command;
    const char* args;
    const char* argument;
  };
  // Several numbers sit just outside their range: 4294967296 is one past the largest 32-bit
  // unsigned value, and 65536 one past the largest port. Faults inside a nested request, such as
  // an unexpected field, are reported against "request" as a whole.
  const Case cases[] = {
      {"pos_pending", "{}", "count"},
      {"pos_pending", R"({"count":"3"})", "count"},
      {"pos_pending", R"({"count":-1})", "count"},
      {"pos_pending", R"({"count":4294967296})", "count"},
      {"pos_pending", R"({"count":1.5})", "count"},
      {"printer_test", R"({"port":9100})", "host"},
      {"printer_test", R"({"host":"10.0.0.5","port":65536})", "port"},
      {"printer_send", R"({"host":"10.0.0.5","port":9100})", "payload"},
      {"system_print", R"({"printer":7,"payload":""})", "printer"},
      {"session_unlock", "{}", "password"},
      {"session_pair", R"({"base":"https://shop.example","code":1,"password":"p"})", "code"},
      {"session_pair", R"({"base":"https://shop.example","code":"1","password":"p","remember":"yes"})",
       "remember"},
      {"session_pair", R"({"base":"https://shop.example","code":"1","password":"p"})", "remember"},
      {"session_pair", R"({"base":"https://shop.example","code":"1","password":"p","remember":null})",
       "remember"},
      {"session_login", R"({"base":"https://shop.example","email":"a@b","password":"p"})", "clientId"},
      {"session_login",
       R"({"base":"https://shop.example","clientId":"c","email":"a@b","password":"p","devicePassword":5})",
       "devicePassword"},
      {"api_request", R"({"path":"/me"})", "method"},
      {"api_request", R"({"path":"/me","method":"GET","key":7})", "key"},
      {"cache_offline_context", "{}", "context"},
      {"store_load", R"({"key":"k"})", "scope"},
      {"store_load", R"({"scope":"s","key":null})", "key"},
      {"store_save", R"({"scope":"s","key":"k"})", "value"},
      {"store_save", R"({"scope":"s","key":"k","value":{"a":1}})", "value"},
      {"store_keys", "{}", "scope"},
      {"store_keys", R"({"scope":7})", "scope"},
      {"thermal_request", "{}", "request"},
      {"thermal_request", R"({"request":{"operation":"STATUS"}})", "request"},
      {"thermal_request", R"({"request":{"operation":"STATUS","tenantId":"t","extra":1}})", "request"},
      {"printer_preferences", R"({"request":{}})", "request"},
      {"printer_preferences", R"({"request":{"operation":"LIST","origin":7}})", "request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto outcome = call("pos", c.command, c.args);
    EXPECT_FALSE(outcome->ok);
    // The expected text is built with an empty reason and both sides are cut one character short
    // of it, so the wording of the reason is not compared. An error shorter than the prefix fails
    // the comparison, since substr from 0 does not throw.
    const std::string prefix = shell::refusal::invalid_argument(c.command, c.argument, "");
    EXPECT_EQ(outcome->error.substr(0, prefix.size() - 1), prefix.substr(0, prefix.size() - 1))
        << outcome->error;
  }
}

TEST_F(DispatchTest, PrintingCommandsRunAndCheckTheirCallersThemselves) {
  // A malformed payload is refused before anything else, even with no business.
  auto print = call("workspace", "thermal_request",
                    R"({"request":{"operation":"SEND","tenantId":"t","payload":"G0A"}})");
  EXPECT_EQ(print->error, "Invalid print job");
  // A request may also be an array of its fields in order: this one gets past decoding and fails
  // only because no printing state has been set up.
  auto status = call("workspace", "thermal_request", R"({"request":["STATUS","t",null,null,null,null,null,null,null,null,null]})");
  EXPECT_EQ(status->error, "Printing state unavailable.");
  auto approvals = call("connection", "printer_preferences", R"({"request":{"operation":"LIST"}})");
  EXPECT_EQ(approvals->error, "wrong-window");
}

TEST_F(DispatchTest, LauncherCommandsTestTheirCallerAfterDecoding) {
  for (const char* command : {"show_launcher", "cancel_connect"}) {
    for (const char* label : {"pos", "workspace", "Connection"}) {
      SCOPED_TRACE(std::string(command) + " from " + label);
      auto outcome = call(label, command);
      EXPECT_EQ(outcome->error, kWrongWindow);
    }
  }
  // pos_pending decodes first: a missing count is a decoding failure, not the window.
  app_->manage(std::make_unique<pos::State>(0));
  // The count is valid and the state is in place, so only the calling window is left to refuse.
  auto from_launcher = call("connection", "pos_pending", R"({"count":1})");
  EXPECT_EQ(from_launcher->error, kWrongWindow);
}

TEST_F(DispatchTest, ShowLauncherShowsRestoresAndFocusesTheLauncher) {
  auto* launcher = app_->fake_window("connection");
  // The launcher starts hidden and is now minimized too, so the command has to change each state
  // checked below.
  launcher->minimize();
  auto outcome = call("connection", "show_launcher");
  ASSERT_TRUE(outcome->ok) << outcome->error;
  EXPECT_TRUE(outcome->value.is_null());
  EXPECT_TRUE(launcher->is_visible());
  EXPECT_FALSE(launcher->is_minimized());
  EXPECT_TRUE(launcher->is_focused());
}

TEST_F(DispatchTest, CancelConnectAdvancesTheAttemptNumber) {
  // Ownership passes to the application, and the reference is kept to read the counter after two
  // calls, which must bring it to exactly 2.
  Launch& launch = app_->manage(std::make_unique<Launch>());
  EXPECT_TRUE(call("connection", "cancel_connect")->value.is_null());
  EXPECT_TRUE(call("connection", "cancel_connect")->ok);
  EXPECT_EQ(launch.generation.load(), 2u);
}

TEST_F(DispatchTest, PlatformNameIsThisBuildsPlatform) {
  auto outcome = call("pos", "platform_name");
  ASSERT_TRUE(outcome->ok);
  // The expected name is fixed, so this test belongs to a Linux build.
  EXPECT_EQ(outcome->value, "linux");
}

// The preferences file follows the count on the blocking pool.
bool eventually(const std::function<bool()>& done) {
  // This helper does not run the main thread's queue, so the condition must be one that other
  // threads can fulfil. It is tested before the clock, so one that already holds returns true at
  // once.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A file that cannot be opened gives an empty string, so a search in the result simply finds
// nothing.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DispatchTest, PosPendingIsCappedAndSavedOnlyWhenItChanges) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tav-dispatch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "preferences.json";
  auto& store = app_->manage(prefs::Store::load([file] { return std::optional(file); }));
  auto& state = app_->manage(std::make_unique<pos::State>(0));
  struct Case {
    const char* count;
    std::uint32_t stored;
  };
  // Counts are capped at 100000: 250000 and 4294967295 are both stored as 100000, while 99999 is
  // kept as it is.
  const Case cases[] = {{"3", 3}, {"250000", 100000}, {"4294967295", 100000}, {"99999", 99999}, {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    auto outcome = call("pos", "pos_pending", std::string(R"({"count":)") + c.count + "}");
    ASSERT_TRUE(outcome->ok) << outcome->error;
    EXPECT_EQ(state.pending.load(), c.stored);  // at once, before the file
    EXPECT_TRUE(eventually([&] { return store.snapshot().pos_pending == c.stored; }));
  }
  // The same count again writes nothing.
  const auto write_done = [&] { return !state.pending_save_running(); };
  // The snapshot can match before the write has ended, so the file is read only once no save is
  // running.
  ASSERT_TRUE(eventually(write_done));
  ASSERT_NE(file_text(file).find("\"posPending\": 0"), std::string::npos) << file_text(file);
  // With the file gone, any write would bring it back, so its absence after the repeated 0 shows
  // that nothing was saved.
  std::filesystem::remove(file);
  EXPECT_TRUE(call("pos", "pos_pending", R"({"count":0})")->ok);
  EXPECT_FALSE(state.pending_save_running());
  EXPECT_FALSE(std::filesystem::exists(file));
  // A burst of sales: the write that runs takes the latest count, and the
  // last pass leaves the last one.
  for (int count = 1; count <= 40; ++count) {
    // Each call waits for its reply but not for the file, so new counts can arrive while a save is
    // still running.
    EXPECT_TRUE(call("pos", "pos_pending", R"({"count":)" + std::to_string(count) + "}")->ok);
  }
  ASSERT_TRUE(eventually(write_done));
  // The newline in the search text ends the number, so a longer one such as 400 would not match.
  EXPECT_NE(file_text(file).find("\"posPending\": 40\n"), std::string::npos) << file_text(file);
  std::filesystem::remove_all(dir);
}

TEST_F(DispatchTest, SessionCommandsReachTheSessionOnceSetUp) {
  // No session state is managed yet, so the command must answer with an error that mentions the
  // session.
  auto before = call("pos", "offline_context");
  EXPECT_FALSE(before->ok);
  EXPECT_NE(before->error.find("session"), std::string::npos) << before->error;

  app_->manage(std::make_unique<pos::session::SessionState>());
  // The application keeps the services until the fixture is destroyed, after this body has
  // returned. Being static, the key outlives them, which a local would not.
  static const keychain::DeviceKey device_key{"com.tavrenhold.desktop.test"};
  app_->manage(std::make_unique<SessionServices>(*runtime_, device_key));
  // Signed out: each answers with its own sentence, and no request is made.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"offline_context", "{}"},
           {"api_request", R"({"path":"/me","method":"GET","body":null})"},
           {"cache_offline_context", R"({"context":{"a":1}})"}}) {
    SCOPED_TRACE(command);
    auto outcome = call("pos", command, args);
    EXPECT_FALSE(outcome->ok);
    EXPECT_FALSE(outcome->error.empty());
    EXPECT_EQ(outcome->error.find("invalid argument"), std::string::npos) << outcome->error;
  }
}

TEST_F(DispatchTest, TaskCommandsAnswerFromTheRuntime) {
  // Nothing listens there: an English sentence, not a crash.
  auto outcome = call("pos", "printer_test", R"({"host":"127.0.0.1","port":1})");
  EXPECT_FALSE(outcome->ok);
  EXPECT_FALSE(outcome->error.empty());
}

}  // namespace
}  // namespace app
