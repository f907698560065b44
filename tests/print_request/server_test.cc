// The dashboard's print request against real components: the test business
// server over HTTPS (its test CA trusted inside this test's sandbox), a real
// thermal.sqlite, printer peers on a private address and a cupsd inside the
// test's own network namespace. The windows are the in-memory shell's, at
// the addresses and with the cookies each test gives them.

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "base/base64/base64.h"
#include "base/crypto/crypto.h"
#include "src/print_request/print_request.h"
#include "src/print_request/session_check.h"
#include "tests/print_request/printing_app.h"
#include "tests/printing/cups_server.h"
#include "tests/support/server/test_server.h"
#include "tests/thermal/escpos_jobs.h"

namespace {

using base::json::Value;
using nlohmann::json;
using print_request_test::PrintingApp;
using printing_test::Bytes;
using printing_test::PeerProcess;
using test_support::TestServer;
using namespace std::chrono_literals;
using namespace thermal_test;

// The address has to exist in the network namespace the test runs in, since every peer binds it
// and approvals and requests name it as the printer host.
constexpr const char* kPrinterHost = "10.77.0.9";
// The tokens are the keys of the "sessions" map in session_state() and the values of the
// tav_session cookie, so choosing a token for a window chooses the account, role and permissions
// the server answers with.
constexpr const char* kClerkToken = "tok-clerk";
constexpr const char* kOwnerToken = "tok-owner";
constexpr const char* kViewerToken = "tok-viewer";
constexpr const char* kTenant = "t1";

// Started once for the whole run: the business server and a cupsd.
struct Shared {
  // Stays null when the server could not start, which SetUp reads as a reason to skip the test.
  std::unique_ptr<TestServer> server;
  std::optional<printing_test::CupsServer> cups;
  std::filesystem::path dir;
};
// Null until the suite set-up has found its environment. SetUp tests it before server() may
// dereference it, so helpers that talk to the server must not run earlier than that.
Shared* shared = nullptr;

// Builds the state of the server's auth-session handler: the cookie to look for, the accounts by
// token, and the expired tokens. Permissions belong to a tenant, not to an account: the clerk may
// create sales in t1 but manage the cash register only in t2, so a drawer job for t1 is refused to
// that clerk. The owner carries a role and no permission list, which makes the drawer test show
// that OWNER alone is enough.
json session_state() {
  const json clerk_tenants = json::array(
      {{{"id", "t1"}, {"name", "Corner Shop"}, {"role", "STAFF"}, {"permissions", {"sales:create"}}},
       {{"id", "t2"}, {"name", "Back Office"}, {"role", "STAFF"},
        {"permissions", {"cashRegister:manage"}}}});
  return {{"cookie", "tav_session"},
          {"sessions",
           {{kClerkToken, {{"user", {{"id", "u-7"}, {"email", "clerk@example.com"}}}, {"tenants", clerk_tenants}}},
            {kOwnerToken,
             {{"user", {{"id", "u-1"}}},
              {"tenants", json::array({{{"id", "t1"}, {"name", "Corner Shop"}, {"role", "OWNER"}}})}}},
            {kViewerToken,
             {{"user", {{"id", "u-9"}}},
              {"tenants", json::array({{{"id", "t1"}, {"name", "Corner Shop"}, {"role", "STAFF"},
                                        {"permissions", {"products:view"}}}})}}}}},
          {"expired", {"tok-old"}}};
}

// Fixture for the whole path of a print request. A test opens a window with cookies, then calls
// verify() for the session check alone or print() for the complete request. The outcome is read
// back from four independent places: the returned text, the requests the server saw, the rows in
// the job database and the bytes a peer wrote to its file. Server and cupsd are shared by the
// suite, while the app, its printer store and the peers belong to one test.
class PrintRoad : public PrintingApp {
 protected:
  static void SetUpTestSuite() {
    // Returning without creating `shared` reports no failure here; each test then skips itself in
    // SetUp, so a run outside the prepared environment ends in skips instead of errors.
    if (!test_support::inside_test_namespace() || !std::getenv("TAV_TEST_CERTS")) return;
    shared = new Shared;
    // The process id keeps test processes running at the same time out of each other's directory.
    // Ids are reused, so whatever an earlier run left under the same name is removed before the
    // directory is made.
    shared->dir = std::filesystem::temp_directory_path() / ("print-road-" + std::to_string(::getpid()));
    std::filesystem::remove_all(shared->dir);
    std::filesystem::create_directories(shared->dir);
    auto server = TestServer::start();
    // `shared` stays allocated with an empty server: the failure is reported once, the tests skip,
    // and TearDownTestSuite still removes the directory.
    if (!server) {
      ADD_FAILURE() << server.error();
      return;
    }
    shared->server = std::move(*server);
    shared->cups.emplace(shared->dir / "cups");
    if (!shared->cups->wait_until_ready()) ADD_FAILURE() << "cupsd did not start";
    // Before any runtime thread exists: libcups reads it per thread.
    ::setenv("CUPS_SERVER", shared->cups->socket_path().c_str(), 1);
  }

  // The server and cupsd are stopped before the directory is removed, because cupsd was given a
  // path inside it. Does nothing when the suite set-up returned before allocating `shared`.
  static void TearDownTestSuite() {
    if (!shared) return;
    shared->server.reset();
    shared->cups.reset();
    std::filesystem::remove_all(shared->dir);
    delete shared;
    shared = nullptr;
  }

