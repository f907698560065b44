/*
 * Checks the menu in two layers. The model tests flatten app_menu_model's result into rows and
 * compare them with one expected table, resolved once in English and once in Arabic; no
 * application is needed for that. The application tests run the real handler against a fake
 * application: SetUp wires menu events and commands to the production code, a test opens fake
 * windows, sets the focus and activates an id, then reads back what the windows, clipboard and
 * preference file recorded. Work posted to the main thread waits until a test calls run_posted,
 * directly or through drive_until.
 */
#include "src/lib/menu/menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "config/app/app_config.h"
#include "platform/autostart/autostart.h"
#include "shell/testing/fake_application.h"
#include "src/lib/dispatch/dispatch.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/states/service_states.h"
#include "src/pos/state.h"
#include "src/thermal/state.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using shell::MenuEntry;
using shell::PredefinedItem;
using shell::testing::FakeApplication;
using shell::testing::FakeWindow;
using texts::Ui;

// ---- The model ----

// One line of the menu as a person reads it: where, what kind, the id, the
// label, the accelerator, the tick.
struct Row {
  std::string submenu;
  // For a predefined entry this holds its own name, such as "quit" or "separator", so the rows
  // tell apart entries that have no id.
  std::string kind;
  std::string id;
  std::string label;
  std::string accelerator;
  bool checked = false;
  // Compares all fields, so a stray accelerator or tick fails a test just as a wrong label does.
  friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds this operator through the type's namespace and prints readable rows, instead of
// raw bytes, when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.submenu << " | " << row.kind << " | " << row.id << " | " << row.label << " | "
             << row.accelerator << (row.checked ? " | ticked" : "");
}

std::string predefined_name(PredefinedItem which) {
  // There is no default branch, so a compiler that warns about unhandled enumerators points here
  // when one is added. The return after the switch serves values outside the enumeration.
  switch (which) {
    case PredefinedItem::kSeparator: return "separator";
    case PredefinedItem::kAbout: return "about";
    case PredefinedItem::kUndo: return "undo";
    case PredefinedItem::kRedo: return "redo";
    case PredefinedItem::kCut: return "cut";
    case PredefinedItem::kCopy: return "copy";
    case PredefinedItem::kPaste: return "paste";
    case PredefinedItem::kSelectAll: return "select-all";
    case PredefinedItem::kMinimize: return "minimize";
    case PredefinedItem::kMaximize: return "maximize";
    case PredefinedItem::kCloseWindow: return "close-window";
    case PredefinedItem::kQuit: return "quit";
  }
  return "?";
}

// Each submenu gives a heading row and then a row per entry, in menu order; order matters because
// expect_rows compares by index. The EXPECTs inside make every caller check as well that submenus
// and entries are enabled.
std::vector<Row> rows(const shell::Menu& menu) {
  std::vector<Row> out;
  for (const MenuEntry& submenu : menu.submenus) {
    EXPECT_EQ(submenu.kind, MenuEntry::Kind::kSubmenu);
    EXPECT_TRUE(submenu.enabled) << submenu.label;
    out.push_back({submenu.label, "submenu", "", submenu.label, "", false});
    for (const MenuEntry& entry : submenu.children) {
      EXPECT_TRUE(entry.enabled) << entry.label;
      Row row{submenu.label, "", entry.id, entry.label, entry.accelerator, entry.checked};
      switch (entry.kind) {
        case MenuEntry::Kind::kItem: row.kind = "item"; break;
        case MenuEntry::Kind::kCheck: row.kind = "check"; break;
        case MenuEntry::Kind::kPredefined: row.kind = predefined_name(entry.predefined); break;
        // Marked but not descended into. The expected table has no such kind, so a nested submenu
        // shows up as a mismatch.
        case MenuEntry::Kind::kSubmenu: row.kind = "nested submenu"; break;
      }
      out.push_back(row);
    }
  }
  return out;
}

// Holds text ids where Row holds resolved strings, so one table serves both languages.
struct Line {
  Ui submenu;
  std::string kind;
  std::string id;
  std::optional<Ui> label;  // none: a separator
  std::string accelerator;
};

