/*
 * Checks the request parser and the rate limiter directly, then the whole command against a fake
 * application and a fake desktop. A fixture test goes through run(), which parses the JSON, starts
 * the command on the runtime and works off main-thread posts until a reply arrives. The fake
 * application supplies windows, addresses and focus; FakeDesktop supplies the time and records
 * what reached it. Tests compare the reply with those records, because a refusal must leave
 * nothing on the desktop. Unless a test calls connect() first, the command stops at kNoBusiness.
 */
#include "src/attention/attention.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/testing/fake_application.h"
#include "src/lib/states/service_states.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"

namespace attention {
namespace {

using namespace std::chrono_literals;
using base::json::Value;
using shell::testing::FakeApplication;

// Pages at other paths, such as /en/dashboard/orders, still count as this business, while another
// scheme, host or port does not.
constexpr const char* kOrigin = "https://shop.example/dashboard";

// Reading judges only shape and type. An empty title and a count of 4294967295 are readable here;
// the command itself later refuses the first and caps the second at 9999.
TEST(ReadRequest, TagsMembersAndTypes) {
  struct Row {
    const char* json;
    bool readable;
  };
  // The count must fit 32 unsigned bits, so 4294967295 is read and 4294967296 is not. 5.0 is
  // refused although its value is whole, and a member of the other operation is refused even when
  // its own type is right.
  const Row rows[] = {
      {R"({"operation":"NOTIFY","title":"New order"})", true},
      {R"({"operation":"NOTIFY","title":"New order","body":"Table 4"})", true},
      {R"({"operation":"NOTIFY","title":"New order","body":null})", true},
      {R"({"operation":"NOTIFY","title":""})", true},
      {R"({"operation":"BADGE","count":0})", true},
      {R"({"operation":"BADGE","count":4294967295})", true},
      {R"({"operation":"notify","title":"x"})", false},
      {R"({"operation":"Badge","count":1})", false},
      {R"({"operation":"PING"})", false},
      {R"({"title":"x"})", false},
      {R"({"operation":null,"title":"x"})", false},
      {R"({"operation":1,"title":"x"})", false},
      {R"({"operation":"NOTIFY"})", false},
      {R"({"operation":"NOTIFY","title":null})", false},
      {R"({"operation":"NOTIFY","title":5})", false},
      {R"({"operation":"NOTIFY","title":"x","body":5})", false},
      {R"({"operation":"NOTIFY","title":"x","body":["a"]})", false},
      {R"({"operation":"NOTIFY","title":"x","count":1})", false},
      {R"({"operation":"NOTIFY","title":"x","icon":"a.png"})", false},
      {R"({"operation":"BADGE"})", false},
      {R"({"operation":"BADGE","count":5.5})", false},
      {R"({"operation":"BADGE","count":5.0})", false},
      {R"({"operation":"BADGE","count":-1})", false},
      {R"({"operation":"BADGE","count":4294967296})", false},
      {R"({"operation":"BADGE","count":"3"})", false},
      {R"({"operation":"BADGE","count":1,"title":"x"})", false},
      {R"("NOTIFY")", false},
      {R"(null)", false},
  };
  for (const Row& row : rows) {
    auto value = base::json::parse_strict(row.json);
    // Each text must be valid JSON, so that a false row proves a refusal by read_request and not a
    // syntax error.
    ASSERT_TRUE(value) << row.json;
    auto request = read_request(*value);
    EXPECT_EQ(request.has_value(), row.readable)
        << row.json << (request ? "" : " -> " + request.error());
  }
  auto badge = read_request(*base::json::parse_strict(R"({"operation":"BADGE","count":77})"));
  ASSERT_TRUE(badge);
  EXPECT_EQ(std::get<Badge>(*badge).count, 77u);
  // A null body leaves the optional empty; it does not become an empty string.
  auto notify = read_request(*base::json::parse_strict(R"({"operation":"NOTIFY","title":"t","body":null})"));
  ASSERT_TRUE(notify);
  EXPECT_EQ(std::get<Notify>(*notify).title, "t");
  EXPECT_FALSE(std::get<Notify>(*notify).body);
}

TEST(AdmitAttentionNotification, FourInAnySixtySeconds) {
  const Clock::time_point start{};
  std::vector<Clock::time_point> recent;
  // Fills the four slots at 0, 10, 20 and 30 seconds.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(admit_attention_notification(recent, start + i * 10s)) << i;
  EXPECT_FALSE(admit_attention_notification(recent, start + 40s));
  // One nanosecond before the first instant is 60 seconds old, it still holds its slot.
  EXPECT_FALSE(admit_attention_notification(recent, start + 60s - 1ns));
  EXPECT_EQ(recent.size(), 4u) << "a refusal records nothing";
  EXPECT_TRUE(admit_attention_notification(recent, start + 60s)) << "the first is 60 s old";
  // At 69 s the list holds 10, 20, 30 and 60; the oldest is 59 s old, so none leaves. At 70 s the
  // instant 10 drops out and makes room.
  EXPECT_FALSE(admit_attention_notification(recent, start + 69s));
  EXPECT_TRUE(admit_attention_notification(recent, start + 70s));
  EXPECT_EQ(recent, (std::vector<Clock::time_point>{start + 20s, start + 30s, start + 60s, start + 70s}));
}

struct Shown {
  std::string title;
  std::string body;
};

// The desktop as the command sees it: a clock the test moves, and a record
// of what it showed.
struct FakeDesktop {
  // The command may call the desktop from pool threads, so the callbacks take this lock. Tests
  // touch the fields without it, but only between runs, when no command is in progress.
  std::mutex lock;
  Clock::time_point now{std::chrono::hours(1000)};
  std::vector<Shown> shown;
  std::vector<std::uint32_t> badges;
  // Makes show report an error after it has recorded the attempt, so `shown` counts attempts and
  // not successes.
  bool fail_show = false;

