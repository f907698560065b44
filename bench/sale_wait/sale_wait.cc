// sale_wait: what the cashier waits for after "Complete sale". The real
// program with its embedded POS page, paired with the test business server,
// at a register that keeps 2,000 final sales of the last week; the page is
// driven to the payment screen and the button gets a real click (XTest
// under the runner's Xvfb, through GDK into the engine). The wait ends at the
// first GTK draw of the web view after the done screen, its receipt included,
// is in the page.
//
// The baseline, in the same run, is the least the engine and the machine need
// for the same work: the requests the page sent after the click, back to back
// on the session client's kept-alive connection, with two synced writes (the
// job before its checkout, the outcome after it), plus the time the same
// engine takes from the done screen's markup (the receipt included) put in at
// once as static HTML, in place of the live one, to its first draw.
//
// One clock for both sides: the page's times are wall-clock milliseconds
// (performance.timeOrigin + now()), as are the native ones.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/strict_json.h"
#include "base/runtime/runtime.h"
#include "bench/support/bare_store.h"
#include "bench/support/business.h"
#include "bench/support/page.h"
#include "bench/support/program.h"
#include "bench/support/report.h"
#include "config/app/app_config.h"
#include "pos/native/session/server_calls.h"
#include "pos/native/store/store.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/shell_impl.h"
#include "src/pos/window/pos_window.h"
#include "tests/support/server/test_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kName = "sale_wait";
constexpr int kSales = 25;
constexpr int kWarmupSales = 2;
constexpr int kKeptSales = 2000;
constexpr const char* kRegister = "t1:m1:b1:r1";  // the page's scope of register r1

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int fail(const std::string& line) { return bench::fail(kName, line); }

// One bridge call of the page as the native side saw it: its arrival and its
// answer, wall-clock milliseconds on the main thread.
struct Call {
  std::string command;
  std::string path;    // api_request
  std::string method;  // api_request
  std::string body;    // api_request, the JSON text; empty for none
  std::string scope;   // store_save
  std::string key;     // store_save
  std::string value;   // store_save
  std::string text;    // the arguments the shell left undecoded (large), decoded after the sale
  std::string answer;  // api_request, the answer's JSON text
  double arrived = 0;
  double answered = 0;
};

// Every call of the page while recording, its answer noted by a reply that
// wraps the shell's (settled on the main thread, where the shell's sends at
// once: no hop is added).
class CallLog {
 public:
  void note(shell::CommandCall& call, const std::shared_ptr<base::runtime::MainThread>& main) {
    if (!recording_) return;
    auto index = calls_.size();
    Call seen;
    seen.command = call.command;
    seen.arrived = wall_ms();
    if (!call.arguments_decoded()) {
      seen.text = call.args_text;
    } else if (call.args.is_object()) {
      if (call.command == "api_request") {
        seen.path = call.args.value("path", "");
        seen.method = call.args.value("method", "GET");
        if (call.args.contains("body") && !call.args["body"].is_null())
          seen.body = call.args["body"].dump();
      } else if (call.command == "store_save") {
        seen.scope = call.args.value("scope", "");
        seen.key = call.args.value("key", "");
        seen.value = call.args.value("value", "");
      }
    }
    calls_.push_back(std::move(seen));
    auto inner = std::make_shared<shell::Reply>(std::move(call.reply));
    call.reply = shell::Reply(main, call.command,
                              [this, index, inner, round = round_](bool ok, std::string text) {
                                if (round == round_ && index < calls_.size()) {
                                  calls_[index].answered = wall_ms();
                                  if (calls_[index].command == "api_request")
                                    calls_[index].answer = text;
                                }
                                if (ok) {
                                  inner->resolve_json(std::move(text));
                                } else {
                                  inner->reject(std::move(text));
                                }
                              });
  }
  void start() {
    calls_.clear();
    ++round_;
    recording_ = true;
  }
  void stop() { recording_ = false; }
  [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }

