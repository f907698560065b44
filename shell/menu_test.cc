/*
 * Checks the accelerator parser and the menu validator through their results alone. Two tables of
 * texts drive the parser, one accepted and one refused. The validator test starts from a menu that
 * passes and changes one thing in a fresh copy for each refusal, so a failure points at that
 * change.
 */
#include "shell/menu.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

struct AcceleratorCase {
  const char* text;
  Modifiers modifiers;
  // The one spelling the parser must give back, whatever the case or alias in `text`:
  // "cmdorctrl+r" gives "R" and "Ctrl+Return" gives "Enter".
  const char* key;
};

TEST(ParseAccelerator, ReadsModifiersAndKeys) {
  const AcceleratorCase cases[] = {
      {"CmdOrCtrl+=", {.control = true}, "="},
      {"CmdOrCtrl+-", {.control = true}, "-"},
      {"CmdOrCtrl+0", {.control = true}, "0"},
      {"CmdOrCtrl+R", {.control = true}, "R"},
      {"cmdorctrl+r", {.control = true}, "R"},
      {"CmdOrCtrl+Shift+H", {.control = true, .shift = true}, "H"},
      {"Shift+CommandOrControl+h", {.control = true, .shift = true}, "H"},
      {"Alt+Left", {.alt = true}, "Left"},
      {"Option+right", {.alt = true}, "Right"},
      {"F11", {}, "F11"},
      {"f1", {}, "F1"},
      {"F24", {}, "F24"},
      {"Ctrl++", {.control = true}, "+"},
      {"Ctrl+Plus", {.control = true}, "+"},
      {"Super+Esc", {.super = true}, "Escape"},
      {"Ctrl+Return", {.control = true}, "Enter"},
      {"Ctrl+PageDown", {.control = true}, "PageDown"},
      {"+", {}, "+"},
  };
  for (const AcceleratorCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    // Has to be an ASSERT, as the lines below dereference the result.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
  }
}

TEST(ParseAccelerator, RefusesWhatIsNotAnAccelerator) {
  // Near misses of the accepted texts: "Ctrl++" is the plus key but "Ctrl++R" is refused, and F24
  // is the last function key, so F25 falls outside.
  const char* cases[] = {"",          "Ctrl+",      "+R",        "Ctrl++R",   "Ctrl+Shift", "Hyper+R",
                         "Ctrl+Ctrl+R", "F0",       "F25",       "F01",       "Ctrl+Nope",  "Ctrl R",
                         "Ctrl+ R",   "Ctrl+\xc3\xa9", "Ctrl+\t", "Ctrl+Shift+"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find("accelerator"), std::string::npos) << parsed.error();
  }
}

TEST(ValidateMenu, AcceptsAFullMenuAndNamesTheFirstBadEntry) {
  Menu menu;
  menu.submenus.push_back(MenuEntry::submenu(
      "App", {MenuEntry::about_item("About", {"Tavrenhold", "0.3.0"}), MenuEntry::separator(),
              MenuEntry::item("updates", "Check for Updates…"), MenuEntry::check("open-at-login", "Open at Login", true),
              MenuEntry::predefined_item(PredefinedItem::kQuit, "Quit")}));
  menu.submenus.push_back(MenuEntry::submenu(
      "View", {MenuEntry::item("zoom-in", "Zoom In", "CmdOrCtrl+="),
               MenuEntry::submenu("More", {MenuEntry::item("full-screen", "Full Screen", "F11")})}));
  ASSERT_TRUE(validate_menu(menu));

  Menu bad_key = menu;
  // Walks from View to its second child More and to that one's first item, so the validator must
  // descend into nested submenus to find the bad key and name its id.
  bad_key.submenus[1].children[1].children[0].accelerator = "Ctrl+Nowhere";
  auto refused = validate_menu(bad_key);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("full-screen"), std::string::npos) << refused.error();

  Menu no_id = menu;
  // Child 2 is the updates item, after About and the separator.
  no_id.submenus[0].children[2].id.clear();
  ASSERT_FALSE(validate_menu(no_id));

  Menu loose_item = menu;
  // A plain item at the top level, where the accepted menu has only submenus.
  loose_item.submenus.push_back(MenuEntry::item("reload", "Reload"));
  ASSERT_FALSE(validate_menu(loose_item));
}

}  // namespace
}  // namespace shell