  // Runs in a fixed order: the skip check guards server(), the base class creates the app, the
  // server is reset and given its session route and accounts, and only then is the app connected.
  // The connected address supplies the origin that the session check, the approvals and the ledger
  // are compared with.
  void SetUp() override {
    if (!shared || !shared->server) {
      GTEST_SKIP() << "needs root, the test's own network namespace and the test CA (run through ctest)";
    }
    PrintingApp::SetUp();
    // The server outlives each test, so requests and handler state from the previous one must go
    // first; tests count requests from zero and compare the complete list of received cookies.
    ASSERT_TRUE(server().reset());
    ASSERT_TRUE(server().add_routes(json::array(
        {{{"path", "/api/_auth/session"}, {"handler", "auth-session"}}})));
    ASSERT_TRUE(server().set_handler_state("auth-session", session_state()));
    connect(server().url("/dashboard"));
  }

  // GoogleTest calls this even when SetUp skipped, so it also runs without an app having been
  // created. The app goes down before the peers, so no printer vanishes while the app could still
  // be using it.
  void TearDown() override {
    PrintingApp::TearDown();
    peers_.clear();
  }

  static TestServer& server() { return *shared->server; }

  // Defaults describe a cookie that belongs to the test server: host localhost, the whole site,
  // secure and HTTP-only. Tests change the domain or path to make one that must be withheld from
  // the session request.
  static shell::Cookie cookie(std::string name, std::string value, std::string domain = "localhost",
                              std::string path = "/") {
    shell::Cookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    c.path = std::move(path);
    c.secure = true;
    c.http_only = true;
    return c;
  }

  // The workspace on a dashboard page, signed in with `token`.
  shell::testing::FakeWindow& workspace(const char* token = kClerkToken,
                                        const std::string& path = "/dashboard/orders") {
    return open("workspace", server().url(path), {cookie("tav_session", token)});
  }

  // Runs only the session check and flattens its result to one string, "account u-7" or "error:
  // ...", so that tables of cases can compare success and refusal alike. `sent` is the address of
  // the document that made the call; left out, caller() is given none and decides itself.
  std::string verify(const std::string& label = "workspace", std::string tenant = kTenant,
                     bool drawer = false, std::optional<std::string> sent = std::nullopt) {
    auto verified = run(print_request::verify_print_session(*app_, *runtime_, caller(label, std::move(sent)),
                                                            std::move(tenant), drawer));
    return verified ? "account " + verified->account : "error: " + verified.error();
  }

  // Takes a request through both stages, reading the JSON and then carrying it out. A request that
  // cannot be read is a test failure by itself and yields "unreadable", which matches no expected
  // answer; refusals from the second stage come back as "error: ..." text.
  std::string print(const Value& request, const std::string& label = "workspace") {
    auto read = print_request::read_print_request(request);
    EXPECT_TRUE(read) << request.dump() << ": " << read.error();
    if (!read) return "unreadable";
    auto answer = run(print_request::thermal_request(*app_, *runtime_, caller(label), std::move(*read)));
    return answer ? answer->dump() : "error: " + answer.error();
  }

  // What reached the session endpoint: the Cookie header of each request.
  std::vector<json> cookies_received() {
    auto state = server().handler_state("auth-session");
    EXPECT_TRUE(state);
    if (!state) return {};
    return state->value("received", json::array()).get<std::vector<json>>();
  }

  // Counts requests to any path since the last reset or clear, not just those for the session
  // endpoint. That is what exposes a followed redirect: the extra request for the sign-in page
  // would make the count 2.
  std::size_t session_requests() {
    auto seen = server().requests();
    EXPECT_TRUE(seen);
    return seen ? seen->size() : 0;
  }

  // A printer peer on the private address; `mode` as printer_peer knows it.
  struct Peer {
    std::uint16_t port;
    std::filesystem::path out;
    // Points into peers_, so it is valid until TearDown clears that list.
    PeerProcess* process;
  };
  // Starts a peer on a port of its own and returns once it reports that it listens; a print sent
  // before that would find the port closed. The output file is named after the port, so two peers
  // in one test keep their bytes apart.
  Peer start_peer(const std::string& mode = "read-all") {
    // Counts on through all tests of the process, so no port is reused while an old connection
    // lingers. It has to stay within 9100 to 9199, the raw printing range the request accepts.
    static std::uint16_t next = 9100;
    const std::uint16_t port = next++;
    const auto out = dir_ / ("peer-" + std::to_string(port));
    std::filesystem::create_directories(dir_);
    peers_.push_back(PeerProcess::start(
        test_support::printer_peer_path(),
        {"--listen", std::string(kPrinterHost) + ":" + std::to_string(port), "--out", out.string(),
         "--mode", mode}));
    EXPECT_TRUE(peers_.back().wait_for_line("listening", 5s)) << "peer did not start";
    return {port, out, &peers_.back()};
  }

  // Only names the destination and starts nothing. Tests use it with ports that have no listener
  // when the request should be refused before a connection or should find the printer switched
  // off.
  static Value network(std::uint16_t port) {
    return {{"connectionType", "NETWORK"}, {"host", kPrinterHost}, {"port", port}};
  }
  static Value queue(const std::string& name) {
    return {{"connectionType", "SYSTEM"}, {"systemName", name}};
  }