 private:
  bool recording_ = false;
  int round_ = 0;  // an answer to a call of an earlier sale is not this one's
  std::vector<Call> calls_;
};

// The GTK draws of the web view, wall-clock milliseconds.
struct Draws {
  std::vector<double> times;
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self) {
    static_cast<Draws*>(self)->times.push_back(wall_ms());
    return FALSE;
  }
  [[nodiscard]] std::optional<double> first_after(double time) const {
    for (double drawn : times) {
      if (drawn > time) return drawn;
    }
    return std::nullopt;
  }
};

bool page_true(shell::WebView& view, const std::string& expression) {
  const auto value = bench::page_value(view, expression);
  return value && value->is_boolean() && value->get<bool>();
}

// Runs the main loop until `expression` holds in the page (at most 60 s).
bool wait_page(shell::WebView& view, const std::string& expression) {
  return shell::gtk::run_main_loop_until([&] { return page_true(view, expression); }, 60s);
}

void spin(std::chrono::milliseconds time) {
  const auto until = Clock::now() + time;
  shell::gtk::run_main_loop_until([&] { return Clock::now() >= until; }, time + 1s);
}

std::string quoted(const std::string& text) { return json(text).dump(); }

// Clicks the first element `selector` names in the page, from script.
bool click(shell::WebView& view, const std::string& selector) {
  if (wait_page(view, "document.querySelector(" + quoted(selector) + ") !== null") &&
      page_true(view, "(document.querySelector(" + quoted(selector) + ").click(), true)")) {
    return true;
  }
  const auto shown = bench::page_value(view, "document.body.innerText.slice(0, 400)");
  (void)fail("no " + selector +
             " to click; the page shows: " + (shown ? shown->dump() : "nothing"));
  return false;
}

// The record a register keeps of a final online sale of the last week.
json kept_sale(int n, std::int64_t now_ms) {
  const std::int64_t ago = static_cast<std::int64_t>(n % 160) * 3'600'000 + 60'000;
  const std::time_t at = static_cast<std::time_t>((now_ms - ago) / 1000);
  std::tm parts{};
  (void)gmtime_r(&at, &parts);
  char time[32];
  (void)std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return {{"id", "week-" + std::to_string(n)},
          {"scope", kRegister},
          {"memberId", "m1"},
          {"memberName", "Amal Saleh"},
          {"submittedAt", time},
          {"finishedAt", time},
          {"status", "COMPLETED"},
          {"payload",
           {{"cart", {{"cartId", "week-cart-" + std::to_string(n)}, {"lines", json::array()}}},
            {"quote", {{"total", 5}}},
            {"tenders", json::array({{{"kind", "CASH"}, {"amount", 5}}})}}},
          {"result",
           {{"status", "COMPLETED"},
            {"saleId", "week-sale-" + std::to_string(n)},
            {"receiptNumber", "W-" + std::to_string(n)}}}};
}

// The store scope of the register's records: the page keeps each business's
// records in a folder named by the first 16 bytes of the SHA-256 of its
// origin, hex. Whether it is right shows when choosing the register has
// moved the history into its job records (keeps_history).
std::optional<std::string> register_scope(shell::WebView& view, const std::string& origin) {
  const std::string digest =
      "crypto.subtle.digest('SHA-256', new TextEncoder().encode(new URL(" + quoted(origin) +
      ").origin)).then((hash) => { window.__saleWaitFolder = [...new Uint8Array(hash).slice(0, 16)]"
      ".map((b) => b.toString(16).padStart(2, '0')).join(''); return 1; })";
  if (!bench::page_number(view, digest, 10s, kName)) return std::nullopt;
  const auto folder = bench::page_value(view, "window.__saleWaitFolder");
  if (!folder || !folder->is_string()) return std::nullopt;
  return folder->get<std::string>() + "/" + kRegister;
}

