// Receipts printed from the POS page in the real engine through the real
// bridge: the application's receipt view, capture and rasteriser in the
// `pos` window, on a printer peer at a private address of this test's
// network namespace and through a raw queue of the test's own cupsd. What
// the printers received passes the dashboard's ESC/POS check, and its QR
// codes and barcode are read back from the dots by decoders in Node and by
// zbar, as printed and blurred by a dot; its amounts and rules are measured
// on the dots where the page laid them out.
//
// The application has no screen that shows a receipt yet, so the POS page
// served here is the test's own build of the POS web app (tests/engine in
// pos/web): the receipt view and the print path, nothing else.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/base64/base64.h"
#include "base/json/strict_json.h"
#include "config/assets/asset_set.h"
#include "shell/app_origin.h"
#include "src/lib/startup/startup.h"
#include "src/thermal/payload.h"
#include "tests/app/program_harness.h"
#include "tests/printing/cups_server.h"
#include "tests/shell/support/test_app.h"
#include "tests/support/ci/skip.h"
#include "tests/support/peers/peer_process.h"
#include "tests/support/server/test_server.h"

namespace config::assets {
const GeneratedAssets& pos_receipt_site_assets();
}  // namespace config::assets

namespace {

using base::json::Value;
using shell::test::evaluate;
using shell::test::settle;
using shell::test::wait_until;
using test_support::PeerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPrinterHost = "10.77.0.9";
constexpr std::uint16_t kNetworkPort = 9100;
constexpr std::uint16_t kQueuePort = 9101;
constexpr const char* kQueue = "Receipts";
constexpr const char* kSaleNumber = "POS-20250314-0042";

test_support::TestServer* server = nullptr;
fs::path scratch;
int silent_port = 0;  // accepts connections and never answers

// A printer peer and the bytes of the jobs it has finished so far.
struct Printer {
  PeerProcess process;
  fs::path out;
  int jobs = 0;

