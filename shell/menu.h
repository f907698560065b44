#pragma once
// The application menu as data. The shell shows it as a menu bar in every
// window (windows opened later get the current menu) and replaces it whole
// when the application installs a new one. Activating a program item or a
// check item reports its id; predefined items act by themselves.

#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.h"

namespace shell {

enum class PredefinedItem {
  kSeparator,
  kAbout,        // an information dialog "About <name>" with the name and version
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,    // the edit items act on the page of the window whose menu was used
  kMinimize,
  kMaximize,     // maximises; never restores a maximised window
  kCloseWindow,  // asks that window to close, as its close button does
  kQuit,         // ends the application; no window is asked to close
};

struct AboutMetadata {
  std::string name;
  std::string version;
};

struct MenuEntry {
  enum class Kind { kItem, kCheck, kPredefined, kSubmenu };

  Kind kind = Kind::kItem;
  std::string id;           // items and check items
  std::string label;
  bool enabled = true;
  bool checked = false;     // check items
  std::string accelerator;  // items and check items: "CmdOrCtrl+=", "Alt+Left", "F11"
  PredefinedItem predefined = PredefinedItem::kSeparator;
  AboutMetadata about;      // PredefinedItem::kAbout
  std::vector<MenuEntry> children;  // submenus

  static MenuEntry item(std::string id, std::string label, std::string accelerator = {});
  static MenuEntry check(std::string id, std::string label, bool checked);
  static MenuEntry predefined_item(PredefinedItem which, std::string label);
  static MenuEntry about_item(std::string label, AboutMetadata about);
  static MenuEntry separator();
  static MenuEntry submenu(std::string label, std::vector<MenuEntry> children);
};

// The reading direction of the interface language.
enum class TextDirection { kLeftToRight, kRightToLeft };

struct Menu {
  std::vector<MenuEntry> submenus;  // the top row of the menu bar; each a submenu
  // The menu bar is laid out in it, and so are the message dialogs shown
  // while this menu is installed: both speak the menu's language.
  TextDirection direction = TextDirection::kLeftToRight;
};

struct Modifiers {
  bool control = false;  // "CmdOrCtrl", "Ctrl"
  bool shift = false;
  bool alt = false;      // "Alt", "Option"
  bool super = false;    // "Super", "Cmd", "Meta"
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Accelerator {
  Modifiers modifiers;
  // One printable character ("=", "-", "0", "R": letters upper case) or a
  // named key ("F11", "Left", "Right", "Up", "Down", "Home", "End", "PageUp",
  // "PageDown", "Insert", "Delete", "Backspace", "Tab", "Enter", "Escape", "Space").
  std::string key;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// "CmdOrCtrl+Shift+H" and the like: modifiers (any case, any order) joined by
// "+", then exactly one key. "CmdOrCtrl++" names the plus key.
[[nodiscard]] base::Result<Accelerator> parse_accelerator(std::string_view text);

// Every accelerator parses, every program item has an id, the top row holds
// only submenus and submenus hold no top-level-only entries. The error names
// the first offending entry.
[[nodiscard]] base::Result<void> validate_menu(const Menu& menu);

}  // namespace shell
