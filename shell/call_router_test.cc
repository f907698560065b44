/*
 * Drives CallRouter with a permission authority, a command handler and a main thread that the test
 * runs by hand. The fixture's handler answers at once, decodes late, keeps the reply for the test
 * or declines, depending on the command name. Replies settled on the test's own thread are seen
 * immediately, while those settled on a worker wait in the queue until run_posted, which lets the
 * tests check both the thread and the number of deliveries.
 */
#include "shell/call_router.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/refusals.h"

namespace shell {
namespace {

class QueuedMainThread final : public base::runtime::MainThread {
 public:
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Takes the queue out under the lock and runs the jobs without it, so a job may post again
  // without deadlock. Such a new job waits for the next run and is not in the returned count.
  std::size_t run_posted() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(queue_);
    }
    for (auto& job : jobs) job();
    return jobs.size();
  }

 private:
  // The thread that builds the fixture, and so runs the test, counts as the main thread.
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class Authority final : public PermissionAuthority {
 public:
  bool allows(const PermissionQuery& query) const override {
    // The query holds views that may not outlive the call, hence the copies. They are mutable
    // because allows is const.
    last_window = std::string(query.window_label);
    last_address = std::string(query.address);
    return query.command != "forbidden";
  }
  mutable std::string last_window;
  mutable std::string last_address;
};

struct Answer {
  bool ok = false;
  std::string text;
};

class CallRouterTest : public ::testing::Test {
 protected:
  CallRouterTest() {
    router_.set_authority(authority_);
    router_.set_handler([this](CommandCall& call) {
      ++handled_;
      if (call.command == "echo") {
        call.reply.resolve(call.args);
        return true;
      }
      if (call.command == "large") {
        decoded_before_ = call.arguments_decoded();
        // A failed decode has already rejected the reply, so the call counts as handled either
        // way.
        if (call.decode_arguments()) call.reply.resolve(call.args.size());
        return true;
      }
      if (call.command == "later") {
        // Moving the reply out leaves the call open after route returns; the test settles or drops
        // it later.
        pending_ = std::move(call.reply);
        return true;
      }
      return false;
    });
  }

  // Suits commands answered before route returns, because the sender writes to a local by
  // reference. For "later" a test builds its own Reply over a variable that lives long enough.
  std::optional<Answer> call(const std::string& command, const std::string& args) {
    std::optional<Answer> answer;
    router_.route(Caller{"pos", "pos", "tavrenhold-app://localhost/pos/index.html"}, command, args,
                  Reply(main_, command, [&answer](bool ok, std::string text) { answer = Answer{ok, std::move(text)}; }));
    return answer;
  }

  std::shared_ptr<QueuedMainThread> main_ = std::make_shared<QueuedMainThread>();
  std::shared_ptr<Authority> authority_ = std::make_shared<Authority>();
  CallRouter router_;
  int handled_ = 0;
  bool decoded_before_ = false;
  Reply pending_;
};

TEST_F(CallRouterTest, DeliversAllowedCallsWithTheirCaller) {
  auto answer = call("echo", R"({"a":[1,2],"b":"x"})");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->text, R"({"a":[1,2],"b":"x"})");
  EXPECT_EQ(authority_->last_window, "pos");
  EXPECT_EQ(authority_->last_address, "tavrenhold-app://localhost/pos/index.html");
}