  // The bytes of the next job it finishes, or nullopt when none comes in time.
  // The peer appends each job to its file before it reports it.
  std::optional<std::vector<std::uint8_t>> next_job(std::chrono::milliseconds limit) {
    const std::string prefix = "done " + std::to_string(jobs + 1) + " ";
    const auto line = process.wait_for_line(prefix, limit);
    if (!line) return std::nullopt;
    ++jobs;
    const auto size = static_cast<std::streamoff>(std::stoull(line->substr(prefix.size())));
    std::ifstream in(out, std::ios::binary | std::ios::ate);
    in.seekg(in.tellg() - size);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

Printer* network_printer = nullptr;
Printer* queue_printer = nullptr;

shell::Application& program() { return *app::program_test::running_program(); }

// The POS window on the test's page, opened from the launcher once.
shell::WebView& pos_page() {
  if (program().window(app::kPosLabel) == nullptr) {
    shell::Window* launcher = program().window(app::kLauncherLabel);
    EXPECT_NE(launcher, nullptr);
    wait_until([&] {
      return app::program_test::page_ready(launcher->web_view(), shell::app_page_address("/index.html"));
    });
    const auto opened = settle(launcher->web_view(), "window.__TAVRENHOLD_SHELL__.core.invoke('open_pos', {})");
    EXPECT_EQ(opened["ok"], true) << opened.dump();
  }
  EXPECT_TRUE(wait_until([] { return program().window(app::kPosLabel) != nullptr; }));
  shell::Window* window = program().window(app::kPosLabel);
  if (window == nullptr) std::abort();
  EXPECT_TRUE(wait_until([&] {
    auto ready = evaluate(window->web_view(), "document.readyState === 'complete' && typeof printReceipt === 'function'");
    return ready && *ready == true;
  }));
  return window->web_view();
}

Value network(const std::string& width) {
  return {{"id", "front-" + width}, {"name", "Front"}, {"connectionType", "NETWORK"},
          {"host", kPrinterHost}, {"port", kNetworkPort}, {"width", width}};
}

Value installed(const std::string& width) {
  return {{"id", "queue-" + width}, {"name", "Counter"}, {"connectionType", "SYSTEM"},
          {"systemName", kQueue}, {"width", width}};
}

// A QR payload of `length` characters, as long tax QR texts are.
std::string payload(std::size_t length) {
  const std::string alphabet = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[i % alphabet.size()];
  return text;
}

// The tax QR payload of the test sale, as the test business server writes
// it: seller name, VAT number, time, total and VAT.
std::string tax_qr(const std::string& language) {
  const std::string seller = language == "ar" ? "دار القهوة" : "Coffee House";
  const std::string script =
      "const { taxQrPayload } = require(process.argv[1]); console.log(taxQrPayload({ seller: process.argv[2],"
      " vatNumber: '300000000000003', time: '2025-03-14T10:00:00Z', total: 21.85, vat: 2.85 }))";
  auto node = PeerProcess::start(std::getenv("TAV_NODE"), {"-e", script, std::getenv("TAV_TAX_QR"), seller});
  const auto line = node.wait_for_line("", 30s);
  node.wait_for_exit(10s);
  EXPECT_TRUE(line) << "no tax QR payload";
  return line ? *line : "";
}

// What the print step of the receipt view answered: {error, elapsed}.
Value print(const Value& options) {
  const auto settled = settle(pos_page(), "printReceipt(" + options.dump() + ")");
  EXPECT_EQ(settled["ok"], true) << settled.dump();
  return settled["value"];
}

// The dashboard's own checks: a receipt raster for exactly this paper width.
void expect_valid_raster(const std::vector<std::uint8_t>& bytes, const std::string& width) {
  const auto checked = thermal::escpos_payload_validator(bytes, width, false);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_FALSE(*checked);
  EXPECT_FALSE(thermal::escpos_payload_validator(bytes, width == "80mm" ? "58mm" : "80mm", false).has_value());
}

struct ReadOptions {
  std::string picture;  // also drawn there as a PNG
  bool zbar = false;    // also decoded by zbar, as printed and blurred
  std::optional<Value> boxes;  // amounts and rules measured at these boxes
};

// What the decoder in Node reads from the printed dots: rowBytes, rows, qr,
// barcode and darkTop (dark dots in the top 60 rows); with the options zbar,
// amounts and rules (read-printed.mjs says what each holds).
Value read_printed(const std::vector<std::uint8_t>& bytes, const ReadOptions& options = {}) {
  static int count = 0;
  const fs::path file = scratch / ("printed-" + std::to_string(++count) + ".bin");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  std::vector<std::string> args = {std::getenv("TAV_READ_PRINTED"), file.string()};
  if (!options.picture.empty()) args.insert(args.end(), {"--png", options.picture});
  if (options.zbar) args.emplace_back("--zbar");
  if (options.boxes) {
    const fs::path boxes = file.string() + ".boxes.json";
    std::ofstream(boxes) << options.boxes->dump();
    args.insert(args.end(), {"--boxes", boxes.string()});
  }
  auto decoder = PeerProcess::start(std::getenv("TAV_NODE"), args);
  const auto line = decoder.wait_for_line("{", 60s);
  decoder.wait_for_exit(10s);
  if (!line) {
    ADD_FAILURE() << "the decoder answered nothing for " << file;
    return Value::object();
  }
  auto parsed = base::json::parse_strict(*line);
  EXPECT_TRUE(parsed) << *line;
  return parsed ? *parsed : Value::object();
}

struct Road {
  const char* name;
  Value (*printer)(const std::string&);
  Printer** peer;
};

// Whether any two headings of the shown receipt's item table overlap, line
// fragment by line fragment.
bool item_headings_overlap() {
  const auto seen = evaluate(pos_page(), R"((() => {
    const boxes = [...document.querySelectorAll('.tpl-items thead th')].map((cell, column) =>
      [...cell.querySelector('.tpl-isolate').getClientRects()].map((r) => ({column, r})));
    const all = boxes.flat();
    return all.some((a) => all.some((b) => a.column < b.column && a.r.left < b.r.right - 0.5 &&
      b.r.left < a.r.right - 0.5 && a.r.top < b.r.bottom - 0.5 && b.r.top < a.r.bottom - 0.5));
  })())");
  return !seen || *seen != false;
}

// With TAV_WRITE_PICTURE set to a folder, the network printer's receipts are
// also drawn there as receipt-printed-<language>.png (the README's pictures).
TEST(PosReceiptEngine, EnglishAndArabicReceiptsPrintOnTheNetworkPrinterAndTheInstalledQueue) {
  const char* pictures = std::getenv("TAV_WRITE_PICTURE");
  for (const Road& road : {Road{"network", network, &network_printer}, Road{"queue", installed, &queue_printer}}) {
    for (const std::string language : {"en", "ar"}) {
      SCOPED_TRACE(std::string(road.name) + " " + language);
      const std::string qr = tax_qr(language);
      const auto answer = print({{"slug", "thermal-detailed"}, {"language", language}, {"qr", qr},
                                 {"printer", road.printer("80mm")}});
      EXPECT_EQ(answer["error"], "") << answer.dump();
      const auto bytes = (*road.peer)->next_job(30s);
      ASSERT_TRUE(bytes) << "the printer received no job";
      expect_valid_raster(*bytes, "80mm");
      const bool drawn = pictures != nullptr && std::string(road.name) == "network";
      ReadOptions options{.picture = "", .zbar = true, .boxes = std::nullopt};
      if (drawn) options.picture = (fs::path(pictures) / ("receipt-printed-" + language + ".png")).string();
      auto read = read_printed(*bytes, options);
      EXPECT_EQ(read["rowBytes"], 72) << read.dump();
      EXPECT_EQ(read["qr"], qr) << read.dump();
      EXPECT_EQ(read["barcode"], kSaleNumber) << read.dump();
      // A scanner reads both codes from the paper, and from a print blurred by a dot.
      for (const char* seen : {"full", "blurred"}) {
        EXPECT_EQ(read["zbar"][seen]["qr"], qr) << seen << " " << read.dump();
        EXPECT_EQ(read["zbar"][seen]["barcode"], kSaleNumber) << seen << " " << read.dump();
      }
      EXPECT_FALSE(item_headings_overlap());
    }
  }
}

// The shown receipt's amount and rule boxes in printed dots (receipt-engine.js).
Value receipt_boxes(int dots) {
  const auto boxes = evaluate(pos_page(), "JSON.stringify(receiptBoxes(" + std::to_string(dots) + "))");
  if (!boxes || !boxes->is_string()) {
    ADD_FAILURE() << "the page gave no receipt boxes";
    return Value::object();
  }
  auto parsed = base::json::parse_strict(boxes->get<std::string>());
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : Value::object();
}

// The same sale printed under English and under Arabic: each amount's digits
// stand as close in Arabic as in English (its widest blank run of dot columns
// is the font's own spacing, give or take a dot of placement), and every rule
// of the layout, solid or dashed, is on the paper.
TEST(PosReceiptEngine, AmountsKeepTheirDigitsTogetherAndRulesPrintInBothLanguages) {
  for (const std::string slug : {"thermal-detailed", "plain"}) {
    std::map<std::string, Value> read;
    for (const std::string language : {"en", "ar"}) {
      SCOPED_TRACE(slug + " " + language);
      const auto answer = print({{"slug", slug}, {"language", language}, {"printer", network("80mm")}});
      EXPECT_EQ(answer["error"], "") << answer.dump();
      const auto bytes = network_printer->next_job(30s);
      ASSERT_TRUE(bytes) << "the printer received no job";
      read[language] = read_printed(*bytes, {.picture = "", .zbar = false, .boxes = receipt_boxes(576)});
      const Value& rules = read[language]["rules"];
      ASSERT_TRUE(rules.is_array() && !rules.empty()) << read[language].dump();
      for (const Value& rule : rules) {
        const int width = rule["width"].get<int>();
        const bool dashed = rule["style"] == "dashed" || rule["style"] == "dotted";
        EXPECT_GE(rule["darkest"].get<int>(), dashed ? width / 2 : width - 2) << rule.dump();
        if (dashed) {
          EXPECT_GE(rule["runs"].get<int>(), width / 20) << rule.dump();
        }
      }
    }
    SCOPED_TRACE(slug);
    const Value& english = read["en"]["amounts"];
    const Value& arabic = read["ar"]["amounts"];
    ASSERT_TRUE(english.is_array() && english.size() >= 5) << read["en"].dump();
    ASSERT_EQ(arabic.size(), english.size()) << read["ar"].dump();
    for (std::size_t i = 0; i < english.size(); ++i) {
      EXPECT_EQ(arabic[i]["text"], english[i]["text"]);
      EXPECT_LE(arabic[i]["widestGap"].get<int>(), english[i]["widestGap"].get<int>() + 1)
          << arabic[i]["text"].dump() << " in Arabic against " << english[i].dump();
    }
  }
}

// Words ending in a tanween (the Arabic receipt's "شكراً", the interface's
// "متصلاً") drawn by the engine in the receipt's font, as the page and the
// capture draw them: the word stays on its line and the mark stands clear
// above the letters.
TEST(PosReceiptEngine, ArabicMarksSitAboveTheirLettersAndLeaveTheWordOnItsLine) {
  const auto answer = print({{"slug", "thermal-detailed"}, {"language", "ar"}, {"printer", network("80mm")}});
  EXPECT_EQ(answer["error"], "") << answer.dump();
  ASSERT_TRUE(network_printer->next_job(30s)) << "the printer received no job";
  const auto placed = settle(pos_page(), "markPlacement()");
  ASSERT_EQ(placed["ok"], true) << placed.dump();
  ASSERT_TRUE(placed["value"].is_array() && !placed["value"].empty()) << placed.dump();
  for (const Value& word : placed["value"]) {
    // At 100 px: a pixel of rounding; the mark at least 3 px over the letter
    // (the engine's fault lifted "شكراً" by 38 px, or left a mark inside it).
    EXPECT_LE(std::abs(word["lifted"].get<int>()), 1) << word.dump();
    EXPECT_GE(word["clear"].get<int>(), 3) << word.dump();
  }
}

// The offline slip's VAT line holds the Arabic label "الرقم الضريبي" in the
// English slip's text as in the Arabic slip's: each of its words prints
// joined, as the engine draws the word whole in the slip's face and size.
TEST(PosReceiptEngine, TheOfflineSlipsArabicLabelPrintsJoinedInEnglishAndInArabic) {
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    const auto answer = print({{"offline", true}, {"language", language}, {"printer", network("80mm")}});
    EXPECT_EQ(answer["error"], "") << answer.dump();
    const auto bytes = network_printer->next_job(30s);
    ASSERT_TRUE(bytes) << "the printer received no job";
    expect_valid_raster(*bytes, "80mm");
    const auto words = settle(pos_page(), "wordReferences(576, 'الرقم الضريبي')");
    ASSERT_EQ(words["ok"], true) << words.dump();
    ASSERT_EQ(words["value"].size(), 2U) << words.dump();
    auto read = read_printed(*bytes, {.picture = "", .zbar = false, .boxes = Value{{"words", words["value"]}}});
    ASSERT_EQ(read["words"].size(), 2U) << read.dump();
    for (const Value& word : read["words"]) {
      // Joined, 0.97 to 1; drawn letter by letter, "الرقم" in the English slip matched 0.72.
      EXPECT_GE(word["match"].get<double>(), 0.9) << word.dump();
    }
  }
}