// The menu as it must read, by text entry.
const std::vector<Line>& expected_lines() {
  // A static local: callers get a reference that stays valid, and the table is built once.
  static const std::vector<Line> lines = {
      {Ui::kProductName, "submenu", "", Ui::kProductName, ""},
      {Ui::kProductName, "about", "", Ui::kAbout, ""},
      {Ui::kProductName, "separator", "", std::nullopt, ""},
      {Ui::kProductName, "item", "updates", Ui::kCheckForUpdates, ""},
      {Ui::kProductName, "check", "open-at-login", Ui::kOpenAtLogin, ""},
      {Ui::kProductName, "separator", "", std::nullopt, ""},
      {Ui::kProductName, "quit", "", Ui::kQuit, ""},
      {Ui::kEdit, "submenu", "", Ui::kEdit, ""},
      {Ui::kEdit, "undo", "", Ui::kUndo, ""},
      {Ui::kEdit, "redo", "", Ui::kRedo, ""},
      {Ui::kEdit, "separator", "", std::nullopt, ""},
      {Ui::kEdit, "cut", "", Ui::kCut, ""},
      {Ui::kEdit, "copy", "", Ui::kCopy, ""},
      {Ui::kEdit, "paste", "", Ui::kPaste, ""},
      {Ui::kEdit, "select-all", "", Ui::kSelectAll, ""},
      {Ui::kView, "submenu", "", Ui::kView, ""},
      {Ui::kView, "item", "reload", Ui::kReload, "CmdOrCtrl+R"},
      {Ui::kView, "separator", "", std::nullopt, ""},
      {Ui::kView, "item", "zoom-in", Ui::kZoomIn, "CmdOrCtrl+="},
      {Ui::kView, "item", "zoom-out", Ui::kZoomOut, "CmdOrCtrl+-"},
      {Ui::kView, "item", "zoom-reset", Ui::kActualSize, "CmdOrCtrl+0"},
      {Ui::kView, "separator", "", std::nullopt, ""},
      {Ui::kView, "item", "full-screen", Ui::kFullScreen, "F11"},
      {Ui::kGo, "submenu", "", Ui::kGo, ""},
      {Ui::kGo, "item", "back", Ui::kBack, "Alt+Left"},
      {Ui::kGo, "item", "forward", Ui::kForward, "Alt+Right"},
      {Ui::kGo, "item", "home", Ui::kDashboardHome, "CmdOrCtrl+Shift+H"},
      {Ui::kGo, "separator", "", std::nullopt, ""},
      {Ui::kGo, "item", "copy-link", Ui::kCopyPageLink, ""},
      {Ui::kGo, "item", "browser", Ui::kOpenInBrowser, ""},
      {Ui::kWorkspace, "submenu", "", Ui::kWorkspace, ""},
      {Ui::kWorkspace, "item", "pos", Ui::kPointOfSale, ""},
      {Ui::kWorkspace, "separator", "", std::nullopt, ""},
      {Ui::kWorkspace, "item", "print", Ui::kPrint, "CmdOrCtrl+P"},
      {Ui::kWorkspace, "item", "downloads", Ui::kShowDownloads, ""},
      {Ui::kWorkspace, "item", "thermal-settings", Ui::kThermalPrinterApprovals, ""},
      {Ui::kWorkspace, "separator", "", std::nullopt, ""},
      {Ui::kWorkspace, "item", "connection-settings", Ui::kConnectionSettings, ""},
      {Ui::kWindow, "submenu", "", Ui::kWindow, ""},
      {Ui::kWindow, "minimize", "", Ui::kMinimize, ""},
      {Ui::kWindow, "maximize", "", Ui::kZoom, ""},
      {Ui::kWindow, "separator", "", std::nullopt, ""},
      {Ui::kWindow, "close-window", "", Ui::kCloseWindow, ""},
  };
  return lines;
}

std::vector<Row> expected_rows(const texts::UiText& text) {
  std::vector<Row> out;
  for (const Line& line : expected_lines()) {
    // The expected tick is false in each row and updates carries its plain label, the state
    // without offer and start at login; a test with other inputs adjusts those two rows itself.
    out.push_back({std::string(text[line.submenu]), line.kind, line.id,
                   line.label ? std::string(text[*line.label]) : "", line.accelerator, false});
  }
  return out;
}

void expect_rows(const std::vector<Row>& actual, const std::vector<Row>& expected) {
  // The size must match before the loop indexes `actual`. ASSERT leaves this helper only, not the
  // calling test.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i;
}