  // The callbacks keep a pointer to this object, which must therefore outlive every command given
  // the result.
  Desktop desktop() {
    Desktop d;
    d.now = [this] {
      std::lock_guard hold(lock);
      return now;
    };
    d.show = [this](const std::string& title, const std::string& body) -> base::Result<void> {
      std::lock_guard hold(lock);
      shown.push_back({title, body});
      if (fail_show) return base::unexpected(std::string("no server"));
      return {};
    };
    d.set_badge = [this](std::uint32_t count) -> base::Result<void> {
      std::lock_guard hold(lock);
      badges.push_back(count);
      // Because this always fails, a {"badge": n} reply in these tests shows that the outcome of
      // setting the badge does not change the answer.
      return base::unexpected(std::string("badges are not shown here"));  // ignored
    };
    return d;
  }
};

class DesktopAttention : public ::testing::Test {
 protected:
  // The states are handed over before the application runs, and the windows are created after it.
  // The runtime comes last because it borrows the application's main thread.
  void SetUp() override {
    // The process id and test name keep tests that run at the same time from sharing one printer
    // store.
    folder_ = std::filesystem::temp_directory_path() /
              ("attention-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto store = thermal::open_printer_store(folder_);
    ASSERT_TRUE(store) << store.error().detail;
    // The application owns the state from here on; thermal_ only borrows it.
    thermal_ = &app_.manage(std::make_unique<thermal::State>(std::move(*store)));
    app_.manage(std::make_unique<State>());
    ASSERT_TRUE(app_.run(0, nullptr));
    for (const char* label : {"workspace", "document-2", "pos", "connection", "printer-settings"}) {
      shell::WindowOptions window;
      window.label = label;
      window.visible = false;
      ASSERT_TRUE(app_.create_window(window));
    }
    show_page("workspace", "https://shop.example/dashboard/orders");
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_.main_thread().get()});
  }
  void TearDown() override {
    // The runtime ends first, while the application and the fake desktop used by its tasks still
    // exist, and before the store's folder is deleted.
    runtime_.reset();
    std::filesystem::remove_all(folder_);
  }

  // SetUp leaves no business connected, so each test decides whether there is one.
  void connect() { ASSERT_TRUE(thermal_->set_connected_origin(*base::url::parse(kOrigin))); }
  void show_page(const std::string& label, const std::string& url) {
    ASSERT_TRUE(app_.fake_window(label)->navigate(url)) << url;
  }