  // Approves a printer for the business as the approvals window would.
  void approve(const Value& destination, const std::string& width, bool drawer,
               const std::string& tenant = kTenant) {
    auto read = thermal::read_destination(destination);
    ASSERT_TRUE(read) << read.error();
    auto key = thermal::destination_key(*read);
    ASSERT_TRUE(key) << key.error();
    auto guard = state_->printer_store_guard();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(thermal::approve_printer(guard->store(), server().origin(), tenant, *key, width, drawer));
  }

  // Builds a complete SEND for a receipt, with neither width, attempt kind, reason nor copy. Tests
  // start from this valid request and change or erase one field, so the answer can be traced to
  // that field.
  static Value send_request(const Value& destination, const Bytes& payload, const std::string& job,
                            const std::string& document) {
    return {{"operation", "SEND"},     {"tenantId", kTenant},
            {"destination", destination}, {"payload", base::base64_encode(payload)},
            {"jobId", job},            {"documentId", document},
            {"documentKind", "RECEIPT"}};
  }

  struct LedgerRow {
    std::string status;
    std::string account;
    std::string digest;
    std::string document;
    // Empty for SQL NULL, so a job without a reason differs from one with an empty reason. The
    // other columns turn NULL into an empty string.
    std::optional<std::string> reason;
  };
  // Looks up a job through a separate read-only connection, so the test sees what was really
  // written to the file and cannot alter it. Only rows of the connected origin and tenant t1 are
  // found; no value means the job was never recorded there.
  std::optional<LedgerRow> ledger(const std::string& job) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(store_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT status,account,digest,document,reason FROM jobs WHERE origin=?1 AND tenant=?2 AND job=?3",
                       -1, &statement, nullptr);
    const std::string origin = server().origin();
    sqlite3_bind_text(statement, 1, origin.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, kTenant, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, job.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<LedgerRow> row;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite returns a null pointer for a NULL column, and constructing a std::string from that
      // is undefined. The text is copied because the pointer is valid only until the statement is
      // stepped or finalized.
      auto text = [&](int column) {
        const auto* value = sqlite3_column_text(statement, column);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
      };
      row = LedgerRow{text(0), text(1), text(2), text(3), std::nullopt};
      if (sqlite3_column_type(statement, 4) != SQLITE_NULL) row->reason = text(4);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return row;
  }