// The pointer leads into `all`, so the vector has to stay alive while it is used; callers keep it
// in a named variable. Submenu headings have an empty id, so searching for "" would give the first
// heading.
const Row* find_row(const std::vector<Row>& all, std::string_view id) {
  for (const Row& row : all) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

TEST(MenuModel, EveryLineInBothLanguages) {
  // The tables are taken by address, not copied, because app_menu_model recognises Arabic by the
  // object's identity.
  for (const texts::UiText* text : {&texts::english_text(), &texts::arabic_text()}) {
    SCOPED_TRACE(std::string((*text)[Ui::kEdit]));
    const shell::Menu menu = app_menu_model(*text, std::nullopt, false);
    expect_rows(rows(menu), expected_rows(*text));
    EXPECT_TRUE(shell::validate_menu(menu));
    // The about dialog names the product and this build's version, in both languages.
    const MenuEntry& about = menu.submenus.at(0).children.at(0);
    EXPECT_EQ(about.about.name, "Tavrenhold");
    EXPECT_EQ(about.about.version, config::kVersionText);
  }
}

TEST(MenuModel, EnglishLabelsReadAsWritten) {
  const auto all = rows(app_menu_model(texts::english_text(), std::nullopt, false));
  // expected_rows resolves labels from the same table as the code under test, so only literal
  // strings can show a wrong text entry.
  const std::vector<std::pair<std::string_view, std::string_view>> by_id = {
      {"updates", "Check for Updates…"}, {"open-at-login", "Open at Login"},
      {"zoom-reset", "Actual Size"},     {"home", "Dashboard Home"},
      {"print", "Print…"},               {"thermal-settings", "Thermal Printer Approvals…"},
      {"connection-settings", "Connection Settings…"}, {"pos", "Point of Sale"}};
  for (const auto& [id, label] : by_id) {
    const Row* row = find_row(all, id);
    ASSERT_NE(row, nullptr) << id;
    EXPECT_EQ(row->label, label) << id;
  }
  // The maximise item is the one labelled "Zoom"; the application submenu is the product.
  EXPECT_EQ(all.front().label, "Tavrenhold");
  // The table ends with maximize, separator, close-window. With its 43 lines this reads index 40,
  // which is the maximise row.
  EXPECT_EQ(all.at(expected_lines().size() - 3).label, "Zoom");
}

TEST(MenuModel, TheUpdatesLabelNamesAnOfferAndTheTickFollowsStartAtLogin) {
  struct Case {
    const texts::UiText* text;
    std::optional<std::string> offer;
    bool open_at_login;
    std::string updates_label;
  };
  const Case cases[] = {
      {&texts::english_text(), std::nullopt, false, "Check for Updates…"},
      {&texts::english_text(), "1.4.0", true, "Update Available… (1.4.0)"},
      {&texts::english_text(), "2.0.0-beta.1", false, "Update Available… (2.0.0-beta.1)"},
      {&texts::arabic_text(), std::nullopt, true, "البحث عن تحديثات…"},
      {&texts::arabic_text(), "1.4.0", false, "فيه تحديث جديد… (1.4.0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.updates_label + (c.open_at_login ? " ticked" : " unticked"));
    const auto all = rows(app_menu_model(*c.text, c.offer, c.open_at_login));
    ASSERT_NE(find_row(all, "updates"), nullptr);
    EXPECT_EQ(find_row(all, "updates")->label, c.updates_label);
    ASSERT_NE(find_row(all, "open-at-login"), nullptr);
    EXPECT_EQ(find_row(all, "open-at-login")->checked, c.open_at_login);
    // Nothing else moves.
    auto expected = expected_rows(*c.text);
    for (Row& row : expected) {
      if (row.id == "updates") row.label = c.updates_label;
      if (row.id == "open-at-login") row.checked = c.open_at_login;
    }
    expect_rows(all, expected);
  }
}

TEST(Zoom, StepsAndToastTexts) {
  struct Case {
    std::string_view id;
    double from;
    double to;
  };
  // The ends are included: 2.0 stays at 2.0 and 0.5 at 0.5. The value 0.6700001 misses the step
  // 0.67 by a hair, counts as 1.0 and so goes to 1.1 and not to 0.75.
  const Case cases[] = {
      {"zoom-in", 1.0, 1.1},   {"zoom-in", 1.1, 1.25},  {"zoom-in", 1.25, 1.5}, {"zoom-in", 1.75, 2.0},
      {"zoom-in", 2.0, 2.0},   {"zoom-in", 0.5, 0.67},  {"zoom-out", 1.0, 0.9}, {"zoom-out", 0.9, 0.8},
      {"zoom-out", 0.8, 0.75}, {"zoom-out", 0.67, 0.5}, {"zoom-out", 0.5, 0.5}, {"zoom-reset", 2.0, 1.0},
      {"zoom-reset", 0.5, 1.0},
      // Not a step: counts as 1.0.
      {"zoom-in", 1.3, 1.1},   {"zoom-out", 1.3, 0.9},  {"zoom-reset", 1.3, 1.0}, {"zoom-in", 0.6700001, 1.1},
  };
  // Exact comparison of doubles works here because next_zoom returns table entries, or a literal
  // 1.0, without arithmetic.
  for (const Case& c : cases) EXPECT_EQ(next_zoom(c.id, c.from), c.to) << c.id << " from " << c.from;

  // 0.675 is not a step; it is here for the rounding, where 67.5 becomes 68.
  const std::pair<double, std::string_view> toasts[] = {
      {0.5, "50%"}, {0.67, "67%"}, {0.75, "75%"}, {0.8, "80%"}, {0.9, "90%"}, {1.0, "100%"},
      {1.1, "110%"}, {1.25, "125%"}, {1.5, "150%"}, {1.75, "175%"}, {2.0, "200%"}, {0.675, "68%"}};
  for (const auto& [zoom, text] : toasts) EXPECT_EQ(zoom_toast_text(zoom), text) << zoom;
}

// ---- The application around the menu ----

std::string read_file(const fs::path& path) {
  // A missing file reads as an empty string, so a later search in it fails in the test instead of
  // throwing.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Grants every permission query, so no refusal seen in these tests comes from the permission
// layer.
class LetEverythingThrough final : public shell::PermissionAuthority {
 public:
  [[nodiscard]] bool allows(const shell::PermissionQuery&) const override { return true; }
};

constexpr const char* kBusiness = "https://shop.example.test/dashboard";

// Gives each test its own directory, fake application and runtime, with nothing managed yet: a
// test adds preferences, a business or windows only if it needs them, and the absence of a state
// is itself a case. Some tests call TearDown and SetUp in a loop to get this fresh start per table
// row.
class MenuAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    fs::create_directories(home);
    std::string pattern = (fs::path(home) / "menu-test.XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the buffer must be writable and `pattern`
    // holds the real directory only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    (void)platform::autostart::disable(std::string(config::kIdentifier));

    shell::ApplicationOptions options;
    options.authority = std::make_shared<LetEverythingThrough>();
    app_ = std::make_unique<FakeApplication>(options);
    // The runtime shares the fake's main thread, so what tasks post there waits for run_posted and
    // does not run by itself.
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_->main_thread().get()});
    // Commands go through the real dispatcher, so argument decoding is tested together with
    // set_language. The runtime is looked up at call time.
    app_->set_command_handler([this](shell::CommandCall& call) {
      CommandContext context{*app_, *runtime_};
      return dispatch_command(context, call);
    });
    // Only the event's id is passed on; which window the action reaches depends on focus, not on
    // the window that sent the event.
    app_->set_menu_event_hook([this](shell::Application& app, const shell::MenuEvent& event) {
      handle_menu_event(app, *runtime_, event.id);
    });
    ASSERT_TRUE(app_->run(0, nullptr));
  }

  void TearDown() override {
    // The runtime goes first: it was given a pointer to the application's main thread, and its
    // tasks hold references to the application.
    runtime_.reset();
    app_.reset();
    (void)platform::autostart::disable(std::string(config::kIdentifier));
    fs::remove_all(dir_);
  }

  [[nodiscard]] fs::path prefs_file() const { return dir_ / "config" / "preferences.json"; }

  prefs::Store& manage_prefs(prefs::Prefs initial = {}) {
    // `initial` fills the store in memory without writing a file, so a test can take the existence
    // of preferences.json as proof of a save. The path is captured by value because the store may
    // ask for it after this returns.
    const fs::path file = prefs_file();
    return app_->manage(std::make_unique<prefs::Store>([file] { return std::optional(file); }, initial));
  }

  // With none, the state is managed but nothing is connected, which is a different case from no
  // thermal state at all.
  void manage_business(std::optional<std::string> address) {
    auto store = thermal::open_printer_store(dir_);
    ASSERT_TRUE(store);
    auto& state = app_->manage(std::make_unique<thermal::State>(std::move(*store)));
    if (address) {
      auto parsed = base::url::parse(*address);
      ASSERT_TRUE(parsed);
      ASSERT_TRUE(state.set_connected_origin(*parsed));
    }
  }

  FakeWindow& window(const std::string& label, const std::string& url = "") {
    shell::WindowOptions options;
    options.label = label;
    // The launcher starts hidden, so a later is_visible() shows that the code brought it up.
    options.visible = label != "connection";
    auto made = app_->create_window(options);
    EXPECT_TRUE(made);
    FakeWindow& fake = *app_->fake_window(label);
    // Without an address nothing is loaded, which is how a window looks before its first page.
    if (!url.empty()) {
      EXPECT_TRUE(fake.navigate(url)) << url;
    }
    return fake;
  }

  // Moves the keyboard focus to `label`, or away from every window.
  void focus_only(const std::string& label) {
    // Setting the flag on each window in turn leaves at most one focused; a label that matches
    // none, such as "", leaves no focus anywhere.
    for (const std::string& each : app_->window_labels()) app_->fake_window(each)->set_focused(each == label);
  }

  void activate(const std::string& id) {
    ASSERT_TRUE(app_->menu().has_value()) << "no menu installed";
    // The source window is a fixed name and needs no open window behind it: the hook from SetUp
    // ignores it.
    ASSERT_TRUE(app_->activate_menu_item(id, "workspace")) << id;
  }

  void install_menu() {
    // The rebuild is called directly, not posted, so the menu is there at once and no work is left
    // waiting.
    rebuild_menu(*app_);
    ASSERT_TRUE(app_->menu().has_value());
  }

  // Runs main-thread work (and what runtime tasks post there) until `done`.
  bool drive_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      // Posted work runs before the test of `done`, since the condition often depends on what that
      // work changes.
      app_->run_posted();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  std::shared_ptr<shell::testing::CallOutcome> call(const std::string& label, const std::string& args) {
    // The outcome is shared with the fake, which settles it when the command answers; that may
    // need main-thread work, hence the loop.
    auto outcome = app_->call(label, "tavrenhold-app://localhost/index.html", "set_language", args);
    EXPECT_TRUE(drive_until([&] { return outcome->settled; }));
    return outcome;
  }

  fs::path dir_;
  // Declared before runtime_, so plain member destruction, which runs in reverse order, also ends
  // the runtime first.
  std::unique_ptr<FakeApplication> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
};