  // Runs the command to its answer, with the test thread as the main thread.
  // `sent` is the address of the document that sent the call; by default the
  // page its window shows.
  Reply run(const std::string& request_json, const std::string& label = "workspace",
            std::optional<std::string> sent = std::nullopt) {
    if (!sent) {
      shell::Window* window = app_.window(label);
      // A label without a window yields an empty address, which is how the "gone" row below
      // reaches kAddressUnreadable.
      sent = window ? window->web_view().url() : std::string();
    }
    const shell::Caller caller{label, label, *sent};
    auto request = read_request(*base::json::parse_strict(request_json));
    EXPECT_TRUE(request) << request_json;
    // Set only after `reply` is assigned, so once the loop sees true the answer is complete and
    // can be read without a lock.
    std::atomic<bool> done{false};
    // Starts as an error, so a run that times out cannot pass for a success.
    Reply reply = base::unexpected(std::string("no answer"));
    runtime_->spawn([&]() -> base::runtime::Task<void> {
      reply = co_await desktop_attention(app_, *runtime_, caller, *request, fake_.desktop());
      done = true;
    });
    // The command posts window work to the main thread, which is this one: merely waiting here
    // would leave that work undone and the command stuck. The limit uses the real clock, since
    // fake_.now stands still during a run.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < limit) {
      app_.run_posted();
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(done) << request_json;
    app_.run_posted();  // the attention request that follows a shown notification
    return reply;
  }
  Reply notify(const std::string& title = "New order") {
    return run(R"({"operation":"NOTIFY","title":")" + title + R"("})");
  }