// Through the real bridge: the register's week of sales, written as one
// outbox record as an earlier build left it (choosing the register moves it
// into the job records).
bool seed_register(shell::WebView& view, const std::string& origin) {
  const auto scope = register_scope(view, origin);
  if (!scope) return false;
  const auto now = static_cast<std::int64_t>(wall_ms());
  json sales = json::array();
  for (int n = 0; n < kKeptSales; ++n) sales.push_back(kept_sale(n, now));
  const json outbox = {{"scope", *scope}, {"key", "outbox"}, {"value", sales.dump()}};
  const std::string call =
      std::string(shell::kInvokeFunction) + "('store_save', " + outbox.dump() + ").then(() => 1)";
  return bench::page_number(view, call, 60s, kName).has_value();
}

// Whether the register's week of sales has become its job records, as
// choosing the register makes it: the open ones one a record, the older
// final ones in archive records of 50.
bool keeps_history(shell::WebView& view, const std::string& origin) {
  const auto scope = register_scope(view, origin);
  if (!scope) return false;
  const std::string count =
      std::string(shell::kInvokeFunction) + "('store_keys', { scope: " + quoted(*scope) +
      " }).then((keys) => keys.filter((key) => key.startsWith('outbox:')).length"
      " + 50 * keys.filter((key) => key.startsWith('outbox-archive:')).length)";
  const auto until = Clock::now() + 60s;
  while (Clock::now() < until) {
    const auto kept = bench::page_number(view, count, 10s, kName);
    if (kept && *kept >= kKeptSales) return true;
    spin(200ms);
  }
  return false;
}

// Connects with the connection code through the sign-in form, as a cashier does.
bool sign_in(shell::WebView& view, const test_support::TestServer& server) {
  const json pairing = bench::pairing_arguments(server);
  const std::string fill =
      "(() => { const set = (id, value) => { const field = document.getElementById(id);"
      " field.value = value; field.dispatchEvent(new Event('input', { bubbles: true })); };"
      " set('login-server', " +
      quoted(pairing.value("base", "")) +
      ");"
      " set('login-code', " +
      quoted(pairing.value("code", "")) +
      ");"
      " return true; })()";
  if (!wait_page(view, "document.getElementById('login-code') !== null") || !page_true(view, fill))
    return false;
  spin(50ms);
  if (!click(view, ".login-submit") ||
      !wait_page(view,
                 "document.querySelector('#terminal-register option[value=\\'r1\\']') !== null")) {
    return false;
  }
  // A new terminal asks for its register; its history is put in first, so
  // that choosing the register loads it.
  if (!seed_register(view, pairing.value("base", ""))) {
    (void)fail("the register's history was not saved");
    return false;
  }
  const std::string choose =
      "(() => { const s = document.getElementById('terminal-register');"
      " s.value = 'r1'; s.dispatchEvent(new Event('change', { bubbles: true })); return true; })()";
  return page_true(view, choose) &&
         click(view, "#terminal-register ~ button[type=submit]:not(:disabled)") &&
         wait_page(view, "document.querySelector('.catalogue') !== null");
}

// From the selling screen to the payment screen with one item in the cart.
bool to_payment(shell::WebView& view) {
  return click(view, ".item-tile[data-item=\"p1\"]:not(:disabled)") &&
         click(view, ".check-charge:not(:disabled)") &&
         click(view, ".checkout .button--primary:not(:disabled)") &&
         wait_page(view, "document.querySelector('[data-payment]') !== null");
}

constexpr const char* kCompleteButton =
    "[...document.querySelectorAll('[data-payment] button, .checkout button')]"
    ".find((b) => b.textContent.trim() === 'Complete sale')";