// The toasts shown in `window`, as "text|duration", in order.
std::vector<std::string> toasts(const FakeWindow& window) {
  std::vector<std::string> shown;
  for (const std::string& script : window.scripts()) {
    // A toast is the toast function called with its text and duration.
    const std::size_t call = script.rfind("\n)(");
    if (call == std::string::npos || !script.ends_with(");")) continue;
    // The marker is three characters and the closing ");" two. With the marker at 10 in a script
    // of 30, the arguments are the 15 characters from 13 to 27.
    const std::string arguments = script.substr(call + 3, script.size() - call - 5);
    // Brackets turn the two arguments into a JSON array, so quotes and commas inside the text are
    // handled by the parser.
    auto parsed = base::json::parse_strict("[" + arguments + "]");
    if (!parsed || parsed->size() != 2 || !(*parsed)[0].is_string()) continue;
    shown.push_back((*parsed)[0].get<std::string>() + "|" + (*parsed)[1].dump());
  }
  return shown;
}

std::string label_of(const shell::Menu& menu, std::string_view id) {
  const auto all = rows(menu);
  const Row* row = find_row(all, id);
  // A missing item gives a readable marker, so a comparison fails with the id in the message
  // rather than on a null pointer.
  return row ? row->label : "<missing " + std::string(id) + ">";
}

bool ticked(const shell::Menu& menu, std::string_view id) {
  const auto all = rows(menu);
  const Row* row = find_row(all, id);
  return row && row->checked;
}

TEST_F(MenuAppTest, BuildReadsTheLanguageTheOfferAndStartAtLogin) {
  manage_prefs();
  auto& offers = app_->manage(std::make_unique<updates::State>());
  auto built = build_app_menu(*app_);
  ASSERT_TRUE(built) << built.error();
  expect_rows(rows(*built), expected_rows(texts::english_text()));

  // All three inputs change between two builds; nothing is remembered from the first, because
  // build_app_menu gathers them each time and installs nothing.
  app_->state<prefs::Store>()->save_language("ar");
  offers.offer = updates::ReleaseOffer{"1.4.0", "https://shop.example.test/setup.exe"};
  ASSERT_TRUE(platform::autostart::enable(login_entry()));
  built = build_app_menu(*app_);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(label_of(*built, "updates"), "فيه تحديث جديد… (1.4.0)");
  EXPECT_TRUE(ticked(*built, "open-at-login"));
  EXPECT_EQ(label_of(*built, "zoom-in"), "تكبير");

  // The offer gone, the next build says so again.
  offers.offer.reset();
  built = build_app_menu(*app_);
  ASSERT_TRUE(built);
  EXPECT_EQ(label_of(*built, "updates"), "البحث عن تحديثات…");
}

TEST_F(MenuAppTest, WithoutStatesTheMenuIsEnglishWithNoOfferAndNoTick) {
  // No store and no offer state: each input falls back on its own. SetUp has already removed the
  // login entry, so the tick is off too.
  auto built = build_app_menu(*app_);
  ASSERT_TRUE(built) << built.error();
  expect_rows(rows(*built), expected_rows(texts::english_text()));
}

