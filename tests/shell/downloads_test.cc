// Downloads and cookies in the real engine.

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/shell/support/http_server.h"
#include "tests/shell/support/test_app.h"

namespace shell::test {
namespace {

// Needs HOME to be set: getenv returns null otherwise, and a path cannot be built from null.
std::filesystem::path home() { return std::getenv("HOME"); }

// Reads in binary mode through the stream buffer, so NUL and 0xff bytes come back unchanged. A
// file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the download hooks heard, in call order. Tests that open several windows in a row assign
// `{}` to it between rounds.
struct DownloadLog {
  std::vector<DownloadRequest> requests;
  std::vector<DownloadEnd> ends;
};

// Serves two attachments and records what the hooks of a hidden window report about them. A test
// calls `open` with its answer to the download request, triggers a download, then waits on `log_`,
// which the hooks fill while the main loop spins.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/page.html", "<!doctype html><body></body>");
    server_.on("/report", [](SoupServerMessage* message) {
      HttpServer::add_header(message, "Content-Disposition", "attachment; filename=\"report.pdf\"");
      // The length is explicit because the body holds a NUL: 8 bytes of "%PDF-1.4", the NUL, 6 of
      // "binary" and 0xff make 16. Without it the string would end after 8 bytes.
      HttpServer::respond(message, 200, "application/octet-stream", std::string("%PDF-1.4\0binary\xff", 16));
    });
    server_.on("/export.csv", [](SoupServerMessage* message) {
      // The file name is unquoted here and quoted for the report, so both header forms are parsed.
      // It also differs from the "export.csv" of the address, which shows where the suggestion
      // came from.
      HttpServer::add_header(message, "Content-Disposition", "attachment; filename=sales.csv");
      HttpServer::respond(message, 200, "text/csv", "day,total\n1,10\n");
    });
    // A folder named after the running test keeps the tests' files apart, which matters to the
    // test that expects its folder to be empty.
    folder_ = home() / "Downloads" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder_);
  }

  // `choose` answers with the path to save to, or with nullopt to refuse. `replaces_placeholder`
  // is left empty by the tests that do not care about existing files.
  Window& open(std::function<std::optional<std::string>(const DownloadRequest&)> choose,
              std::function<bool(const std::string&)> replaces_placeholder = {}) {
    WindowOptions options;
    options.web_view.on_download.replaces_placeholder = std::move(replaces_placeholder);
    options.label = "downloads-w";
    options.visible = false;
    options.web_view.url = server_.url("/page.html");
    // `choose` is captured by value because the hook runs after `open` has returned. The request
    // is logged before `choose` answers, so a refused download is counted too.
    options.web_view.on_download.requested = [this, choose](Window& window, const DownloadRequest& request) {
      EXPECT_EQ(window.label(), "downloads-w");
      log_.requests.push_back(request);
      return choose(request);
    };
    options.web_view.on_download.finished = [this](const DownloadEnd& end) { log_.ends.push_back(end); };
    return open_window(std::move(options));
  }

  // Clicks a link whose empty `download` attribute asks for a download without proposing a name,
  // which leaves the name to the response header. Returns once the request is logged, not when the
  // download ends. A failed assertion here leaves only this helper, not the calling test.
  void start_download(Window& window) {
    ASSERT_TRUE(evaluate(window.web_view(),
                         "const a = document.createElement('a'); a.href = '/report'; a.download = '';"
                         " document.body.append(a); a.click(); null"));
    wait_until([this] { return !log_.requests.empty(); });
  }

  HttpServer server_;
  std::filesystem::path folder_;
  DownloadLog log_;
};