TEST_F(CallRouterTest, RefusesWithTheShellsOwnTexts) {
  struct Case {
    const char* command;
    const char* args;
    std::string expected;
  };
  const Case cases[] = {
      {"forbidden", "{}", refusal::not_allowed("forbidden")},
      // The authority decides before the arguments are read.
      {"forbidden", "not json", refusal::not_allowed("forbidden")},
      {"unknown", "{}", refusal::unknown_command("unknown")},
      {"echo", "[1]", refusal::invalid_arguments("echo", "not a JSON object")},
      {"echo", "5", refusal::invalid_arguments("echo", "not a JSON object")},
      {"echo", "{", ""},
      {"echo", R"({"a":1} {})", ""},
      {"echo", R"({"a":1,"a":2})", ""},
      {"echo", "\xef\xbb\xbf{}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    handled_ = 0;
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    // Without an expected text the case fixes no parser wording, just that the refusal quotes the
    // command.
    if (!c.expected.empty()) {
      EXPECT_EQ(answer->text, c.expected);
    } else {
      EXPECT_NE(answer->text.find("\"echo\""), std::string::npos) << answer->text;
    }
    // The unknown command does reach the handler, which declines it; the other cases are refused
    // before that.
    EXPECT_EQ(handled_, std::string(c.command) == "unknown" ? 1 : 0);
  }
}

// Small arguments are decoded before the handler runs; large ones are left
// for the command to decode where it runs.
TEST_F(CallRouterTest, LargeArgumentsReachTheHandlerUndecoded) {
  // The limit is 16384 bytes, so the filler with the 8 bytes of {"a":""} around it makes 16392 and
  // passes it. The array form has 4 bytes around it and passes it too.
  const std::string filler(kMainThreadArgumentsLimit, 'x');
  struct Case {
    std::string args;
    bool decoded_before;
    std::optional<std::string> answer;  // nothing: refused
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", true, "2"},
      {R"({"a":")" + filler + R"("})", false, "1"},
      {R"({"a":")" + filler + R"("} trailing)", false, std::nullopt},
      {"[\"" + filler + "\"]", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    auto answer = call("large", c.args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(decoded_before_, c.decoded_before);
    EXPECT_EQ(answer->ok, c.answer.has_value()) << answer->text.substr(0, 200);
    if (c.answer) {
      EXPECT_EQ(answer->text, *c.answer);
    }
  }
}

TEST_F(CallRouterTest, WithoutAnAuthorityNothingIsAllowed) {
  router_.set_authority(nullptr);
  auto answer = call("echo", "{}");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text, refusal::not_allowed("echo"));
  EXPECT_EQ(handled_, 0);
}

TEST_F(CallRouterTest, AnswersFromAWorkerArriveOnTheMainThread) {
  std::optional<Answer> answer;
  std::thread::id answered_on;
  router_.route(Caller{"pos", "pos", "x"}, "later", "{}", Reply(main_, "later", [&](bool ok, std::string text) {
                  answered_on = std::this_thread::get_id();
                  answer = Answer{ok, std::move(text)};
                }));
  ASSERT_FALSE(answer);
  // Resolving off the main thread may only queue the delivery: there is still no answer after the
  // join, and exactly one job shows that the second resolve queued nothing.
  std::thread worker([reply = std::move(pending_)]() mutable {
    reply.resolve(base::json::Value{{"n", 1}});
    reply.resolve(base::json::Value{{"n", 2}});  // settled once only
  });
  worker.join();
  EXPECT_FALSE(answer);
  EXPECT_EQ(main_->run_posted(), 1u);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, R"({"n":1})");
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST_F(CallRouterTest, ADroppedReplyFailsTheCall) {
  std::optional<Answer> answer;
  router_.route(Caller{"pos", "pos", "x"}, "later", "{}",
                Reply(main_, "later", [&](bool ok, std::string text) { answer = Answer{ok, std::move(text)}; }));
  // The worker never answers. The reply dies with the lambda that owns it, and the failure must
  // come from that alone.
  std::thread worker([reply = std::move(pending_)]() mutable { (void)reply; });
  worker.join();
  main_->run_posted();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text, refusal::no_answer("later"));
}

TEST_F(CallRouterTest, InvalidUtf8InAnAnswerIsReplaced) {
  std::optional<Answer> answer;
  Reply reply(main_, "x", [&](bool ok, std::string text) { answer = Answer{ok, std::move(text)}; });
  // The byte 0xff cannot occur in UTF-8. The expected text has U+FFFD in its place, the bytes ef
  // bf bd, inside the JSON quotes.
  reply.resolve(base::json::Value(std::string("a\xff")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "\"a\xef\xbf\xbd\"");
}

TEST_F(CallRouterTest, AWrittenJsonTextIsPassedOnAsItIsAndOnce) {
  std::optional<Answer> answer;
  router_.route(Caller{"pos", "pos", "x"}, "later", "{}",
                Reply(main_, "later", [&](bool ok, std::string text) { answer = Answer{ok, std::move(text)}; }));
  std::thread worker([reply = std::move(pending_)]() mutable {
    // The uneven spacing, the line break, "z" before "a" and the number 1.50 would hardly survive
    // parsing and writing again, so an equal text shows that it was passed on untouched.
    reply.resolve_json("{\"status\":200,\"body\": {\"z\":1,\"a\":1.50}\n}");
    reply.resolve_json("{}");  // settled once only
    EXPECT_TRUE(reply.settled());
  });
  worker.join();
  EXPECT_EQ(main_->run_posted(), 1u);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->text, "{\"status\":200,\"body\": {\"z\":1,\"a\":1.50}\n}");
}

TEST(Refusals, NameTheCommandAndStayShort) {
  EXPECT_EQ(refusal::unknown_command("connect "), "Command \"connect \" was not found.");
  EXPECT_EQ(refusal::not_allowed("session_login"), "Command \"session_login\" is not allowed here.");
  EXPECT_EQ(refusal::invalid_argument("set_language", "language", "expected a string"),
            "Command \"set_language\" got an invalid argument \"language\": expected a string.");
  // A name of 1000 characters must be cut for the whole message to stay under 120.
  const std::string long_name(1000, 'x');
  EXPECT_LT(refusal::unknown_command(long_name).size(), 120u);
}

}  // namespace
}  // namespace shell