TEST_F(MenuAppTest, ARequestedRebuildRunsOnTheMainThreadLater) {
  manage_prefs();
  // join makes sure the request has been posted before the next line, so an absent menu there
  // shows that posting alone runs nothing.
  std::thread([this] { request_menu_rebuild(*app_); }).join();
  EXPECT_FALSE(app_->menu().has_value());
  app_->run_posted();
  ASSERT_TRUE(app_->menu().has_value());
  EXPECT_EQ(label_of(*app_->menu(), "reload"), "Reload");
}

TEST_F(MenuAppTest, SetLanguageAcceptsOnlyEnAndArFromTheLauncher) {
  manage_prefs();
  window("connection");
  window("pos");
  install_menu();
  struct Case {
    std::string label;
    std::string args;
    std::optional<std::string> error;  // none: null
  };
  // Near misses: other case, region suffix, a cut-off code, a trailing space. "xx" from the POS
  // window breaks both rules and answers "wrong-window", which fixes the order of the two checks.
  const Case refused[] = {
      {"connection", R"({"language":"EN"})", "wrong-language"},
      {"connection", R"({"language":"en-US"})", "wrong-language"},
      {"connection", R"({"language":"e"})", "wrong-language"},
      {"connection", R"({"language":""})", "wrong-language"},
      {"connection", R"({"language":"ar "})", "wrong-language"},
      {"connection", R"({"language":"AR"})", "wrong-language"},
      {"pos", R"({"language":"ar"})", "wrong-window"},
      {"pos", R"({"language":"xx"})", "wrong-window"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.label + " " + c.args);
    const auto outcome = call(c.label, c.args);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->error, *c.error);
    EXPECT_EQ(app_->run_posted(), 0u) << "a refused call must not rebuild the menu";
    // No file and an unchanged snapshot together show that neither disk nor memory was touched.
    EXPECT_FALSE(fs::exists(prefs_file()));
    EXPECT_EQ(app_->state<prefs::Store>()->snapshot().language, "en");
  }
  // Without the argument the shell's own decoding answer comes first.
  const auto missing = call("pos", "{}");
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->error, "wrong-window");
  EXPECT_NE(missing->error.find("language"), std::string::npos) << missing->error;
}

TEST_F(MenuAppTest, SetLanguageSavesOnceAndRebuildsTheMenuInTheNewLanguage) {
  manage_prefs();
  window("connection");
  install_menu();
  EXPECT_EQ(label_of(*app_->menu(), "home"), "Dashboard Home");

  // The language already held: nothing written, nothing rebuilt.
  auto same = call("connection", R"({"language":"en"})");
  ASSERT_TRUE(same->ok) << same->error;
  EXPECT_TRUE(same->value.is_null());
  EXPECT_FALSE(fs::exists(prefs_file()));
  EXPECT_EQ(app_->run_posted(), 0u);

  auto arabic = call("connection", R"({"language":"ar"})");
  ASSERT_TRUE(arabic->ok) << arabic->error;
  EXPECT_TRUE(arabic->value.is_null());
  // The menu follows only with the posted rebuild, but the file is already written when the
  // command answers.
  EXPECT_NE(read_file(prefs_file()).find(R"("language": "ar")"), std::string::npos) << read_file(prefs_file());
  app_->run_posted();
  EXPECT_EQ(label_of(*app_->menu(), "home"), "الرئيسية");
  expect_rows(rows(*app_->menu()), expected_rows(texts::arabic_text()));
  // Direction is part of the model, not of the labels, so the row comparison above does not cover
  // it.
  EXPECT_EQ(app_->menu()->direction, shell::TextDirection::kRightToLeft);

  // "ar" again: the file is not touched (it is gone and stays gone), no rebuild.
  fs::remove(prefs_file());
  auto again = call("connection", R"({"language":"ar"})");
  ASSERT_TRUE(again->ok) << again->error;
  EXPECT_FALSE(fs::exists(prefs_file()));
  EXPECT_EQ(app_->run_posted(), 0u);

  auto back = call("connection", R"({"language":"en"})");
  ASSERT_TRUE(back->ok) << back->error;
  app_->run_posted();
  EXPECT_EQ(label_of(*app_->menu(), "home"), "Dashboard Home");
  EXPECT_EQ(app_->menu()->direction, shell::TextDirection::kLeftToRight);
}

struct WindowsFixture {
  // Three dashboard windows and three that are not; zoom must reach the dashboard ones only.
  std::vector<std::string> labels = {"connection", "workspace", "document-1", "document-2", "pos",
                                     "printer-settings"};
};

TEST_F(MenuAppTest, ZoomChangesEveryDashboardWindowAndIsSaved) {
  manage_prefs();
  for (const std::string& label : WindowsFixture{}.labels) window(label, "https://shop.example.test/dashboard");
  install_menu();
  focus_only("workspace");

  struct Step {
    std::string id;
    double zoom;
  };
  // The walk visits each step from 0.5 to 2.0 and presses on once more at both ends, where the
  // zoom must stay.
  const std::vector<Step> steps = {
      {"zoom-in", 1.1},   {"zoom-in", 1.25},  {"zoom-in", 1.5},   {"zoom-reset", 1.0}, {"zoom-out", 0.9},
      {"zoom-out", 0.8},  {"zoom-out", 0.75}, {"zoom-out", 0.67}, {"zoom-out", 0.5},   {"zoom-out", 0.5},
      {"zoom-reset", 1.0}, {"zoom-in", 1.1},  {"zoom-in", 1.25},  {"zoom-in", 1.5},    {"zoom-in", 1.75},
      {"zoom-in", 2.0},   {"zoom-in", 2.0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.id + " to " + std::to_string(step.zoom));
    activate(step.id);
    EXPECT_EQ(app_->state<prefs::Store>()->snapshot().zoom, step.zoom);
    for (const char* label : {"workspace", "document-1", "document-2"}) {
      EXPECT_EQ(app_->fake_window(label)->zoom(), step.zoom) << label;
    }
    for (const char* label : {"connection", "pos", "printer-settings"}) {
      EXPECT_EQ(app_->fake_window(label)->zoom(), 1.0) << label;
    }
    // The toast goes to the target alone.
    ASSERT_FALSE(toasts(*app_->fake_window("workspace")).empty());
    EXPECT_EQ(toasts(*app_->fake_window("workspace")).back(), zoom_toast_text(step.zoom) + "|1200");
  }
  EXPECT_EQ(toasts(*app_->fake_window("workspace")).size(), steps.size());
  for (const char* label : {"document-1", "document-2", "connection", "pos", "printer-settings"}) {
    EXPECT_TRUE(toasts(*app_->fake_window(label)).empty()) << label;
  }
  EXPECT_NE(read_file(prefs_file()).find(R"("zoom": 2.0,)"), std::string::npos) << read_file(prefs_file());
}