// Notes every change of the done screen (mutation batches) with what its
// receipt shows ("template" once the business's template is drawn, which
// needs the receipt; the plain receipt's number otherwise), and the frame
// each one gets, in wall-clock milliseconds.
constexpr const char* kWatch = R"((() => {
  const w = window.__saleWait = { changes: [] };
  const now = () => performance.timeOrigin + performance.now();
  w.observer?.disconnect();
  w.observer = new MutationObserver(() => {
    const done = document.querySelector('.completed-sale');
    if (!done) return;
    const template = done.querySelector('.receipt-template');
    const number = done.querySelector('.receipt-number');
    const shows = template && template.childElementCount > 0 ? 'template' : number ? number.textContent.trim() : '';
    const change = [now(), shows, 0];
    w.changes.push(change);
    requestAnimationFrame(() => { change[2] = now(); });
  });
  w.observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  return true;
})())";

// The centre of the button, in the view's widget coordinates.
std::optional<std::pair<double, double>> button_centre(shell::WebView& view, double zoom) {
  const auto rect =
      bench::page_value(view, std::string("(() => { const b = ") + kCompleteButton +
                                  "; if (!b) return null; b.scrollIntoView({ block: 'center' });"
                                  " const r = b.getBoundingClientRect();"
                                  " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  if (!rect || !rect->is_array() || rect->size() != 2) return std::nullopt;
  return std::pair{(*rect)[0].get<double>() * zoom, (*rect)[1].get<double>() * zoom};
}

// A real click at the centre of the button: the pointer moved there, pressed
// and released through XTest. Answers the wall-clock time of the release.
std::optional<double> real_click(shell::gtk::ShellWindow& window) {
  GtkWidget* widget = GTK_WIDGET(window.view());
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
  const auto centre = button_centre(window, webkit_web_view_get_zoom_level(window.view()));
  if (!centre) return std::nullopt;
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gdk_window, &origin_x, &origin_y);
  if (!gtk_widget_get_has_window(widget)) {
    origin_x += allocation.x;
    origin_y += allocation.y;
  }
  if (centre->first < 0 || centre->second < 0 || centre->first >= allocation.width ||
      centre->second >= allocation.height) {
    (void)fail("the button lies outside the view");
    return std::nullopt;
  }
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk_window));
  const int x = origin_x + static_cast<int>(centre->first);
  const int y = origin_y + static_cast<int>(centre->second);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  spin(100ms);  // hover settled before the press
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  spin(30ms);
  const double released = wall_ms();
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  return released;
}

// Where one sale's wait went, in milliseconds.
struct Parts {
  double wait = 0;            // release -> first draw after the done screen is in
  double to_first_save = 0;   // release -> the first store_save arrives
  double to_checkout = 0;     // -> the checkout request arrives
  double checkout = 0;        // its round trip, answer delivered
  double after_checkout = 0;  // -> the receipt and the outcome's save answered
  double render = 0;          // -> the done screen with the receipt in the page
  double first_done = 0;      // release -> the done screen's first change
  double to_frame = 0;        // -> its frame starts
  double drawn = 0;           // -> the GTK draw
};

struct Sale {
  Parts parts;
  std::vector<Call> requests;  // the api_requests after the release
  std::string job_scope;
  std::string job_key;
  std::string job_value;
};

// The page's notes of one sale.
struct Change {
  double at = 0;
  std::string number;  // what the receipt showed: its number, or "template"
  double frame = 0;    // when that frame started; 0 before it has
};

std::optional<std::vector<Change>> changes_of(shell::WebView& view) {
  const auto value = bench::page_value(view, "window.__saleWait.changes");
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<Change> changes;
  for (const auto& change : *value) {
    if (!change.is_array() || change.size() != 3) return std::nullopt;
    changes.push_back(
        {change[0].get<double>(), change[1].get<std::string>(), change[2].get<double>()});
  }
  return changes;
}

// The sale number in the receipt's answer (the done screen shows it once
// the receipt is in; before, the outcome's receipt number).
std::optional<std::string> sale_number(const std::string& answer) {
  auto outer = base::json::parse_strict(answer);
  if (!outer || !outer->is_object()) return std::nullopt;
  base::json::Value body = outer->value("body", base::json::Value());
  if (body.is_string()) {
    auto inner = base::json::parse_strict(body.get<std::string>());
    if (!inner) return std::nullopt;
    body = *inner;
  }
  if (!body.is_object() || !body.contains("data") || !body["data"].is_object()) return std::nullopt;
  const auto& data = body["data"];
  if (!data.contains("sale") || !data["sale"].is_object()) return std::nullopt;
  return data["sale"].value("saleNumber", "");
}

