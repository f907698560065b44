// The printer approvals page's command against a real thermal.sqlite: who may
// call it, which business it works for, and what it writes.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "src/printer_approvals/approvals_window.h"
#include "src/printer_approvals/printer_preferences.h"
#include "src/lib/prefs/prefs.h"
#include "tests/print_request/printing_app.h"

namespace {

using base::json::Value;
using print_request_test::PrintingApp;

// Both the address the window shows and the one calls are expected to come from.
constexpr const char* kPage = "tavrenhold-app://localhost/printers.html";
// No trailing slash: business origins are compared as exact text, and the form with a slash is
// refused below.
constexpr const char* kBusiness = "https://shop.example.com";
constexpr const char* kTenant = "tenant-1";

// The text must be valid JSON even in cases the reader should refuse, such as a bare array; those
// are wrong in shape, not in syntax.
Value json(std::string_view text) {
  auto parsed = base::json::parse_strict(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// Flattens success and failure into one string, so a single comparison covers both. Comparisons
// with whole answers therefore also fix the key order and the compact form of the dump.
std::string show(const printer_approvals::CommandResult& result) {
  return result ? result->dump() : "error: " + result.error();
}

// Drives the command the way the page does. A test starts with the approvals window open on its
// page but no verified business; verify() adds one, ask() reads a request and runs the command as
// a given window, and approve() builds a complete APPROVE request on top of ask(). sql() goes
// round the command to put the database into states that the command itself would not produce.
class Preferences : public PrintingApp {
 protected:
  void SetUp() override {
    PrintingApp::SetUp();
    open(std::string(printer_approvals::kWindowLabel), kPage);
  }

  // Verified and connected: the state a dashboard print request leaves.
  void verify(const char* origin = kBusiness, const char* tenant = kTenant,
              const char* name = "Corner Shop") {
    // Always connects to kBusiness, whatever `origin` says. Passing another origin therefore gives
    // a verified business that differs from the connected one.
    connect(std::string(kBusiness) + "/dashboard");
    ASSERT_TRUE(state_->set_business_context({origin, tenant, name}));
  }

  // `label` is the window the call claims to come from and `sent` the address of the calling page;
  // without `sent` the choice is left to caller(). Reading comes first, as a separate step, and a
  // request the reader refuses fails the test, so a refusal expected from the command cannot come
  // from the reader by mistake.
  printer_approvals::CommandResult ask(std::string_view request,
                                       const std::string& label = "printer-settings",
                                       std::optional<std::string> sent = std::nullopt) {
    auto read = printer_approvals::read_preferences(json(request));
    EXPECT_TRUE(read) << request << ": " << read.error();
    if (!read) return base::unexpected(std::string("unreadable"));
    return run(printer_approvals::printer_preferences(*app_, *runtime_, caller(label, std::move(sent)),
                                                      std::move(*read)));
  }

  // The default origin and tenant are those of verify(), so the request names the verified
  // business unless a test says otherwise. The result is the full list after the write, not just
  // the new approval.
  std::string approve(std::string_view destination, std::string_view width, bool drawer,
                      const char* origin = kBusiness, const char* tenant = kTenant) {
    Value request = {{"operation", "APPROVE"},
                     {"origin", origin},
                     {"tenantId", tenant},
                     {"destination", json(destination)},
                     {"width", width},
                     {"drawer", drawer}};
    return show(ask(request.dump()));
  }

  // Uses a connection of its own to the store's file, opened and closed within the call, so the
  // change is committed before the command runs next.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_file().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int status = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error);
    // The message is copied before it is freed, and the connection closed before the ASSERT, which
    // would otherwise return early and leave it open. Freeing a null message does nothing.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(status, SQLITE_OK) << statement << ": " << message;
  }
};

constexpr const char* kQueue = R"({"connectionType":"SYSTEM","systemName":"Front desk"})";
constexpr const char* kNetwork = R"({"connectionType":"NETWORK","host":"192.168.1.50","port":9100})";

TEST_F(Preferences, ListBeforeAnyVerifiedBusinessAsksToOpenFromTheDashboard) {
  // Asked twice, before and after connecting: being connected to the dashboard's origin is not
  // enough, a business must have been verified too.
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")), "error: printer-context");
  connect(std::string(kBusiness) + "/dashboard");
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")), "error: printer-context");
}

TEST_F(Preferences, ApproveReplaceAndRemoveWorkOnTheVerifiedBusiness) {
  verify();
  const std::string context =
      R"("context":{"origin":"https://shop.example.com","tenantId":"tenant-1","tenantName":"Corner Shop"})";
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")), "{\"approvals\":[]," + context + "}");
  EXPECT_EQ(approve(kNetwork, "80mm", true),
            R"({"approvals":[{"destination":{"connectionType":"NETWORK","host":"192.168.1.50","port":9100},"drawer":true,"width":"80mm"}],)" +
                context + "}");
  // Approving the same printer again replaces its width and drawer flag.
  approve(kQueue, "58mm", false);
  EXPECT_EQ(approve(kNetwork, "58mm", false),
            R"({"approvals":[{"destination":{"connectionType":"NETWORK","host":"192.168.1.50","port":9100},"drawer":false,"width":"58mm"},{"destination":{"connectionType":"SYSTEM","systemName":"Front desk"},"drawer":false,"width":"58mm"}],)" +
                context + "}");
  // Another business's approvals stay apart.
  ASSERT_TRUE(state_->set_business_context({kBusiness, "tenant-2", ""}));
  // Only the tenant differs, so the approvals are kept apart by tenant and not by origin alone. A
  // business without a name is still listed, with an empty tenantName.
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")),
            R"({"approvals":[],"context":{"origin":"https://shop.example.com","tenantId":"tenant-2","tenantName":""}})");
  // Back to the first tenant, whose two approvals must have survived the switch; the comparisons
  // below start from them.
  ASSERT_TRUE(state_->set_business_context({kBusiness, kTenant, "Corner Shop"}));
  // Removing one that was never approved changes nothing and is no error.
  const std::string before = show(ask(R"({"operation":"LIST"})"));
  // A removal has to name the business just as an approval does, or it would be refused before the
  // printer is looked up.
  Value remove = {{"operation", "REMOVE"}, {"origin", kBusiness}, {"tenantId", kTenant},
                  {"destination", json(R"({"connectionType":"SYSTEM","systemName":"Other"})")}};
  EXPECT_EQ(show(ask(remove.dump())), before);
  remove["destination"] = json(kNetwork);
  EXPECT_EQ(show(ask(remove.dump())),
            R"({"approvals":[{"destination":{"connectionType":"SYSTEM","systemName":"Front desk"},"drawer":false,"width":"58mm"}],)" +
                context + "}");
}

TEST_F(Preferences, WritesNeedThePageToNameTheVerifiedBusiness) {
  verify();
  struct Case {
    std::string request;
    std::string expected;
  };
  const std::string destination = std::string(R"("destination":)") + kQueue;
  // Destination and width are valid wherever they are given, so the business is the only ground
  // for refusal. The cases are: nothing named, origin without tenant, another origin, another
  // tenant, and the right origin with a trailing slash, which does not count as equal.
  const std::vector<Case> cases = {
      {R"({"operation":"APPROVE",)" + destination + R"(,"width":"80mm"})", "error: printer-business-changed"},
      {R"({"operation":"APPROVE","origin":"https://shop.example.com",)" + destination + R"(,"width":"80mm"})",
       "error: printer-business-changed"},
      {R"({"operation":"APPROVE","origin":"https://other.example","tenantId":"tenant-1",)" + destination +
           R"(,"width":"80mm"})",
       "error: printer-business-changed"},
      {R"({"operation":"REMOVE","origin":"https://shop.example.com","tenantId":"tenant-2",)" + destination + "}",
       "error: printer-business-changed"},
      {R"({"operation":"APPROVE","origin":"https://shop.example.com/","tenantId":"tenant-1",)" + destination +
           R"(,"width":"80mm"})",
       "error: printer-business-changed"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(ask(c.request)), c.expected) << c.request;
  // Position 1 is right after the opening brace, so this finds an empty list as the first member
  // of a successful answer; an error text would not match.
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")).find("\"approvals\":[]"), 1U) << "a refused write wrote";
}

TEST_F(Preferences, TheVerifiedBusinessMustBeTheConnectedOne) {
  // The verified origin is the old one while the connection is to kBusiness. Even LIST, which
  // writes nothing, is refused then.
  verify("https://old.example.com");
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")), "error: printer-business-changed");
  // The origin's ASCII form: a default port is not written.
  connect("https://shop.example.com:8443/dashboard");
  // 8443 is not the default port of https, so it belongs to the origin and must be present on both
  // sides for them to match.
  ASSERT_TRUE(state_->set_business_context({"https://shop.example.com:8443", kTenant, ""}));
  // The first 15 characters are exactly {"approvals":[] and leave the context out of the
  // comparison.
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")).substr(0, 15), R"({"approvals":[])");
}

TEST_F(Preferences, RefusalsOfTheApprovalItselfInTheirOrder) {
  verify();
  const std::string who = R"("origin":"https://shop.example.com","tenantId":"tenant-1")";
  struct Case {
    std::string request;
    std::string expected;
  };
  // The first row lacks a destination and has a bad width, and gets the destination's error, so a
  // missing printer is reported before the width. Widths are matched exactly: "80MM", "72mm" and
  // no width at all are refused alike. The network rows each break one rule, a public address or a
  // port outside 9100–9199 and 515. REMOVE checks its destination too, and operation names are
  // case-sensitive.
  const std::vector<Case> cases = {
      {R"({"operation":"APPROVE",)" + who + R"(,"width":"80MM"})", "error: printer-select"},
      {R"({"operation":"REMOVE",)" + who + "}", "error: printer-select"},
      {R"({"operation":"APPROVE",)" + who + R"(,"destination":)" + kQueue + R"(,"width":"80MM"})",
       "error: printer-width"},
      {R"({"operation":"APPROVE",)" + who + R"(,"destination":)" + kQueue + "}", "error: printer-width"},
      {R"({"operation":"APPROVE",)" + who + R"(,"destination":)" + kQueue + R"(,"width":"72mm"})",
       "error: printer-width"},
      {R"({"operation":"APPROVE",)" + who +
           R"(,"destination":{"connectionType":"NETWORK","host":"8.8.8.8","port":9100},"width":"80mm"})",
       "error: printer-destination"},
      {R"({"operation":"APPROVE",)" + who +
           R"(,"destination":{"connectionType":"NETWORK","host":"192.168.1.50","port":9000},"width":"80mm"})",
       "error: printer-destination"},
      {R"({"operation":"REMOVE",)" + who +
           R"(,"destination":{"connectionType":"SYSTEM","systemName":"-o evil"}})",
       "error: printer-destination"},
      {R"({"operation":"list"})", "error: printer-unsupported"},
      {R"({"operation":""})", "error: printer-unsupported"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(ask(c.request)), c.expected) << c.request;
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")).find("\"approvals\":[]"), 1U) << "a refused write wrote";
}

TEST_F(Preferences, OnlyTheApprovalsPageInItsOwnWindowMayCall) {
  verify();
  // Each of these two windows gets one thing wrong: "workspace" has neither the label nor the
  // page, while "pos" shows the right page under the wrong label, so the page alone does not admit
  // a caller.
  open("workspace", std::string(kBusiness) + "/dashboard");
  open("pos", kPage);
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})", "workspace")), "error: wrong-window");
  EXPECT_EQ(show(ask(R"({"operation":"SYSTEM_PRINTERS"})", "pos")), "error: wrong-window");
  // The label has to match in full; beginning with the right one is not enough.
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})", "printer-settings-2")), "error: wrong-window");
  // The right window once it shows a page that is not ours.
  app_->fake_window("printer-settings")->navigate("https://shop.example.com/printers.html");
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")), "error: wrong-window");
  // Back on our page the same window is accepted again, so the refusal follows what the window
  // shows at the time of the call and does not stick.
  app_->fake_window("printer-settings")->navigate(kPage);
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")).substr(0, 15), R"({"approvals":[])");
  // The window shows our page, but the call came from a page that is not ours.
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})", "printer-settings", "https://shop.example.com/printers.html")),
            "error: wrong-window");
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})", "printer-settings", "")), "error: wrong-window");
}