TEST(PosReceiptEngine, ALogoPrintsWhenItsServerAllowsItAndIsLeftOutOtherwise) {
  struct Case {
    const char* name;
    std::string logo;
    bool printed;
  };
  const Case cases[] = {
      {"served with CORS", server->url("/logo/cors.png"), true},
      {"served without CORS", server->url("/logo/plain.png"), false},
      {"at an address that never answers", "https://127.0.0.1:" + std::to_string(silent_port) + "/logo.png", false},
  };
  pos_page();  // opened first, so the clock counts the print alone
  int printed = 0;  // each print asks for its logo afresh, past the engine's cache
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = print({{"slug", "thermal-receipt"}, {"logo", c.logo + "?print=" + std::to_string(++printed)},
                               {"printer", network("80mm")}});
    const auto bytes = network_printer->next_job(30s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(answer["error"], "") << answer.dump();
    ASSERT_TRUE(bytes) << "the printer received no job";
    expect_valid_raster(*bytes, "80mm");
    // The logo, 56 px high above the business name, fills the top rows.
    auto read = read_printed(*bytes);
    EXPECT_EQ(read["darkTop"].get<int>() > 2000, c.printed) << read.dump();
    // The wait for images is bounded at five seconds from the press; the
    // capture and the send come after it.
    std::fprintf(stderr, "logo %s: printed %lld ms after the press, %s dark dots in the top rows\n", c.name,
                 static_cast<long long>(took.count()), read["darkTop"].dump().c_str());
    EXPECT_LT(took, 9s);
  }
}