// Runs one sale from the payment screen and reads its parts; the done
// screen is left showing.
std::optional<Sale> one_sale(shell::gtk::ShellWindow& window, CallLog& log, Draws& draws) {
  shell::WebView& view = window;
  if (!page_true(view, kWatch)) return std::nullopt;
  spin(100ms);
  log.start();
  draws.times.clear();
  const auto released = real_click(window);
  if (!released) {
    log.stop();
    return std::nullopt;
  }
  // Done once the receipt has answered and the done screen showing it has
  // had its frame; then the saves after it and the draws are let in.
  const auto receipt_number = [&]() -> std::optional<std::string> {
    for (const Call& call : log.calls()) {
      if (call.command == "api_request" && call.path.find("/receipt") != std::string::npos &&
          call.answered > 0) {
        return sale_number(call.answer);
      }
    }
    return std::nullopt;
  };
  // The page is asked only after a draw, which is what ends the wait: asked
  // on every turn of the loop, it would be answering scripts while it renders.
  std::size_t draws_seen = 0;
  const bool finished = shell::gtk::run_main_loop_until(
      [&] {
        const auto number = receipt_number();
        if (!number || number->empty() || draws.times.size() == draws_seen) return false;
        draws_seen = draws.times.size();
        return page_true(view,
                         "window.__saleWait.changes.some(([, number, frame]) => frame > 0 && "
                         "(number === 'template' || number === " +
                             quoted(*number) + "))");
      },
      60s);
  spin(300ms);
  log.stop();
  if (!finished) {
    const auto changes = bench::page_value(view, "JSON.stringify(window.__saleWait.changes)");
    std::string answer;
    for (const Call& call : log.calls()) {
      if (call.path.find("/receipt") != std::string::npos) answer = call.answer.substr(0, 300);
    }
    (void)fail("the done screen never showed the receipt's number; its changes " +
               (changes ? changes->dump() : std::string("unknown")) + ", the receipt's answer " +
               answer);
    return std::nullopt;
  }
  const auto& calls = log.calls();
  const auto changes = changes_of(view);
  const auto number = receipt_number();
  if (!changes || !number) return std::nullopt;
  const auto is_request = [](const Call& call, std::string_view part) {
    return call.command == "api_request" && call.path.find(part) != std::string::npos;
  };
  const auto first_save = std::find_if(
      calls.begin(), calls.end(), [](const Call& call) { return call.command == "store_save"; });
  const auto checkout = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
    return is_request(call, "/pos/checkout");
  });
  const auto receipt = std::find_if(calls.begin(), calls.end(),
                                    [&](const Call& call) { return is_request(call, "/receipt"); });
  if (first_save == calls.end() || checkout == calls.end() || receipt == calls.end() ||
      checkout->answered == 0) {
    return std::nullopt;
  }
  // The outcome's save: the saves sent once the checkout had answered and
  // before the receipt's answer, the last of their answers.
  double answers_in = receipt->answered;
  for (const Call& call : calls) {
    if (call.command == "store_save" && call.arrived >= checkout->answered &&
        call.arrived <= receipt->answered && call.answered > 0) {
      answers_in = std::max(answers_in, call.answered);
    }
  }
  const auto shown = std::find_if(changes->begin(), changes->end(), [&](const Change& change) {
    return change.number == "template" || change.number == *number;
  });
  if (shown == changes->end() || shown->frame == 0) return std::nullopt;
  const auto drawn = draws.first_after(shown->frame);
  if (!drawn) return std::nullopt;
  Sale done;
  Parts& p = done.parts;
  p.wait = *drawn - *released;
  p.to_first_save = first_save->arrived - *released;
  p.to_checkout = checkout->arrived - first_save->arrived;
  p.checkout = checkout->answered - checkout->arrived;
  p.after_checkout = answers_in - checkout->answered;
  p.first_done = changes->front().at - *released;
  p.render = shown->at - answers_in;
  p.to_frame = shown->frame - shown->at;
  p.drawn = *drawn - shown->frame;
  for (const Call& call : calls) {
    if (call.command == "api_request") done.requests.push_back(call);
  }
  done.job_scope = first_save->scope;
  done.job_key = first_save->key;
  done.job_value = first_save->value;
  if (!first_save->text.empty()) {
    const auto args = base::json::parse_strict(first_save->text);
    if (!args || !args->is_object()) return std::nullopt;
    done.job_scope = args->value("scope", "");
    done.job_key = args->value("key", "");
    done.job_value = args->value("value", "");
  }
  return done;
}