TEST_F(Preferences, StorageFailuresAnswerPrinterStorageAndWriteNothing) {
  verify();
  // Written directly, since the command would refuse such a destination. One unreadable row must
  // not cost the whole list: it comes back with a null destination and its width and drawer flag
  // intact.
  sql("INSERT INTO approvals(origin,tenant,destination,width,drawer) VALUES"
      "('https://shop.example.com','tenant-1','{broken','80mm',1)");
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")),
            R"({"approvals":[{"destination":null,"drawer":true,"width":"80mm"}],"context":{"origin":"https://shop.example.com","tenantId":"tenant-1","tenantName":"Corner Shop"}})");
  // Without the table both reading and writing fail in SQLite, and both have to answer with the
  // same error and not with an empty list.
  sql("DROP TABLE approvals");
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")), "error: printer-storage");
  EXPECT_EQ(approve(kQueue, "80mm", false), "error: printer-storage");
  break_store_lock();
  EXPECT_EQ(show(ask(R"({"operation":"LIST"})")), "error: printer-storage");
}

TEST_F(Preferences, ReaderRefusesUndeclaredFieldsAndAMissingOperation) {
  // In turn: no operation, an undeclared field, a SYSTEM destination without its name, a drawer
  // flag that is not a boolean, and an array where an object belongs. An unknown operation name is
  // not among them; it passes the reader and is refused by the command.
  for (const char* request : {R"({})", R"({"operation":"LIST","business":"x"})",
                              R"({"operation":"APPROVE","destination":{"connectionType":"SYSTEM"}})",
                              R"({"operation":"APPROVE","drawer":"yes"})", R"(["LIST"])"}) {
    EXPECT_FALSE(printer_approvals::read_preferences(json(request))) << request;
  }
  // Readable although destination and width are missing: the reader checks shape only, and the
  // command decides what an approval needs.
  auto read = printer_approvals::read_preferences(json(R"({"operation":"APPROVE","drawer":true})"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->drawer);
  // An absent flag reads as false, so opening the cash drawer has to be asked for explicitly.
  EXPECT_FALSE(printer_approvals::read_preferences(json(R"({"operation":"LIST"})"))->drawer);
}

TEST_F(Preferences, OpeningTwiceRaisesTheOneWindowAndTellsItsPage) {
  // The fixture opened a plain window under this label. It has to go, or the call below would only
  // raise it instead of creating one with its own title and sizes. The posted work is run so that
  // the label is free again.
  app_->fake_window("printer-settings")->destroy();
  app_->run_posted();
  ASSERT_EQ(app_->window("printer-settings"), nullptr);
  ASSERT_TRUE(printer_approvals::open_printer_settings(*app_));
  shell::testing::FakeWindow* window = app_->fake_window("printer-settings");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Tavrenhold \u00b7 Thermal printers");
  EXPECT_EQ(window->options().inner_size, (shell::Size{760, 800}));
  EXPECT_EQ(window->options().min_inner_size, (shell::Size{560, 600}));
  EXPECT_EQ(window->url(), kPage);
  EXPECT_TRUE(window->is_visible());
  // A new window gets no script, as its page draws the list while loading; only a page that is
  // already loaded has to be told to list again.
  EXPECT_TRUE(window->scripts().empty());
  // Hidden first, so that the visibility checked at the end can only come from the second call.
  window->hide();

  ASSERT_TRUE(printer_approvals::open_printer_settings(*app_));
  EXPECT_EQ(app_->window_labels().size(), 1U);
  EXPECT_EQ(window->scripts(),
            std::vector<std::string>{"window.dispatchEvent(new Event('printer-settings-shown'))"});
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->is_focused());
}