struct QrCase {
  const char* slug;
  const char* width;
  int size_px;  // the layout's QR size on screen
};

// Every built-in QR size: 88 px on 58 mm, 96 and 104 px on 80 mm, the plain receipt's 130 px.
constexpr QrCase kQrCases[] = {
    {"thermal-mini", "58mm", 88},
    {"thermal-receipt", "80mm", 96},
    {"thermal-detailed", "80mm", 104},
    {"plain", "80mm", 130},
};

TEST(PosReceiptEngine, QrCodesOfEveryBuiltInSizeAndTheBarcodeReadBackFromThePrintedDots) {
  for (const QrCase& qr : kQrCases) {
    for (const std::size_t length : {120U, 400U, 700U}) {
      SCOPED_TRACE(std::string(qr.slug) + " " + qr.width + " (" + std::to_string(qr.size_px) + " px), " +
                   std::to_string(length) + " characters");
      const auto answer = print({{"slug", qr.slug}, {"qr", payload(length)}, {"printer", network(qr.width)}});
      EXPECT_EQ(answer["error"], "") << answer.dump();
      const auto bytes = network_printer->next_job(30s);
      ASSERT_TRUE(bytes) << "the printer received no job";
      expect_valid_raster(*bytes, qr.width);
      auto read = read_printed(*bytes);
      EXPECT_EQ(read["qr"], payload(length)) << read.dump();
      if (std::string(qr.slug) == "thermal-detailed") {
        EXPECT_EQ(read["barcode"], kSaleNumber) << read.dump();
      }
    }
  }
}