TEST_F(MenuAppTest, ZoomToastsNameThePercentInTheFocusedDocumentOrNowhere) {
  manage_prefs();
  for (const char* label : {"connection", "workspace", "document-1"}) window(label, "https://shop.example.test/dashboard");
  install_menu();

  focus_only("document-1");
  activate("zoom-out");
  activate("zoom-out");
  activate("zoom-out");
  activate("zoom-out");  // 0.67
  EXPECT_EQ(toasts(*app_->fake_window("document-1")),
            (std::vector<std::string>{"90%|1200", "80%|1200", "75%|1200", "67%|1200"}));
  EXPECT_TRUE(toasts(*app_->fake_window("workspace")).empty());

  // The launcher has the focus: every dashboard window is zoomed and the
  // preference saved, but there is no toast anywhere.
  focus_only("connection");
  // The reset first takes the stored 0.67 back to 1.0, so two steps in lead to 1.25.
  activate("zoom-reset");
  activate("zoom-in");
  activate("zoom-in");  // 1.25
  EXPECT_EQ(app_->fake_window("workspace")->zoom(), 1.25);
  EXPECT_EQ(app_->fake_window("document-1")->zoom(), 1.25);
  EXPECT_NE(read_file(prefs_file()).find(R"("zoom": 1.25,)"), std::string::npos) << read_file(prefs_file());
  EXPECT_EQ(toasts(*app_->fake_window("document-1")).size(), 4u);
  EXPECT_TRUE(toasts(*app_->fake_window("workspace")).empty());
  EXPECT_TRUE(toasts(*app_->fake_window("connection")).empty());

  // No window has the focus: the workspace is the target.
  focus_only("");
  // From the stored 1.25 one step in gives 1.5, hence 150%.
  activate("zoom-in");
  EXPECT_EQ(toasts(*app_->fake_window("workspace")), std::vector<std::string>{"150%|1200"});
}

TEST_F(MenuAppTest, ZoomFromAValueThatIsNoStepCountsFromOne) {
  for (const auto& [id, expected] : {std::pair{"zoom-in", 1.1}, {"zoom-out", 0.9}, {"zoom-reset", 1.0}}) {
    SCOPED_TRACE(id);
    // A fresh application per id, since the first activation would replace the stored 1.3 with a
    // proper step. The pair fits between GoogleTest's own SetUp before and TearDown after the test
    // body.
    TearDown();
    SetUp();
    prefs::Prefs odd;
    odd.zoom = 1.3;
    manage_prefs(odd);
    window("workspace", "https://shop.example.test/dashboard");
    install_menu();
    activate(id);
    EXPECT_EQ(app_->state<prefs::Store>()->snapshot().zoom, expected);
    EXPECT_EQ(app_->fake_window("workspace")->zoom(), expected);
  }
}

TEST_F(MenuAppTest, ZoomWithAPoisonedStoreAppliesOneWithoutSaving) {
  prefs::Prefs zoomed;
  zoomed.zoom = 1.5;
  prefs::Store& store = manage_prefs(zoomed);
  try {
    // An exception out of the callback poisons the store. After that the step from 1.5 to 1.75
    // does not happen: 1.0 is applied to the window and no file appears.
    store.update([](prefs::Prefs&) { throw std::runtime_error("a holder fails"); });
  } catch (const std::runtime_error&) {
  }
  window("workspace", "https://shop.example.test/dashboard");
  install_menu();
  activate("zoom-in");
  EXPECT_EQ(app_->fake_window("workspace")->zoom(), 1.0);
  EXPECT_FALSE(fs::exists(prefs_file()));
}