TEST_F(Preferences, TheWindowStaysOnTheApplicationsPages) {
  shell::testing::FakeWindow* window = app_->fake_window("printer-settings");
  window->destroy();
  app_->run_posted();
  ASSERT_TRUE(printer_approvals::open_printer_settings(*app_));
  // Fetched again, because the old pointer belongs to the destroyed window. The test needs the new
  // one: the fixture's own window also accepts addresses outside the application, as an earlier
  // test uses, so the restriction comes with open_printer_settings.
  window = app_->fake_window("printer-settings");
  EXPECT_FALSE(window->navigate("https://shop.example.com/dashboard"));
  EXPECT_FALSE(window->navigate("file:///etc/passwd"));
  EXPECT_EQ(window->url(), kPage);
  // A query does not make it another page, so the rule is not a comparison with the one exact
  // address.
  EXPECT_TRUE(window->navigate("tavrenhold-app://localhost/printers.html?again"));
}

TEST_F(Preferences, OpensWithItsTitleInTheInterfaceLanguageAndKeepsItWhenRaised) {
  const std::filesystem::path prefs_file = dir_ / "preferences.json";
  // Handed to the application so that the opening code can find the language there; the file lies
  // in the test's own folder.
  auto& store = app_->manage(
      prefs::Store::load([prefs_file] { return std::optional<std::filesystem::path>(prefs_file); }));
  struct Case {
    std::string language;
    std::string title;
  };
  for (const Case& step : {Case{"ar", "Tavrenhold \u00b7 اعتماد الطابعات الحرارية"},
                           Case{"en", "Tavrenhold \u00b7 Thermal printers"}}) {
    // In the first round this closes the fixture's window, in the second the one left from the
    // Arabic round. Otherwise the call would raise an old window with its old title.
    if (shell::testing::FakeWindow* shown = app_->fake_window("printer-settings")) shown->destroy();
    app_->run_posted();
    store.save_language(step.language);
    ASSERT_TRUE(printer_approvals::open_printer_settings(*app_)) << step.language;
    shell::testing::FakeWindow* window = app_->fake_window("printer-settings");
    ASSERT_NE(window, nullptr) << step.language;
    EXPECT_EQ(window->title(), step.title) << step.language;
    // Switches the language while the window is open. In the first round the title was made in
    // Arabic, the store now says "en", and raising must leave the Arabic title in place.
    store.save_language(step.language == "ar" ? "en" : "ar");
    ASSERT_TRUE(printer_approvals::open_printer_settings(*app_));
    EXPECT_EQ(window->title(), step.title) << "raised again, in " << step.language;
  }
}

}  // namespace