// A black 48 × 48 PNG, made by the decoder's script.
std::string black_square_png() {
  const fs::path file = scratch / "black-square.png";
  auto maker = PeerProcess::start(std::getenv("TAV_NODE"), {std::getenv("TAV_READ_PRINTED"), "--black-square", file.string()});
  if (!maker.wait_for_line("{", 30s)) return "";
  maker.wait_for_exit(10s);
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool serve_logos() {
  const std::string png = black_square_png();
  if (png.empty()) return false;
  const std::string body = base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  const nlohmann::json routes = nlohmann::json::array({
      {{"path", "/logo/cors.png"},
       {"bodyBase64", body},
       {"headers", {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}}}},
      {{"path", "/logo/plain.png"},
       {"bodyBase64", body},
       {"headers", {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}}}},
  });
  return static_cast<bool>(server->add_routes(routes));
}

// A listening socket on loopback that is never accepted from: connections
// complete and nothing ever answers.
int listen_silently() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

Printer start_printer(std::uint16_t port, const std::string& name) {
  const fs::path out = scratch / (name + ".bin");
  Printer printer{PeerProcess::start(test_support::printer_peer_path(),
                                     {"--listen", std::string(kPrinterHost) + ":" + std::to_string(port), "--out",
                                      out.string()}),
                  out};
  return printer;
}

int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!test_support::inside_test_namespace()) {
    return test_support::skip_program("needs root and the test's own network namespace (run through ctest)");
  }
  scratch = fs::temp_directory_path() / ("pos-receipt-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  auto started = test_support::TestServer::start();
  if (!started) {
    std::fprintf(stderr, "no test server: %s\n", started.error().c_str());
    return 1;
  }
  server = started->get();
  silent_port = listen_silently();
  if (!serve_logos() || silent_port == 0) {
    std::fprintf(stderr, "the logos could not be served\n");
    return 1;
  }
  Printer network_peer = start_printer(kNetworkPort, "network");
  Printer queue_peer = start_printer(kQueuePort, "queue");
  for (Printer* peer : {&network_peer, &queue_peer}) {
    if (!peer->process.wait_for_line("listening", 10s)) {
      std::fprintf(stderr, "a printer peer did not start\n");
      return 1;
    }
  }
  network_printer = &network_peer;
  queue_printer = &queue_peer;
  printing_test::CupsServer cups(scratch / "cups");
  if (!cups.wait_until_ready() || !cups.add_raw_queue(kQueue, kPrinterHost, kQueuePort)) {
    std::fprintf(stderr, "the test's cupsd did not start with its queue\n");
    return 1;
  }
  ::setenv("CUPS_SERVER", cups.socket_path().c_str(), 1);
  static const config::assets::AssetSet site(config::assets::pos_receipt_site_assets());
  const int status = app::program_test::run_tests_in_program(argc, argv, site);
  fs::remove_all(scratch);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return run_tests(argc, argv); }