TEST_F(MenuAppTest, TheTargetIsTheFocusedDashboardWindowOrTheWorkspace) {
  struct Case {
    std::vector<std::string> open;
    std::string focused;  // empty: no window has the focus
    std::string target;   // empty: none
  };
  // Each kind of answer is here: no focus with and without a workspace, a focused dashboard
  // window, and a focused window of another kind. "documents" and "Workspace" come close to
  // dashboard labels but do not match.
  const Case cases[] = {
      {{"connection", "workspace", "document-1"}, "", "workspace"},
      {{"connection", "document-1"}, "", ""},
      {{"connection", "workspace", "document-1"}, "workspace", "workspace"},
      {{"connection", "workspace", "document-12"}, "document-12", "document-12"},
      {{"connection", "workspace"}, "connection", ""},
      {{"workspace", "pos"}, "pos", ""},
      {{"workspace", "printer-settings"}, "printer-settings", ""},
      {{"workspace", "documents"}, "documents", ""},
      {{"Workspace", "workspace"}, "Workspace", ""},
  };
  for (const Case& c : cases) {
    std::string all;
    for (const auto& label : c.open) all += label + " ";
    SCOPED_TRACE("open: " + all + "focused: " + c.focused);
    TearDown();
    SetUp();
    for (const auto& label : c.open) window(label, "https://shop.example.test/dashboard");
    focus_only(c.focused);
    shell::Window* target = menu_target_window(*app_);
    EXPECT_EQ(target ? target->label() : "", c.target);
    shell::Window* focused = focused_webview_window(*app_);
    EXPECT_EQ(focused ? focused->label() : "", c.focused);

    // The page actions reach the target and no other window.
    install_menu();
    activate("back");
    activate("forward");
    activate("print");
    activate("reload");
    for (const auto& label : c.open) {
      FakeWindow* fake = app_->fake_window(label);
      const bool is_target = label == c.target;
      const std::vector<std::string> scripts =
          is_target ? std::vector<std::string>{"history.back()", "history.forward()"} : std::vector<std::string>{};
      // An exact list, so both the order of the scripts and the silence of the other windows are
      // checked.
      EXPECT_EQ(fake->scripts(), scripts) << label;
      EXPECT_EQ(fake->prints(), is_target ? 1 : 0) << label;
      EXPECT_EQ(fake->reloads(), is_target ? 1 : 0) << label;  // nothing connected: at once
    }
  }
}

TEST_F(MenuAppTest, ReloadWithAConnectedBusinessChecksTheSiteFirst) {
  // A business on loopback where nothing listens: the check fails at once.
  manage_prefs();
  manage_business("https://127.0.0.1:1/dashboard");
  FakeWindow& workspace = window("workspace", "https://127.0.0.1:1/dashboard/sales");
  install_menu();
  activate("reload");
  // The check runs as a task, so right after the activation the page must still be untouched.
  EXPECT_EQ(workspace.reloads(), 0) << "reloaded before the site was checked";
  const std::string offline =
      std::string(texts::english_text()[Ui::kOfflineToast]) + "|8000";
  EXPECT_TRUE(drive_until([&] { return !toasts(workspace).empty(); }));
  EXPECT_EQ(toasts(workspace), std::vector<std::string>{offline});
  EXPECT_EQ(workspace.reloads(), 0);
}

TEST_F(MenuAppTest, CopyLinkCopiesOnlyWebAddressesWhole) {
  struct Case {
    std::string url;
    std::optional<std::string> copied;
  };
  // The blob address holds an https address inside but its own scheme is blob, so it is not
  // copied. Query and fragment must survive whole.
  const Case cases[] = {
      {"https://shop.example.test/dashboard/orders?id=7&q=a%20b#top",
       "https://shop.example.test/dashboard/orders?id=7&q=a%20b#top"},
      {"http://shop.example.test:8080/x?y#z", "http://shop.example.test:8080/x?y#z"},
      {"about:blank", std::nullopt},
      {"data:text/plain,hello", std::nullopt},
      {"blob:https://shop.example.test/1f0e", std::nullopt},
      {"", std::nullopt},  // nothing loaded yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TearDown();
    SetUp();
    manage_prefs();
    window("document-1", c.url);
    focus_only("document-1");
    install_menu();
    activate("copy-link");
    EXPECT_EQ(app_->clipboard_text(), c.copied);
    EXPECT_EQ(toasts(*app_->fake_window("document-1")),
              c.copied ? std::vector<std::string>{"Page link copied|1800"} : std::vector<std::string>{});
  }
}

TEST_F(MenuAppTest, TheCopiedLinkToastSpeaksTheLanguageOfThePreferences) {
  prefs::Prefs arabic;
  // The toast's language comes from this preference, not from the /ar/ in the page's address.
  arabic.language = "ar";
  manage_prefs(arabic);
  FakeWindow& workspace = window("workspace", "https://shop.example.test/ar/dashboard");
  install_menu();
  activate("copy-link");
  EXPECT_EQ(app_->clipboard_text(), "https://shop.example.test/ar/dashboard");
  EXPECT_EQ(toasts(workspace), std::vector<std::string>{"تم نسخ رابط الصفحة|1800"});
}

TEST_F(MenuAppTest, ACopyThatTheClipboardRefusesChangesNothing) {
  window("workspace", "https://shop.example.test/dashboard");
  app_->fail_clipboard(true);
  install_menu();
  activate("copy-link");
  EXPECT_EQ(app_->clipboard_text(), std::nullopt);
  EXPECT_TRUE(toasts(*app_->fake_window("workspace")).empty());
}

TEST_F(MenuAppTest, FullScreenTogglesThePosWindowOrTheTarget) {
  FakeWindow& workspace = window("workspace", "https://shop.example.test/dashboard");
  FakeWindow& pos = window("pos");
  FakeWindow& launcher = window("connection");
  install_menu();

  // The focused POS window wins over the open workspace, although it is never a target for the
  // page actions.
  focus_only("pos");
  activate("full-screen");
  EXPECT_TRUE(pos.is_full_screen());
  EXPECT_FALSE(workspace.is_full_screen());

  focus_only("");
  activate("full-screen");
  EXPECT_TRUE(workspace.is_full_screen());
  activate("full-screen");
  EXPECT_FALSE(workspace.is_full_screen());

  // The launcher is neither the POS window nor a dashboard window, so nothing toggles, and the POS
  // window keeps the full screen it got above.
  focus_only("connection");
  activate("full-screen");
  EXPECT_FALSE(launcher.is_full_screen());
  EXPECT_FALSE(workspace.is_full_screen());
  EXPECT_TRUE(pos.is_full_screen());
}