TEST_F(Downloads, AFileLandsAtTheChosenPath) {
  // Differs from the suggested "report.pdf" and contains a space, so a file found here proves that
  // the hook's answer was used as given.
  const std::filesystem::path chosen = folder_ / "chosen name.pdf";
  Window& window = open([&](const DownloadRequest&) { return chosen.string(); });
  start_download(window);
  wait_until([this] { return !log_.ends.empty(); });
  // Leaves time for a second request or end to arrive before the counts are checked to be exactly
  // one.
  spin_for(300ms);
  ASSERT_EQ(log_.requests.size(), 1u);
  EXPECT_EQ(log_.requests[0].source_url, server_.url("/report"));
  EXPECT_EQ(log_.requests[0].suggested_filename, "report.pdf");
  ASSERT_EQ(log_.ends.size(), 1u);
  EXPECT_TRUE(log_.ends[0].success);
  EXPECT_EQ(log_.ends[0].path, chosen.string());
  EXPECT_EQ(log_.ends[0].source_url, server_.url("/report"));
  EXPECT_EQ(read_file(chosen), std::string("%PDF-1.4\0binary\xff", 16));
}

TEST_F(Downloads, ANavigationToAnAttachmentDownloadsItAndThePageStays) {
  Window& window = open([this](const DownloadRequest& request) { return (folder_ / request.suggested_filename).string(); });
  // The title is set by script and is not in the served page, so finding it afterwards shows that
  // the page was neither replaced nor reloaded.
  ASSERT_TRUE(evaluate(window.web_view(), "document.title = 'still here'; location.href = '/export.csv'; null"));
  wait_until([this] { return !log_.ends.empty(); });
  ASSERT_EQ(log_.requests.size(), 1u);
  EXPECT_EQ(log_.requests[0].suggested_filename, "sales.csv");
  EXPECT_TRUE(log_.ends[0].success);
  EXPECT_EQ(read_file(folder_ / "sales.csv"), "day,total\n1,10\n");
  EXPECT_EQ(evaluate(window.web_view(), "document.title").value(), "still here");
  EXPECT_EQ(window.web_view().url(), server_.url("/page.html"));
}

TEST_F(Downloads, AFailedDownloadEndsOnceAndAnExistingFileIsNotOverwritten) {
  const std::filesystem::path taken = folder_ / "taken.pdf";
  std::ofstream(taken) << "keep me";
  const std::filesystem::path nowhere = folder_ / "missing-folder" / "x.pdf";
  // Two ways to fail: a file already at the destination, and a folder that does not exist.
  std::vector<std::filesystem::path> destinations = {taken, nowhere};
  for (const auto& destination : destinations) {
    SCOPED_TRACE(destination.string());
    // Without this reset the waits below would be satisfied at once by the previous round's
    // entries.
    log_ = {};
    Window& window = open([&](const DownloadRequest&) { return destination.string(); });
    start_download(window);
    wait_until([this] { return !log_.ends.empty(); });
    // A second end for the same download would have to show up within this time.
    spin_for(500ms);
    ASSERT_EQ(log_.ends.size(), 1u);
    EXPECT_FALSE(log_.ends[0].success);
    window.destroy();
    // The next round opens a window with the same label, so this one has to be gone first.
    wait_until([] { return app().window("downloads-w") == nullptr; });
  }
  EXPECT_EQ(read_file(taken), "keep me");
}

TEST_F(Downloads, TheHooksOwnPlaceholderIsReplacedAndNoOtherFile) {
  const std::filesystem::path placeholder = folder_ / "reserved.pdf";
  const std::filesystem::path other = folder_ / "other.pdf";
  // Opening the stream creates the file, so the placeholder exists with zero bytes before the
  // download starts.
  std::ofstream(placeholder).flush();
  std::ofstream(other) << "keep me";
  std::vector<std::string> asked;
  for (const auto& destination : {placeholder, other}) {
    SCOPED_TRACE(destination.string());
    log_ = {};
    Window& window = open([&](const DownloadRequest&) { return destination.string(); },
                          [&](const std::string& path) {
                            asked.push_back(path);
                            // Claims only the reserved file. Both destinations exist, so the
                            // answer decides the outcome: true in the first round lets the
                            // download succeed, false in the second makes it fail.
                            return path == placeholder.string();
                          });
    start_download(window);
    wait_until([this] { return !log_.ends.empty(); });
    spin_for(300ms);
    ASSERT_EQ(log_.ends.size(), 1u);
    EXPECT_EQ(log_.ends[0].success, destination == placeholder);
    window.destroy();
    wait_until([] { return app().window("downloads-w") == nullptr; });
  }
  // One question for each download, in order, with the same path the request hook returned.
  EXPECT_EQ(asked, (std::vector<std::string>{placeholder.string(), other.string()}));
  EXPECT_EQ(read_file(placeholder), std::string("%PDF-1.4\0binary\xff", 16));
  EXPECT_EQ(read_file(other), "keep me");
}