// The done screen's markup, the receipt included, put into the page at once
// as static HTML in place of the live one: from then to its frame and to the
// first draw after it. The live screen is back afterwards.
struct Shown {
  double total = 0;
  double to_frame = 0;
};

std::optional<Shown> static_render(shell::WebView& view, Draws& draws) {
  draws.times.clear();
  const auto put = bench::page_value(view, R"((() => {
    window.__saleWait.observer.disconnect();
    const live = document.querySelector('.completed-sale');
    const markup = live.outerHTML;
    const holder = document.createElement('template');
    const at = performance.timeOrigin + performance.now();
    const shown = window.__saleWaitStatic = { at, frame: 0 };
    holder.innerHTML = markup;
    const copy = holder.content.firstElementChild;
    copy.id = 'sale-wait-static';
    live.style.display = 'none';
    live.after(copy);
    requestAnimationFrame(() => { shown.frame = performance.timeOrigin + performance.now(); });
    return at;
  })())");
  if (!put || !put->is_number()) return std::nullopt;
  const double at = put->get<double>();
  double frame = 0;
  std::size_t draws_seen = 0;
  shell::gtk::run_main_loop_until(
      [&] {
        if (draws.times.size() == draws_seen) return false;  // asked after draws only, as above
        draws_seen = draws.times.size();
        if (frame == 0) {
          const auto value = bench::page_value(view, "window.__saleWaitStatic.frame");
          if (value && value->is_number()) frame = value->get<double>();
        }
        return frame > 0 && draws.first_after(frame).has_value();
      },
      10s);
  const auto drawn = frame > 0 ? draws.first_after(frame) : std::nullopt;
  (void)page_true(view,
                  "(document.getElementById('sale-wait-static').remove(),"
                  " document.querySelector('.completed-sale').style.display = '', true)");
  spin(100ms);
  if (!drawn) return std::nullopt;
  return Shown{*drawn - at, frame - at};
}

// The sale's requests back to back on the session client's kept-alive
// connection, with the job synced before the checkout and after it.
class Floor {
 public:
  Floor(const test_support::TestServer& server, const base::http::Client& client, std::string token,
        const fs::path& store)
      : server_(server), client_(client), token_(std::move(token)), store_(store) {}

