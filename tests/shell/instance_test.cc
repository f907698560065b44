// One instance per user, start-up failure, and a store that survives
// restarts: each needs programs of its own, so these start the small host
// program as separate processes on the runner's session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fstream>
#include <sstream>

#include "tests/shell/support/http_server.h"
#include "tests/shell/support/test_app.h"

namespace shell::test {
namespace {

// Resolves the running test binary through /proc and looks next to it, so the result does not
// depend on the working directory.
std::filesystem::path host_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "shell_instance_host";
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One host process, with its exit and stderr collected by an asynchronous callback. That callback
// runs from the main loop, so `done` changes only while something such as `wait` spins it. It
// holds a pointer to this object, hence no copies.
class Host {
 public:
  Host(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    std::vector<const char*> argv;
    // Kept in a named variable because `argv` stores bare pointers, which must stay valid until
    // the spawn.
    const std::string program = host_program().string();
    argv.push_back(program.c_str());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    // Only stderr is piped, to be shown when a test fails.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_PIPE);
    g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    // `process_` stays null here, and the destructor then has nothing to stop or release.
    if (!process_) {
      ADD_FAILURE() << "cannot start the host: " << error->message;
      g_clear_error(&error);
      return;
    }
    // Completes when the process has ended and its stderr has been read to the end, so `done_`
    // implies that `stderr_` is complete.
    g_subprocess_communicate_utf8_async(
        process_, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer self) {
          auto* host = static_cast<Host*>(self);
          char* err = nullptr;
          g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, nullptr, &err, nullptr);
          host->stderr_ = err ? err : "";
          g_free(err);
          host->done_ = true;
        },
        this);
  }
  ~Host() {
    // The pending callback would write into a destroyed object, so a running process is killed and
    // its callback awaited first.
    if (process_ && !done_) {
      g_subprocess_force_exit(process_);
      wait();
    }
    if (process_) g_object_unref(process_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool wait() { return wait_until([this] { return done_; }); }
  [[nodiscard]] bool done() const { return done_; }
  // Call it only once `done` is true. A process ended by a signal has no exit status and gives -1,
  // which differs from the statuses the tests expect.
  [[nodiscard]] int status() const {
    return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
  }
  [[nodiscard]] const std::string& error_output() const { return stderr_; }
  void terminate() { g_subprocess_send_signal(process_, SIGTERM); }

 private:
  GSubprocess* process_ = nullptr;
  bool done_ = false;
  std::string stderr_;
};

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/shell-instance.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    state_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(state_); }
  std::filesystem::path state_;
};

TEST_F(Instances, ASecondStartHandsItsArgumentsToTheRunningOneAndExits) {
  Host first({state_.string(), "serve"}, state_);
  // Also stops when the host has died, so a broken start is reported with its stderr instead of as
  // a missing file.
  wait_until([&] { return std::filesystem::exists(state_ / "ready") || first.done(); });
  ASSERT_FALSE(first.done()) << first.error_output();

  // A directory of its own for the second start tells its working directory apart from that of the
  // first.
  const std::filesystem::path elsewhere = state_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  Host second({state_.string(), "serve", "tavrenhold://open?path=%2Far%2Fdashboard"}, elsewhere);
  ASSERT_TRUE(second.wait());
  EXPECT_EQ(second.status(), 0) << second.error_output();
  EXPECT_FALSE(first.done());
  // The file is written by the first process, so the exit of the second does not prove that it is
  // there.
  wait_until([&] { return std::filesystem::exists(state_ / "second.json"); });
  const auto record = base::json::Value::parse(read_text(state_ / "second.json"));
  // The program name counts: program, state directory, mode and address, which puts the address at
  // index 3.
  ASSERT_EQ(record["args"].size(), 4u) << record.dump();
  EXPECT_EQ(record["args"][3], "tavrenhold://open?path=%2Far%2Fdashboard");
  EXPECT_EQ(record["cwd"], elsewhere.string());

  // A start that the running instance answers by quitting: its status is the first's.
  Host third({state_.string(), "serve", "quit-now"}, state_);
  ASSERT_TRUE(third.wait());
  // The process that asked for the quit ends with 0 itself; the 7 belongs to the running one.
  EXPECT_EQ(third.status(), 0);
  ASSERT_TRUE(first.wait());
  EXPECT_EQ(first.status(), 7) << first.error_output();
}

TEST_F(Instances, AFailedSetupEndsTheStartWithItsError) {
  Host host({state_.string(), "fail"}, state_);
  ASSERT_TRUE(host.wait());
  EXPECT_EQ(host.status(), 101);
  EXPECT_NE(host.error_output().find("could not start: setup refused"), std::string::npos) << host.error_output();
}

TEST_F(Instances, CookiesAndLocalStorageSurviveARestart) {
  HttpServer server;
  server.on("/page.html", [](SoupServerMessage* message) {
    // Max-Age makes the cookie persistent. A session cookie would not be expected to outlive the
    // process.
    HttpServer::add_header(message, "Set-Cookie", "remembered=yes; Path=/; Max-Age=86400");
    HttpServer::respond(message, 200, "text/html", "<!doctype html><title>page</title>");
  });
  // Sets no cookie, so the one found by the second program must come from the store on disk. Both
  // pages share an origin, which local storage needs.
  server.page("/again.html", "<!doctype html><title>again</title>");
  {
    Host store({state_.string(), "store", server.url("/page.html")}, state_);
    // The first program must have ended before the next starts, or the next would count as a
    // second instance and only hand over its arguments.
    ASSERT_TRUE(store.wait());
    ASSERT_EQ(store.status(), 0) << store.error_output();
  }
  Host read({state_.string(), "read", server.url("/again.html")}, state_);
  ASSERT_TRUE(read.wait());
  ASSERT_EQ(read.status(), 0) << read.error_output();
  const auto record = base::json::Value::parse(read_text(state_ / "read.json"));
  EXPECT_EQ(record["stored"], "across restarts") << record.dump();
  EXPECT_NE(std::find(record["cookies"].begin(), record["cookies"].end(), "remembered=yes"), record["cookies"].end())
      << record.dump();
}

}  // namespace
}  // namespace shell::test