TEST_F(Downloads, ARefusedDownloadWritesNothingAndReportsNoEnd) {
  Window& window = open([](const DownloadRequest&) { return std::nullopt; });
  start_download(window);
  // A refusal produces no event to wait for, so the test gives a wrong one a fixed time to appear.
  spin_for(800ms);
  EXPECT_EQ(log_.requests.size(), 1u);
  EXPECT_TRUE(log_.ends.empty());
  // Also rules out a partial or empty file left behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST(Cookies, EveryCookieOfTheStoreIsReadBack) {
  HttpServer server;
  server.on("/login", [](SoupServerMessage* message) {
    HttpServer::add_header(message, "Set-Cookie", "session=abc123; Path=/; HttpOnly");
    HttpServer::add_header(message, "Set-Cookie", "theme=dark; Path=/api; Max-Age=3600");
    HttpServer::respond(message, 200, "text/html", "<!doctype html><title>in</title>");
  });
  // Another site's cookie is in the same store.
  server.on("/other", [](SoupServerMessage* message) {
    HttpServer::add_header(message, "Set-Cookie", "other=1; Path=/");
    HttpServer::respond(message, 200, "text/html", "<!doctype html>");
  });
  Window& window = open_window("cookies-w", server.url("/login"));
  // The same server under another host name gives a cookie with another domain. The load must
  // finish before the read, or the cookie might not be stored yet.
  load_and_wait(window, server.url("/other", "localhost"));

  // The outer optional says that the callback has run, the inner result whether the read worked.
  // That is why the list is reached through `**read`.
  std::optional<base::Result<std::vector<Cookie>>> read;
  window.web_view().read_cookies([&read](base::Result<std::vector<Cookie>> cookies) { read = std::move(cookies); });
  wait_until([&] { return read.has_value(); });
  ASSERT_TRUE(*read) << read->error();
  std::map<std::string, Cookie> by_name;
  for (const Cookie& cookie : **read) by_name[cookie.name] = cookie;
  // Checked before the lookups because `operator[]` would quietly insert an empty cookie for a
  // missing name.
  ASSERT_EQ(by_name.count("session"), 1u);
  EXPECT_EQ(by_name["session"].value, "abc123");
  EXPECT_EQ(by_name["session"].domain, "127.0.0.1");
  EXPECT_EQ(by_name["session"].path, "/");
  EXPECT_EQ(by_name["session"].secure, false);
  EXPECT_TRUE(by_name["session"].http_only);
  // No Max-Age was sent, so this is a session cookie without an expiry; "theme" was sent with one
  // and must have it.
  EXPECT_FALSE(by_name["session"].expires);
  ASSERT_EQ(by_name.count("theme"), 1u);
  // Neither loaded page lies under "/api", so finding this cookie shows that the read covers the
  // store and not just what applies to the current page.
  EXPECT_EQ(by_name["theme"].path, "/api");
  EXPECT_TRUE(by_name["theme"].expires);
  ASSERT_EQ(by_name.count("other"), 1u);
  EXPECT_EQ(by_name["other"].domain, "localhost");
}

}  // namespace
}  // namespace shell::test