  // A list, because Peer holds pointers to its elements: push_back on a list leaves existing
  // elements in place, where a growing vector would move them.
  std::list<PeerProcess> peers_;
};

// Writes the digest in the form the ledger stores, two lowercase digits per byte with the high
// half first: 0xAF gives kHex[10] and kHex[15], "af".
std::string hex_sha256(const Bytes& bytes) {
  const auto digest = base::crypto::sha256(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

// ---- the session check ----------------------------------------------------------

TEST_F(PrintRoad, TheServerHearsOnlyTheWindowsCookiesForItAndTheCheckRecordsTheBusiness) {
  // Six cookies, three of which apply to /api/_auth/session. "theme" matches through its parent
  // domain, "tracker" is for another domain, and "dash" has a path outside /api. "near" has a path
  // that is a prefix of the text but stops in the middle of the segment "session", so it does not
  // match. The accepted ones go out in the window's order, in a single header.
  open("workspace", server().url("/dashboard/orders"),
       {cookie("theme", "dark", ".localhost", "/"), cookie("tracker", "x", ".ads.example", "/"),
        cookie("tav_session", kClerkToken), cookie("dash", "1", "localhost", "/dashboard"),
        cookie("api", "2", "localhost", "/api"), cookie("near", "3", "localhost", "/api/_auth/sess")});
  EXPECT_EQ(verify(), "account u-7");
  EXPECT_EQ(cookies_received(), (std::vector<json>{"theme=dark; tav_session=tok-clerk; api=2"}));
  auto seen = server().requests();
  ASSERT_TRUE(seen && seen->size() == 1);
  EXPECT_EQ((*seen)[0].method, "GET");
  EXPECT_EQ((*seen)[0].target, "/api/_auth/session");
  EXPECT_EQ((*seen)[0].header_values("cookie").size(), 1U);
  // The name comes from the server's answer, not from the window: a successful check records
  // origin, tenant and business name together.
  EXPECT_EQ(context(), (thermal::BusinessContext{server().origin(), kTenant, "Corner Shop"}));
}

// Each case replaces one answer of the session endpoint and checks the message that results. Any
// status other than success means signing in again, a successful answer that cannot be used means
// the permissions cannot be verified, and a connection without an answer means reconnecting.
TEST_F(PrintRoad, TheServersAnswerDecides) {
  workspace();
  struct Case {
    std::string name;
    json route;  // answers the next session request instead of the handler
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"signed in with the permission", nullptr, "account u-7"},
      {"signed in without it",
       {{"json", {{"user", {{"id", "u-7"}}}, {"tenants", json::array({{{"id", "t1"}, {"permissions", {"products:view"}}}})}}}},
       "error: Your account does not have permission for this printing action."},
      {"redirected to sign in", {{"status", 302}, {"redirect", "/auth/login"}}, "error: Sign in again before printing."},
      {"signed out", {{"status", 401}, {"json", {{"error", "unauthenticated"}}}}, "error: Sign in again before printing."},
      {"server error", {{"status", 500}, {"body", "oops"}}, "error: Sign in again before printing."},
      {"a page, not JSON", {{"body", "<!doctype html><p>Sign in</p>"}}, "error: Cannot verify print permissions."},
      {"JSON with trailing bytes", {{"body", R"({"user":{"id":"u"}} x)"}}, "error: Cannot verify print permissions."},
      {"an empty answer", {{"body", ""}}, "error: Cannot verify print permissions."},
      {"over 1 MiB", {{"hugeBytes", 1024 * 1024 + 1}}, "error: Cannot verify print permissions."},
      {"a body cut short", {{"json", session_state()["sessions"][kClerkToken]}, {"drop", "mid_body"}},
       "error: Cannot verify print permissions."},
      {"no answer at all", {{"drop", "before_head"}}, "error: Reconnect to verify print permissions."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server().clear_requests());
    // A null route leaves the handler in charge. Otherwise the route serves a single request, so a
    // repeated request would reach the handler, succeed, and be noticed by the count below.
    if (!c.route.is_null()) {
      json route = c.route;
      route["path"] = "/api/_auth/session";
      route["times"] = 1;
      ASSERT_TRUE(server().add_route(route));
    }
    EXPECT_EQ(verify(), c.expected);
    EXPECT_EQ(session_requests(), 1U) << "a redirect was followed or the request repeated";
  }
}

TEST_F(PrintRoad, AnExpiredOrMissingSessionSendsTheEmptyHeaderAndIsAskedToSignInAgain) {
  open("workspace", server().url("/dashboard"), {cookie("tav_session", "tok-old")});
  EXPECT_EQ(verify(), "error: Sign in again before printing.");
  // Replaces the whole cookie set, so the window now holds only a cookie for another site and
  // nothing is left to send.
  app_->fake_window("workspace")->set_cookies(std::vector<shell::Cookie>{cookie("other", "1", "example.org")});
  EXPECT_EQ(verify(), "error: Sign in again before printing.");
  // An empty Cookie header, not none: the server can tell that the window has no session.
  EXPECT_EQ(cookies_received(), (std::vector<json>{"tav_session=tok-old", ""}));
  EXPECT_FALSE(context());
}

TEST_F(PrintRoad, AnAnswerSlowerThanTenSecondsIsNoAnswer) {
  workspace();
  // The delayed answer is a valid session. Waiting the full 12 s would therefore give "account
  // u-7", so the error proves the upper side of the limit and the elapsed time below proves the
  // lower side; 9.5 s leaves half a second for timing differences.
  ASSERT_TRUE(server().add_route({{"path", "/api/_auth/session"}, {"delayMs", 12000}, {"times", 1},
                                  {"json", session_state()["sessions"][kClerkToken]}}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(verify(), "error: Reconnect to verify print permissions.");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9500ms) << "gave up before the 10 s limit";
  EXPECT_FALSE(context());
}

TEST_F(PrintRoad, ACookieThatWouldSplitTheHeaderIsRefusedBeforeAnyRequest) {
  // The explicit length 3 keeps the NUL inside the string; without it the constructor would stop
  // there and the value would be a harmless "a".
  for (const std::string& bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    open("workspace", server().url("/dashboard"), {cookie("tav_session", kClerkToken), cookie("x", bad)});
    EXPECT_EQ(verify(), "error: Cannot verify the signed-in account.");
    app_->fake_window("workspace")->destroy();
  }
  // A cookie for another site never reaches the header, whatever it holds.
  open("workspace", server().url("/dashboard"), {cookie("tav_session", kClerkToken), cookie("x", "a\r\nb", "example.org")});
  EXPECT_EQ(verify(), "account u-7");
  // Counted since SetUp, so the one request is the last check's: the three refused windows sent
  // nothing.
  EXPECT_EQ(session_requests(), 1U);
}

TEST_F(PrintRoad, OnlyADashboardPageOfTheConnectedBusinessIsChecked) {
  struct Case {
    std::string label;
    std::string address;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"document-3", server().url("/ar/dashboard/orders"), "account u-7"},
      {"document-3", server().url("/en/dashboard"), "account u-7"},
      {"workspace", server().url("/dashboard"), "account u-7"},
      {"workspace", server().url("/settings"), "error: Sign in to the dashboard before printing."},
      {"workspace", server().url("/dashboards"), "error: Sign in to the dashboard before printing."},
      {"pos", server().url("/dashboard"), "error: Sign in to the dashboard before printing."},
      {"documents-1", server().url("/dashboard"), "error: Sign in to the dashboard before printing."},
      {"workspace", "https://127.0.0.1:" + std::to_string(server().https_port()) + "/dashboard",
       "error: Sign in to the dashboard before printing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " at " + c.address);
    open(c.label, c.address, {cookie("tav_session", kClerkToken)});
    EXPECT_EQ(verify(c.label), c.expected);
    app_->fake_window(c.label)->destroy();
  }
  // The loop has destroyed the last workspace window, so there is no page whose address could be
  // checked.
  EXPECT_EQ(verify("workspace"), "error: Cannot verify the workspace address.");  // closed
}

// Two addresses are compared because they can differ: the window may navigate between the call and
// the check. Either one being off the dashboard refuses the request, and the server must not be
// asked in that case, since asking would send the window's cookies.
TEST_F(PrintRoad, TheSendingDocumentAndTheShownPageMustBothBeDashboardPages) {
  const std::string dashboard = server().url("/dashboard/orders");
  const std::string refused = "error: Sign in to the dashboard before printing.";
  struct Case {
    std::string shown;
    std::string sent;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {dashboard, dashboard, "account u-7"},
      // A page of the business that navigated its window to the dashboard.
      {dashboard, server().url("/settings"), refused},
      // A page of another business, shown before this one was connected.
      {dashboard, "https://earlier.example/dashboard", refused},
      // The dashboard, calling after its window moved on.
      {server().url("/settings"), dashboard, refused},
      {dashboard, "", "error: Cannot verify the workspace address."},
      {dashboard, "not an address", "error: Cannot verify the workspace address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent + " while showing " + c.shown);
    open("workspace", c.shown, {cookie("tav_session", kClerkToken)});
    ASSERT_TRUE(server().clear_requests());
    EXPECT_EQ(verify("workspace", kTenant, false, c.sent), c.expected);
    if (c.expected != "account u-7") {
      EXPECT_EQ(session_requests(), 0U) << "the server was asked";
    }
    app_->fake_window("workspace")->destroy();
  }
}

// The tenant must have 1 to 128 bytes: 0 and 129 are refused as no selection, while 128 gets as
// far as the server and fails only because the account has no such business.
TEST_F(PrintRoad, TheTenantIsBoundedAndTheLastSuccessfulCheckStays) {
  workspace();
  EXPECT_EQ(verify("workspace", ""), "error: Select a business before printing.");
  EXPECT_EQ(verify("workspace", std::string(129, 't')), "error: Select a business before printing.");
  ASSERT_TRUE(server().clear_requests());
  // 128 bytes is a tenant the server may be asked about; this one has no access.
  EXPECT_EQ(verify("workspace", std::string(128, 't')), "error: Business access is no longer available.");
  EXPECT_EQ(session_requests(), 1U);

  EXPECT_EQ(verify("workspace", "t2"), "account u-7");
  EXPECT_EQ(context(), (thermal::BusinessContext{server().origin(), "t2", "Back Office"}));
  // A failed check leaves the recorded business alone, so t2 is still current after t9 was
  // refused.
  EXPECT_EQ(verify("workspace", "t9"), "error: Business access is no longer available.");
  EXPECT_EQ(context(), (thermal::BusinessContext{server().origin(), "t2", "Back Office"}));
}

TEST_F(PrintRoad, WithoutAConnectedBusinessNothingIsAsked) {
  // Builds the app again through the base class only. The fixture's own SetUp would connect it,
  // and being unconnected is the condition under test.
  runtime_.reset();
  app_.reset();
  PrintingApp::SetUp();  // a fresh state, never connected
  workspace();
  ASSERT_TRUE(server().clear_requests());
  for (const char* operation : {"STATUS", "PRINTERS", "SETTINGS", "SEND"}) {
    EXPECT_EQ(print({{"operation", operation}, {"tenantId", kTenant}}), "error: Connect to a business first.")
        << operation;
  }
  EXPECT_EQ(session_requests(), 0U);
}

// ---- thermal_request --------------------------------------------------------------

TEST_F(PrintRoad, ABadPayloadIsRefusedBeforeAnythingElse) {
  workspace();
  approve(network(9100), "58mm", false);
  ASSERT_TRUE(server().clear_requests());
  struct Case {
    std::string name;
    Value request;
    std::string expected;
  };
  // Fits the approved 58 mm printer, but the request names no width and is therefore measured
  // against 80 mm at this early stage, before the approval is looked up.
  const std::string raster58 = base::base64_encode(receipt(48, {4}));
  const std::vector<Case> cases = {
      {"not Base64", {{"operation", "SEND"}, {"tenantId", kTenant}, {"payload", "G0A"}}, "error: Invalid print job"},
      {"empty", {{"operation", "STATUS"}, {"tenantId", ""}, {"payload", ""}}, "error: Print job is empty"},
      {"a 58 mm raster for 80 mm paper",
       {{"operation", "SEND"}, {"tenantId", kTenant}, {"destination", network(9100)}, {"payload", raster58}},
       "error: Only bounded 58/80 mm raster receipts and drawer jobs are supported."},
      {"no raster at all", {{"operation", "STATUS"}, {"tenantId", kTenant}, {"payload", base::base64_encode(Bytes{'h', 'i'})}},
       "error: Only bounded 58/80 mm raster receipts and drawer jobs are supported."},
  };
  for (const Case& c : cases) EXPECT_EQ(print(c.request), c.expected) << c.name;
  EXPECT_EQ(session_requests(), 0U) << "a refused payload reached the server";
  EXPECT_FALSE(context());
}

TEST_F(PrintRoad, StatusVerifiesAndRecordsTheBusiness) {
  workspace();
  EXPECT_EQ(print({{"operation", "STATUS"}, {"tenantId", kTenant}}), R"({"available":true})");
  EXPECT_EQ(context(), (thermal::BusinessContext{server().origin(), kTenant, "Corner Shop"}));
  // Refused later, the check still counts.
  EXPECT_EQ(print({{"operation", "send"}, {"tenantId", "t2"}, {"destination", network(9100)}}),
            "error: Approve this printer in Desktop printer approvals first.");
  EXPECT_EQ(context()->tenant_id, "t2");
}

// Pins the order of the checks after the session: a printer is given, its address is acceptable,
// it is approved, and only then are the operation name and the payload looked at. So the lowercase
// "send" without a destination asks for a printer, and with an approved one it is unsupported.
TEST_F(PrintRoad, OperationsAreExactAndNeedAPrinter) {
  workspace();
  approve(network(9100), "80mm", false);
  EXPECT_EQ(print({{"operation", "send"}, {"tenantId", kTenant}, {"destination", network(9100)}}),
            "error: Unsupported printing operation.");
  EXPECT_EQ(print({{"operation", "send"}, {"tenantId", kTenant}}), "error: Select a printer.");
  EXPECT_EQ(print({{"operation", "SEND"}, {"tenantId", kTenant}}), "error: Select a printer.");
  EXPECT_EQ(print({{"operation", "TEST"}, {"tenantId", kTenant}, {"destination", network(9000)}}),
            "error: Printer port must be 9100\u20139199 (raw printing) or 515 (LPD)");
  EXPECT_EQ(print({{"operation", "TEST"}, {"tenantId", kTenant}, {"destination", network(9101)}}),
            "error: Approve this printer in Desktop printer approvals first.");
  EXPECT_EQ(print({{"operation", "SEND"}, {"tenantId", kTenant}, {"destination", network(9100)}}),
            "error: Print data is missing.");
}

// The names come from the approvals of this tenant, not from cupsd, where no queue "Front desk"
// was added. Network printers are left out, as are queues approved for another business.
TEST_F(PrintRoad, PrintersListsTheApprovedInstalledPrintersOfThisBusiness) {
  workspace();
  EXPECT_EQ(print({{"operation", "PRINTERS"}, {"tenantId", kTenant}}), "[]");
  approve(queue("Front desk"), "80mm", false);
  approve(network(9100), "80mm", false);
  approve(queue("Other business's"), "80mm", false, "t2");
  EXPECT_EQ(print({{"operation", "PRINTERS"}, {"tenantId", kTenant}}), R"(["Front desk"])");
  // A store that cannot be opened has to be reported, because an empty list would look like a
  // business without printers.
  break_store_lock();
  EXPECT_EQ(print({{"operation", "PRINTERS"}, {"tenantId", kTenant}}), "error: Printer storage unavailable.");
}

// A job is identified by its job id within origin and tenant. The same request again is answered
// from the record without printing, and the same id with other bytes is an error, because the
// stored digest ties the id to one payload.
TEST_F(PrintRoad, SendPrintsExactlyOnceAndRecordsTheJob) {
  workspace();
  const Peer peer = start_peer();
  approve(network(peer.port), "80mm", false);
  const Bytes job = receipt(72, {30, 2});
  const Value request = send_request(network(peer.port), job, "job-1", "sale-1");

  EXPECT_EQ(print(request), R"({"status":"SENT"})");
  ASSERT_TRUE(peer.process->wait_for_line("done 1", 5s));
  EXPECT_EQ(printing_test::read_file(peer.out), job);
  const auto row = ledger("job-1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "SENT");
  EXPECT_EQ(row->account, "u-7");
  EXPECT_EQ(row->digest, hex_sha256(job));
  EXPECT_EQ(row->document, "RECEIPT:sale-1");

  EXPECT_EQ(print(request), R"({"status":"ALREADY_SENT"})");
  Value changed = send_request(network(peer.port), receipt(72, {31}), "job-1", "sale-1");
  EXPECT_NE(print(changed).find("error: "), std::string::npos) << "a reused job identity printed";
  // Waiting for a line that must not come takes the full 500 ms; the pause gives a stray second
  // connection time to show up before the file is compared again.
  EXPECT_FALSE(peer.process->wait_for_line("done 2", 500ms)) << "a repeat reached the printer";
  EXPECT_EQ(printing_test::read_file(peer.out), job);
}

TEST_F(PrintRoad, TheArrayFormPrintsLikeTheObject) {
  workspace();
  const Peer peer = start_peer();
  approve(network(peer.port), "80mm", false);
  const Bytes job = receipt(72, {5});
  // Fields are found by position here: operation, tenant, destination and payload first, then job
  // id, document id and kind at indexes 5 to 7. Null stands for a field that is not given, so the
  // positions after it keep their meaning.
  const Value request = Value::array({"SEND", kTenant, network(peer.port), base::base64_encode(job), nullptr,
                                      "job-array", "sale-array", "RECEIPT", nullptr, nullptr, nullptr});
  EXPECT_EQ(print(request), R"({"status":"SENT"})");
  ASSERT_TRUE(peer.process->wait_for_line("done 1", 5s));
  EXPECT_EQ(printing_test::read_file(peer.out), job);
}

TEST_F(PrintRoad, SendFieldChecksInTheirOrder) {
  workspace();
  const Peer peer = start_peer();
  approve(network(peer.port), "80mm", false);
  const Bytes job = receipt(72, {3});
  int next = 0;
  // Gives each case fresh job and document ids, so no case is answered as a repeat of another. The
  // number advances even when the change then overwrites or erases the id, and list elements are
  // built in order, so a case's number is its position in the table.
  auto request = [&](std::function<void(Value&)> change) {
    const std::string n = std::to_string(++next);
    Value r = send_request(network(peer.port), job, "job-" + n, "doc-" + n);
    change(r);
    return r;
  };
  struct Case {
    std::string name;
    Value request;
    std::string expected;
  };
  const std::string sent = R"({"status":"SENT"})";
  const std::vector<Case> cases = {
      {"job id of 160 bytes", request([](Value& r) { r["jobId"] = std::string(160, 'j'); }), sent},
      {"job id of 161 bytes", request([](Value& r) { r["jobId"] = std::string(161, 'j'); }), "error: Print identity is missing."},
      {"empty job id", request([](Value& r) { r["jobId"] = ""; }), "error: Print identity is missing."},
      {"no job id", request([](Value& r) { r.erase("jobId"); }), "error: Print identity is missing."},
      {"document id of 161 bytes", request([](Value& r) { r["documentId"] = std::string(161, 'd'); }),
       "error: Print evidence is too large."},
      {"reason of 1001 bytes", request([](Value& r) { r["reason"] = std::string(1001, 'r'); }),
       "error: Print evidence is too large."},
      {"unknown kind", request([](Value& r) { r["documentKind"] = "receipt"; }), "error: Invalid print document kind."},
      {"receipt without document", request([](Value& r) { r.erase("documentId"); }), "error: Document identity is missing."},
      {"kitchen ticket with empty document", request([](Value& r) {
         r["documentKind"] = "KITCHEN";
         r["documentId"] = "";
       }),
       "error: Document identity is missing."},
      {"test print without document", request([](Value& r) {
         r["documentKind"] = "TEST";
         r.erase("documentId");
       }),
       sent},
      {"kind absent is a test print", request([](Value& r) {
         r.erase("documentKind");
         r.erase("documentId");
       }),
       sent},
      {"unknown attempt", request([](Value& r) { r["attemptKind"] = "RETRY"; }),
       "error: Enter a reason before reprinting. Check for an earlier copy first."},
      {"reprint without reason", request([](Value& r) { r["attemptKind"] = "REPRINT"; }),
       "error: Enter a reason before reprinting. Check for an earlier copy first."},
      {"reprint with white space", request([](Value& r) {
         r["attemptKind"] = "REPRINT";
         // Contains a no-break space and an ideographic space besides the ASCII ones, so trimming
         // ASCII white space alone would leave something over and accept the reason.
         r["reason"] = "  \t\u00a0\u3000 ";
       }),
       "error: Enter a reason before reprinting. Check for an earlier copy first."},
      {"reprint with a reason", request([](Value& r) {
         r["attemptKind"] = "REPRINT";
         r["reason"] = "customer lost it";
       }),
       sent},
      {"copy 4", request([](Value& r) { r["copy"] = 4; }), sent},
      {"copy 5", request([](Value& r) { r["copy"] = 5; }), "error: At most five intentional copies are supported."},
  };
  int printed = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(print(c.request), c.expected) << c.name;
    // Only accepted jobs raise the expected connection number. A refused job that printed anyway
    // would shift the numbering or appear in the final wait.
    if (c.expected == sent) {
      ++printed;
      EXPECT_TRUE(peer.process->wait_for_line("done " + std::to_string(printed), 5s)) << c.name;
    }
  }
  EXPECT_FALSE(peer.process->wait_for_line("done", 300ms)) << "a refused job reached the printer";
  // Job 15 is the fifteenth case of the table, "reprint with a reason". Adding a case before it
  // changes this number.
  const auto reprint = ledger("job-15");
  ASSERT_TRUE(reprint);
  EXPECT_EQ(reprint->reason, "customer lost it");
}

// The width is checked twice. Before the session check the raster must fit the width in the
// request, or 80 mm if it has none; later it must fit the approved width. So the narrow job passes
// only once it says 58mm, and the wide job passes the first check but fails the second, before a
// ledger row is written.
TEST_F(PrintRoad, TheApprovedWidthDecidesAndARequestWithoutWidthIsCheckedFor80mm) {
  workspace();
  const Peer peer = start_peer();
  approve(network(peer.port), "58mm", false);
  Value narrow = send_request(network(peer.port), receipt(48, {4}), "job-58", "sale-58");
  ASSERT_TRUE(server().clear_requests());
  EXPECT_EQ(print(narrow), "error: Only bounded 58/80 mm raster receipts and drawer jobs are supported.");
  EXPECT_EQ(session_requests(), 0U);
  narrow["width"] = "58mm";
  EXPECT_EQ(print(narrow), R"({"status":"SENT"})");
  Value wide = send_request(network(peer.port), receipt(72, {4}), "job-80", "sale-80");
  EXPECT_EQ(print(wide), "error: Only bounded 58/80 mm raster receipts and drawer jobs are supported.");
  EXPECT_FALSE(ledger("job-80")) << "a refused job was reserved";
}

// Opening the drawer needs two things that are checked in turn: the account's permission, then the
// printer's drawer approval. The bytes decide, not the operation or the document kind, so a TEST
// carrying a kick is held to the same rule as a SEND.
TEST_F(PrintRoad, DrawerJobsNeedTheRegisterPermissionAndTheDrawerApproval) {
  const Peer peer = start_peer();
  approve(network(peer.port), "80mm", false);
  const Bytes kick = initialise() + drawer_kick();
  Value test = {{"operation", "TEST"}, {"tenantId", kTenant}, {"destination", network(peer.port)},
                {"payload", base::base64_encode(kick)}};
  Value send = send_request(network(peer.port), kick, "drawer-1", "");
  send["documentKind"] = "CASH_DRAWER";
  send.erase("documentId");

  workspace(kClerkToken);  // sales:create only
  EXPECT_EQ(print(test), "error: Your account does not have permission for this printing action.");
  // The same account may print a receipt: only the kick needs more.
  EXPECT_EQ(print(send_request(network(peer.port), receipt(72, {2}), "r-1", "sale-1")), R"({"status":"SENT"})");
  app_->fake_window("workspace")->destroy();

  workspace(kOwnerToken);
  EXPECT_EQ(print(test), "error: This printer is not approved to open the cash drawer.");
  EXPECT_EQ(print(send), "error: This printer is not approved to open the cash drawer.");
  approve(network(peer.port), "80mm", true);
  // The same job id was refused above and now prints, so a refusal before sending does not use up
  // the identity.
  EXPECT_EQ(print(send), R"({"status":"SENT"})");
  ASSERT_TRUE(peer.process->wait_for_line("done 2", 5s));
  // The peer's file collects all its connections: the clerk's receipt first, then the kick, and
  // nothing from the refused attempts.
  EXPECT_EQ(printing_test::read_file(peer.out), receipt(72, {2}) + kick);
}

// When the connection breaks during a send, part of the job may already be on paper. The job is
// therefore kept as UNCERTAIN, and asking again with the same id gives a different error instead
// of a second print.
TEST_F(PrintRoad, AFailedSendIsUncertainAndNotRepeated) {
  workspace();
  const Peer peer = start_peer("close-early");
  approve(network(peer.port), "80mm", false);
  // Big enough that the peer closes with most of it unread.
  const Value request = send_request(network(peer.port), receipt(72, {255, 255, 255, 255}), "job-lost", "sale-lost");
  const std::string first = print(request);
  EXPECT_EQ(first.rfind("error: ", 0), 0U) << first;
  const auto row = ledger("job-lost");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "UNCERTAIN");
  const std::string again = print(request);
  EXPECT_EQ(again.rfind("error: ", 0), 0U) << again;
  // A second attempt to send would break in the same way and give the same message, so a different
  // text shows that the recorded state answered.
  EXPECT_NE(again, first) << "the repeat was sent again";
  EXPECT_TRUE(peer.process->wait_for_line("done 1", 5s));
  EXPECT_FALSE(peer.process->wait_for_line("done 2", 500ms)) << "the repeat reached the printer";
}

TEST_F(PrintRoad, TestReachesApprovedPrinters) {
  workspace();
  const Peer peer = start_peer();
  approve(network(peer.port), "80mm", false);
  approve(network(9150), "80mm", false);  // nothing listens there: switched off
  EXPECT_EQ(print({{"operation", "TEST"}, {"tenantId", kTenant}, {"destination", network(peer.port)}}),
            R"({"reachable":true})");
  // The line carries the connection number and the byte count: the first connection, 0 bytes. The
  // probe only connects, so no paper is fed.
  EXPECT_TRUE(peer.process->wait_for_line("done 1 0", 5s)) << "the probe sent bytes";
  EXPECT_EQ(print({{"operation", "TEST"}, {"tenantId", kTenant}, {"destination", network(9150)}}),
            "error: Printer is unreachable. Check its address, power and network.");
  EXPECT_FALSE(ledger("anything"));
}

// An installed printer is tested by asking for its queue name, and a missing queue is a normal
// answer with reachable false, whereas an unreachable network printer is an error. The job travels
// through cupsd to the peer and must arrive byte for byte.
TEST_F(PrintRoad, InstalledPrintersAreTestedByNameAndTakeRawJobs) {
  workspace();
  const Peer peer = start_peer();
  ASSERT_TRUE(shared->cups->add_raw_queue("Front_desk", kPrinterHost, peer.port));
  approve(queue("Front_desk"), "80mm", false);
  approve(queue("Uninstalled"), "80mm", false);
  EXPECT_EQ(print({{"operation", "TEST"}, {"tenantId", kTenant}, {"destination", queue("Front_desk")}}),
            R"({"reachable":true})");
  EXPECT_EQ(print({{"operation", "TEST"}, {"tenantId", kTenant}, {"destination", queue("Uninstalled")}}),
            R"({"reachable":false})");
  const Bytes job = receipt(72, {6});
  EXPECT_EQ(print(send_request(queue("Front_desk"), job, "job-q", "sale-q")), R"({"status":"SENT"})");
  // Far longer than for a direct connection, because cupsd queues the job and delivers it on its
  // own schedule after accepting it.
  ASSERT_TRUE(peer.process->wait_for_line("done 1", 30s));
  EXPECT_EQ(printing_test::read_file(peer.out), job);
}

// A viewer is refused and no window appears, which shows that the permission is checked before
// anything is opened. The clerk's sales:create permission is enough to open the approvals page.
TEST_F(PrintRoad, SettingsOpensTheApprovalsWindowAfterTheCheck) {
  workspace(kViewerToken);
  EXPECT_EQ(print({{"operation", "SETTINGS"}, {"tenantId", kTenant}}),
            "error: Your account does not have permission for this printing action.");
  EXPECT_EQ(app_->window("printer-settings"), nullptr);
  app_->fake_window("workspace")->destroy();
  workspace();
  EXPECT_EQ(print({{"operation", "SETTINGS"}, {"tenantId", kTenant}}), R"({"opened":true})");
  ASSERT_NE(app_->window("printer-settings"), nullptr);
  EXPECT_EQ(app_->window("printer-settings")->web_view().url(), "tavrenhold-app://localhost/printers.html");
}

}  // namespace