  std::filesystem::path folder_;
  FakeApplication app_;
  thermal::State* thermal_ = nullptr;
  FakeDesktop fake_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
};

const Value kShown = {{"shown", true}};
const Value kFocused = {{"shown", false}, {"reason", "FOCUSED"}};
const Value kRateLimited = {{"shown", false}, {"reason", "RATE_LIMITED"}};

// connect() is left out on purpose. The workspace already shows a dashboard page, so the missing
// business is the only ground for refusal.
TEST_F(DesktopAttention, WithoutAConnectedBusinessNothingRuns) {
  for (const char* request : {R"({"operation":"NOTIFY","title":"x"})", R"({"operation":"BADGE","count":1})"}) {
    auto reply = run(request);
    ASSERT_FALSE(reply) << request;
    EXPECT_EQ(reply.error(), kNoBusiness);
  }
  EXPECT_TRUE(fake_.shown.empty());
  EXPECT_TRUE(fake_.badges.empty());
}

TEST_F(DesktopAttention, OnlyADashboardPageOfTheBusinessInADashboardWindow) {
  connect();
  struct Row {
    std::string label;
    std::string page;  // empty: the window shows nothing yet
    std::optional<std::string_view> error;
  };
  // The path may start with en or ar but not fr, and "dashboards" does not match by its beginning.
  // A doubled slash is tolerated; a user name in the address is not. Labels are case-sensitive,
  // and "document-" passes with nothing after the hyphen.
  const Row rows[] = {
      {"workspace", "https://shop.example/dashboard", std::nullopt},
      {"workspace", "https://shop.example/en/dashboard/orders?x=1", std::nullopt},
      {"document-2", "https://shop.example/ar/dashboard/reports/", std::nullopt},
      {"document-2", "https://shop.example//dashboard", std::nullopt},
      {"workspace", "https://shop.example/settings", kNotDashboard},
      {"workspace", "https://shop.example/dashboards", kNotDashboard},
      {"workspace", "https://shop.example/fr/dashboard", kNotDashboard},
      {"workspace", "https://shop.example:8443/dashboard", kNotDashboard},
      {"workspace", "http://shop.example/dashboard", kNotDashboard},
      {"workspace", "https://other.example/dashboard", kNotDashboard},
      {"workspace", "https://user:pw@shop.example/dashboard", kNotDashboard},
      {"pos", "https://shop.example/dashboard", kNotDashboard},
      {"connection", "https://shop.example/dashboard", kNotDashboard},
      {"printer-settings", "https://shop.example/dashboard", kNotDashboard},
      {"Workspace", "https://shop.example/dashboard", kNotDashboard},
      {"document-", "https://shop.example/dashboard", std::nullopt},
      {"gone", "", kAddressUnreadable},
      {"blank", "", kAddressUnreadable},
  };
  shell::WindowOptions extra;
  extra.visible = false;
  // "blank" gets a window that never loads a page, while "gone" gets no window at all; both end as
  // an unreadable address.
  for (const char* label : {"Workspace", "document-", "blank"}) {
    extra.label = label;
    ASSERT_TRUE(app_.create_window(extra));
  }
  for (const Row& row : rows) {
    if (!row.page.empty()) show_page(row.label, row.page);
    // A badge request fits here because it is not rate limited: five rows succeed, and with
    // notifications the fifth would come back as RATE_LIMITED.
    auto reply = run(R"({"operation":"BADGE","count":3})", row.label);
    if (row.error) {
      ASSERT_FALSE(reply) << row.label << " " << row.page;
      EXPECT_EQ(reply.error(), *row.error) << row.label << " " << row.page;
    } else {
      ASSERT_TRUE(reply) << row.label << " " << row.page << ": " << reply.error();
      EXPECT_EQ(*reply, (Value{{"badge", 3}})) << row.label << " " << row.page;
    }
  }
}

// A window may have moved to another page by the time its call is examined, so each address is
// varied while the other stays a dashboard page.
TEST_F(DesktopAttention, TheSendingDocumentAndTheShownPageMustBothBeDashboardPages) {
  connect();
  const std::string dashboard = "https://shop.example/dashboard/orders";
  struct Row {
    std::string shown;
    std::string sent;
    std::optional<std::string_view> error;
  };
  const Row rows[] = {
      {dashboard, dashboard, std::nullopt},
      {dashboard, "https://shop.example/settings", kNotDashboard},
      {dashboard, "https://earlier.example/dashboard", kNotDashboard},
      {"https://shop.example/settings", dashboard, kNotDashboard},
      {dashboard, "", kAddressUnreadable},
      {dashboard, "not an address", kAddressUnreadable},
  };
  for (const Row& row : rows) {
    show_page("workspace", row.shown);
    auto reply = run(R"({"operation":"BADGE","count":3})", "workspace", row.sent);
    if (row.error) {
      ASSERT_FALSE(reply) << row.sent << " while showing " << row.shown;
      EXPECT_EQ(reply.error(), *row.error) << row.sent << " while showing " << row.shown;
    } else {
      EXPECT_TRUE(reply) << row.sent << " while showing " << row.shown << ": " << reply.error();
    }
  }
  // Only the first row is accepted, so a single badge proves that the refused calls never reached
  // the desktop.
  EXPECT_EQ(fake_.badges.size(), 1U);
}

TEST_F(DesktopAttention, ShowsTheCleanedTextAndAsksForAttention) {
  connect();
  // The JSON parser decodes the escapes before cleaning. The bell character after "Table 4"
  // becomes a space and merges with the one that follows it, and the no-break space turns into a
  // plain one.
  auto reply = run(R"({"operation":"NOTIFY","title":"  New\torder\n\n#12  ","body":"Table\u00a04\u0007 waits"})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, kShown);
  // A body of nothing but white space is cleaned to empty and does not stop the notification,
  // unlike such a title.
  reply = run(R"({"operation":"NOTIFY","title":"No body","body":" \n\t "})");
  ASSERT_TRUE(reply) << reply.error();
  reply = run(R"({"operation":"NOTIFY","title":"Null body","body":null})");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(fake_.shown.size(), 3u);
  EXPECT_EQ(fake_.shown[0].title, "New order #12");
  EXPECT_EQ(fake_.shown[0].body, "Table 4 waits");
  EXPECT_EQ(fake_.shown[1].title, "No body");
  EXPECT_EQ(fake_.shown[1].body, "");
  EXPECT_EQ(fake_.shown[2].body, "");
  // One request for each shown notification, made on the calling window alone.
  EXPECT_EQ(app_.fake_window("workspace")->attention_requests(), 3);
  EXPECT_EQ(app_.fake_window("pos")->attention_requests(), 0);
}

TEST_F(DesktopAttention, AnEmptyTitleIsRefusedBeforeTheFocusTest) {
  connect();
  // With a window focused, a focus test made first would answer FOCUSED, which is a successful
  // reply, and the assertion below would fail.
  app_.fake_window("pos")->set_focused(true);
  for (const char* title : {"", "   ", "\\u0001\\u0002\\t\\n", "\\u00a0\\u3000"}) {
    auto reply = notify(title);
    ASSERT_FALSE(reply) << title;
    EXPECT_EQ(reply.error(), kNoTitle) << title;
  }
  EXPECT_TRUE(fake_.shown.empty());
}

TEST_F(DesktopAttention, AnyFocusedWindowSilencesNotificationsWithoutUsingASlot) {
  connect();
  for (const char* label : {"workspace", "document-2", "pos", "connection", "printer-settings"}) {
    app_.fake_window(label)->set_focused(true);
    // Five tries in each of five windows make 25 silenced calls, far over the limit of four. The
    // four that then succeed prove that none of them took a slot.
    for (int i = 0; i < 5; ++i) {
      auto reply = notify();
      ASSERT_TRUE(reply) << label;
      EXPECT_EQ(*reply, kFocused) << label;
    }
    app_.fake_window(label)->set_focused(false);
  }
  EXPECT_TRUE(fake_.shown.empty());
  for (int i = 0; i < 4; ++i) {
    auto reply = notify();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, kShown) << i;
  }
  EXPECT_EQ(*notify(), kRateLimited);
}

TEST_F(DesktopAttention, FourNotificationsAMinuteOnTheMonotonicClock) {
  connect();
  const Clock::time_point start = fake_.now;
  for (int i = 0; i < 4; ++i) {
    fake_.now = start + i * 5s;
    EXPECT_EQ(*notify(), kShown) << i;
  }
  // The slots were taken at 0, 5, 10 and 15 s, so at 59 s all four still count. At 60 s the first
  // expires and its slot is used at once, which leaves the next call limited again.
  fake_.now = start + 59s;
  EXPECT_EQ(*notify(), kRateLimited);
  fake_.now = start + 60s;
  EXPECT_EQ(*notify(), kShown) << "the first of the four is 60 s old";
  EXPECT_EQ(*notify(), kRateLimited);
  EXPECT_EQ(fake_.shown.size(), 5u);
  // The badge is neither limited nor silenced by the focus.
  app_.fake_window("pos")->set_focused(true);
  EXPECT_EQ(*run(R"({"operation":"BADGE","count":2})"), (Value{{"badge", 2}}));
}

// The slot is taken before the outcome is known. The clock does not move here, so four failures
// fill the window and the fifth call is limited although showing would now work.
TEST_F(DesktopAttention, AFailedShowIsAnErrorAndStillUsesItsSlot) {
  connect();
  fake_.fail_show = true;
  for (int i = 0; i < 4; ++i) {
    auto reply = notify();
    ASSERT_FALSE(reply) << i;
    EXPECT_EQ(reply.error(), kUnavailable);
  }
  fake_.fail_show = false;
  EXPECT_EQ(*notify(), kRateLimited);
  EXPECT_EQ(app_.fake_window("workspace")->attention_requests(), 0);
}

// The reply carries the count applied and not the one requested: 10000 comes back as 9999, and 0
// is passed on as 0.
TEST_F(DesktopAttention, BadgeCountsAreCappedAndZeroClears) {
  connect();
  struct Row {
    std::uint64_t count;
    std::uint32_t applied;
  };
  for (const Row row : {Row{0, 0}, Row{1, 1}, Row{9999, 9999}, Row{10000, 9999}, Row{4294967295, 9999}}) {
    auto reply = run(R"({"operation":"BADGE","count":)" + std::to_string(row.count) + "}");
    ASSERT_TRUE(reply) << row.count;
    EXPECT_EQ(*reply, (Value{{"badge", row.applied}})) << row.count;
    // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
    // recorded.
    ASSERT_FALSE(fake_.badges.empty());
    EXPECT_EQ(fake_.badges.back(), row.applied) << row.count;
  }
}

}  // namespace
}  // namespace attention