TEST_F(MenuAppTest, OpenAtLoginTogglesAndTheTickFollows) {
  install_menu();
  ASSERT_FALSE(ticked(*app_->menu(), "open-at-login"));
  activate("open-at-login");
  EXPECT_TRUE(*platform::autostart::is_enabled(std::string(config::kIdentifier)));
  // The registration changes at once, the tick only with the rebuild posted by the toggle.
  app_->run_posted();
  EXPECT_TRUE(ticked(*app_->menu(), "open-at-login"));
  // The entry starts this program.
  const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" /
                         (std::string(config::kIdentifier) + ".desktop");
  EXPECT_NE(read_file(entry).find("Exec="), std::string::npos) << read_file(entry);

  activate("open-at-login");
  EXPECT_FALSE(*platform::autostart::is_enabled(std::string(config::kIdentifier)));
  app_->run_posted();
  EXPECT_FALSE(ticked(*app_->menu(), "open-at-login"));
}

TEST_F(MenuAppTest, HomeGoesToTheDashboardOfThePagesLocale) {
  struct Case {
    std::string current;
    std::string home;
  };
  // The locale is taken only from a page of the business's own origin. "/english/" starts like a
  // locale but is not one, and about:blank does not share the origin, so both lead to the plain
  // dashboard.
  const Case cases[] = {
      {"https://shop.example.test/ar/dashboard/sales", "https://shop.example.test/ar/dashboard"},
      {"https://shop.example.test/en/dashboard/sales?x=1#y", "https://shop.example.test/en/dashboard"},
      {"https://shop.example.test/dashboard/sales", "https://shop.example.test/dashboard"},
      {"https://shop.example.test/english/dashboard", "https://shop.example.test/dashboard"},
      {"https://accounts.google.com/ar/signin", "https://shop.example.test/dashboard"},
      {"https://other.example.test/ar/dashboard", "https://shop.example.test/dashboard"},
      {"about:blank", "https://shop.example.test/dashboard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    TearDown();
    SetUp();
    manage_business(kBusiness);
    FakeWindow& workspace = window("workspace", c.current);
    window("document-1", "https://shop.example.test/en/dashboard");
    focus_only("document-1");  // home acts on the workspace whichever window has the focus
    install_menu();
    activate("home");
    ASSERT_FALSE(workspace.navigations().empty());
    EXPECT_EQ(workspace.navigations().back(), c.home);
    EXPECT_TRUE(workspace.is_focused());
  }
}

TEST_F(MenuAppTest, HomeWithoutAWorkspaceOrABusinessShowsTheLauncher) {
  // Either half of the condition is enough on its own, so each run leaves out just one of the two.
  for (const bool with_workspace : {false, true}) {
    SCOPED_TRACE(with_workspace ? "workspace, nothing connected" : "business, no workspace");
    TearDown();
    SetUp();
    if (with_workspace) {
      manage_business(std::nullopt);
      window("workspace", "https://shop.example.test/dashboard");
    } else {
      manage_business(kBusiness);
    }
    FakeWindow& launcher = window("connection");
    install_menu();
    activate("home");
    EXPECT_TRUE(launcher.is_visible());
    EXPECT_TRUE(launcher.is_focused());
    ASSERT_EQ(launcher.scripts().size(), 1u);
    EXPECT_NE(launcher.scripts()[0].find("connection-shown"), std::string::npos);
  }
}

TEST_F(MenuAppTest, ConnectionSettingsBringsTheLauncherForward) {
  app_->manage(std::make_unique<pos::State>(3));
  FakeWindow& launcher = window("connection");
  // Hidden and minimised at first, so show and unminimize are both needed to pass.
  launcher.minimize();
  install_menu();
  activate("connection-settings");
  EXPECT_TRUE(launcher.is_visible());
  EXPECT_FALSE(launcher.is_minimized());
  ASSERT_EQ(launcher.scripts().size(), 1u);
  EXPECT_EQ(launcher.scripts()[0], "window.dispatchEvent(new CustomEvent('connection-shown', { detail: {\"posPending\":3} }))");
}

TEST_F(MenuAppTest, PointOfSaleOpensThePosWindowAndHidesTheLauncher) {
  manage_prefs();
  FakeWindow& launcher = window("connection");
  launcher.show();
  install_menu();
  activate("pos");
  // The window is opened by a runtime task, so it may not be there yet when activate returns.
  ASSERT_TRUE(drive_until([&] { return app_->fake_window("pos") != nullptr; }));
  EXPECT_EQ(app_->fake_window("pos")->url(), "tavrenhold-app://localhost/pos/index.html");
  EXPECT_FALSE(launcher.is_visible());
  EXPECT_EQ(launcher.scripts(), std::vector<std::string>{"window.dispatchEvent(new Event('pos-opened'))"});
}

TEST_F(MenuAppTest, OtherIdsAndTheTasksLeaveTheWindowsAlone) {
  manage_prefs();
  FakeWindow& workspace = window("workspace", "https://shop.example.test/dashboard");
  // Identifiers of the shell's own items and unknown ones.
  for (const std::string id : {"undo", "copy", "quit", "about", "", "Reload", "zoom", "Pos"}) {
    SCOPED_TRACE(id);
    // The handler is called directly because activation needs an item with the id in an installed
    // menu. The workspace is a valid target here, so the ids get as far as act_on_target and match
    // nothing.
    handle_menu_event(*app_, *runtime_, id);
  }
  app_->run_posted();
  EXPECT_TRUE(workspace.scripts().empty());
  EXPECT_EQ(workspace.reloads(), 0);
  EXPECT_EQ(workspace.prints(), 0);
  EXPECT_EQ(workspace.zoom(), 1.0);
  EXPECT_EQ(app_->window_labels(), std::vector<std::string>{"workspace"});
  EXPECT_FALSE(fs::exists(prefs_file()));
}

}  // namespace
}  // namespace app