  std::optional<double> run(const Sale& sale) {
    const auto t0 = Clock::now();
    std::string sale_id;
    bool job_written = false;
    for (const Call& request : sale.requests) {
      const bool write = request.method != "GET";
      if (request.path.find("/pos/checkout") != std::string::npos && !job_written) {
        if (!store_.upsert(sale.job_scope, sale.job_key, sale.job_value)) return std::nullopt;
        job_written = true;
      }
      std::string path = request.path;
      if (path.find("/receipt") != std::string::npos && !sale_id.empty())
        path = "/sales/" + sale_id + "/receipt";
      const std::string key = "floor-" + std::to_string(++keys_);
      const std::optional<std::string_view> body =
          request.body.empty() ? std::nullopt : std::optional<std::string_view>(request.body);
      auto answer = client_.send(
          bench::direct_request(server_, token_, path, request.method, body,
                                write ? std::optional<std::string_view>(key) : std::nullopt));
      if (!answer || answer->status < 200 || answer->status >= 300) return std::nullopt;
      if (request.path.find("/pos/checkout") != std::string::npos) {
        const json parsed = json::parse(answer->body.data(),
                                        answer->body.data() + answer->body.size(), nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("data")) return std::nullopt;
        sale_id = parsed["data"].value("saleId", "");
        if (!store_.upsert(sale.job_scope, sale.job_key, sale.job_value)) return std::nullopt;
      }
    }
    if (!job_written) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

 private:
  const test_support::TestServer& server_;
  const base::http::Client& client_;
  std::string token_;
  bench::BareStore store_;
  int keys_ = 0;
};

// Back to the selling screen, then to the payment screen of the next sale.
bool next_sale(shell::WebView& view) {
  return click(view, ".completed-sale .screen-header .button--primary") &&
         wait_page(view, "document.querySelector('.catalogue') !== null") && to_payment(view);
}

struct Medians {
  std::vector<double> wait, floor, shown, shown_to_frame, to_first_save, to_checkout, checkout,
      after_checkout, render, to_frame, drawn, first_done;
  void add(const Parts& p, double least, const Shown& at_once) {
    wait.push_back(p.wait);
    floor.push_back(least);
    shown.push_back(at_once.total);
    shown_to_frame.push_back(at_once.to_frame);
    to_first_save.push_back(p.to_first_save);
    to_checkout.push_back(p.to_checkout);
    checkout.push_back(p.checkout);
    after_checkout.push_back(p.after_checkout);
    render.push_back(p.render);
    to_frame.push_back(p.to_frame);
    drawn.push_back(p.drawn);
    first_done.push_back(p.first_done);
  }
};

struct Bench {
  shell::Application& app;
  const test_support::TestServer& server;
  CallLog& log;
};

int measure(Bench& bench) {
  shell::WindowOptions options =
      pos::pos_window_options({bench.server.origin(), "en", std::string(config::kVersionText)});
  shell::Window* window = bench::open_loaded_window(bench.app, std::move(options), kName);
  if (window == nullptr) return 1;
  auto* shell_window = dynamic_cast<shell::gtk::ShellWindow*>(window);
  if (shell_window == nullptr) return fail("the POS window is not a GTK window");
  window->show();
  shell::WebView& view = window->web_view();
  Draws draws;
  const gulong handler =
      g_signal_connect_after(shell_window->view(), "draw", G_CALLBACK(Draws::on_draw), &draws);
  struct Disconnect {
    WebKitWebView* view;
    gulong handler;
    ~Disconnect() { g_signal_handler_disconnect(view, handler); }
  } disconnect{shell_window->view(), handler};
  if (!sign_in(view, bench.server)) {
    const auto shown = bench::page_value(view, "document.body.innerText.slice(0, 400)");
    return fail("the page did not sign in to the register; it shows: " +
                (shown ? shown->dump() : "nothing"));
  }
  if (!keeps_history(view, bench.server.origin()))
    return fail("the register does not keep its 2,000 sales as job records");
  if (!to_payment(view)) return fail("the page did not reach the payment screen");
  auto client = pos::session::api_http_client();
  if (!client) return fail("no HTTP client");
  const fs::path bare_folder = fs::path(std::getenv("XDG_DATA_HOME")) / "sale-wait-bare";
  fs::create_directories(bare_folder);
  Floor floor(bench.server, **client, bench::issued_access_token(bench.server),
              bare_folder / "pos.db");

  Medians medians;
  const int measured = bench::iterations(kSales);
  for (int n = 0; n < kWarmupSales + measured; ++n) {
    if (n > 0 && !next_sale(view)) return fail("the page did not reach the next payment screen");
    const auto sale = one_sale(*shell_window, bench.log, draws);
    if (!sale) return fail("sale " + std::to_string(n + 1) + " did not finish as expected");
    const auto least = floor.run(*sale);
    if (!least) return fail("a request or a synced write of the floor failed");
    const auto shown = static_render(view, draws);
    if (!shown) return fail("the static done screen was not drawn");
    if (n >= kWarmupSales) medians.add(sale->parts, *least, *shown);
  }
  const double wait = bench::median(medians.wait);
  const double least = bench::median(medians.floor);
  const double shown = bench::median(medians.shown);
  (void)std::fprintf(stderr,
                     "sale_wait: medians %.1f ms from the release to the done screen drawn; "
                     "%.1f ms floor + %.1f ms for the same done screen put in at once to its draw "
                     "(%zu sales at a register that keeps %d)\n",
                     wait, least, shown, medians.wait.size(), kKeptSales);
  const auto ms = [](const std::vector<double>& values) { return bench::median(values); };
  char detail[480];
  (void)std::snprintf(
      detail, sizeof detail,
      "wait_ms=%.1f floor_ms=%.1f static_ms=%.1f(frame:%.1f) parts_ms=click>save:%.1f "
      "saves>checkout:%.1f checkout:%.1f receipt|outcome:%.1f render:%.1f >frame:%.1f "
      "frame>drawn:%.1f first_done_change_ms=%.1f",
      wait, least, shown, ms(medians.shown_to_frame), ms(medians.to_first_save),
      ms(medians.to_checkout), ms(medians.checkout), ms(medians.after_checkout), ms(medians.render),
      ms(medians.to_frame), ms(medians.drawn), ms(medians.first_done));
  return bench::report_ratio(kName, wait, least + shown, "1.5", detail);
}

// The shop the register sells in: one branch, one register with an open
// shift, one item; and the pairing in front of it.
base::Result<void> open_shop(const test_support::TestServer& server) {
  if (!server.add_route({{"path", "/api/v1/"}, {"prefix", true}, {"handler", "pos-shop"}})) {
    return base::unexpected(std::string("the test server refused the shop route"));
  }
  const json shop = {
      {"bootstrap",
       {{"tenant",
         {{"id", "t1"}, {"name", "Shop"}, {"currency", "SAR"}, {"timezone", "Asia/Riyadh"}}},
        {"locations", json::array({{{"id", "b1"}, {"name", "Main"}}})}}},
      {"devices", {{"b1", json::array({{{"id", "r1"}, {"name", "Till 1"}, {"isActive", true}}})}}},
      {"configuration",
       {{"profile", "RETAIL"},
        {"capabilities", json::object()},
        {"configurationRevision", "rev-1"}}},
      {"sessions",
       {{"r1",
         {{"id", "cs1"},
          {"status", "OPEN"},
          {"openingBalance", 0},
          {"totals", {{"expected", 0}}}}}}},
      {"catalogue",
       {{"products", json::array({{{"id", "p1"},
                                   {"name", "Tea"},
                                   {"nameAr", "شاي"},
                                   {"price", 11.5},
                                   {"barcode", "111"}}})},
        {"categories", json::array()}}}};
  if (!server.set_handler_state("pos-shop", shop)) {
    return base::unexpected(std::string("the test server refused the shop"));
  }
  return bench::accept_pairing(server);
}

int run_program(int argc, char** argv, const test_support::TestServer& server) {
  CallLog log;
  return bench::run_program(
      argc, argv,
      {.adjust = {},
       .note = [&](shell::CommandCall& call,
                   shell::Application& program) { log.note(call, program.main_thread()); },
       .measure =
           [&](shell::Application& started) {
             Bench bench{started, server, log};
             return measure(bench);
           }},
      kName);
}

}  // namespace

int main(int argc, char** argv) {
  (void)store::keep_record_buffers_in_heap();  // as the program does at start-up
  auto server = test_support::TestServer::start();
  if (!server) return fail(server.error());
  if (auto opened = open_shop(**server); !opened) return fail(opened.error());
  return run_program(argc, argv, **server);
}
