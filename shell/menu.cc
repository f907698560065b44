/*
 * Builds menu entries as plain values, turns accelerator text into a set of modifiers plus one
 * key, and checks a finished menu tree. The factories do no checking, so an entry with an empty id
 * or a malformed accelerator can exist until validate_menu walks the tree. That walk goes depth
 * first, runs parse_accelerator on the stored text only to see whether it succeeds, and stops at
 * the first error. Nothing here keeps state between calls.
 */
#include "shell/menu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/text/text.h"

namespace shell {

MenuEntry MenuEntry::item(std::string id, std::string label, std::string accelerator) {
  MenuEntry entry;
  entry.kind = Kind::kItem;
  entry.id = std::move(id);
  entry.label = std::move(label);
  entry.accelerator = std::move(accelerator);
  return entry;
}

MenuEntry MenuEntry::check(std::string id, std::string label, bool checked) {
  // Delegates with no accelerator, so a check item that needs one gets it by setting the field
  // afterwards; validation then parses it as for a plain item.
  MenuEntry entry = item(std::move(id), std::move(label));
  entry.kind = Kind::kCheck;
  entry.checked = checked;
  return entry;
}

// The id stays empty, which validation accepts for this kind.
MenuEntry MenuEntry::predefined_item(PredefinedItem which, std::string label) {
  MenuEntry entry;
  entry.kind = Kind::kPredefined;
  entry.predefined = which;
  entry.label = std::move(label);
  return entry;
}

MenuEntry MenuEntry::about_item(std::string label, AboutMetadata about) {
  MenuEntry entry = predefined_item(PredefinedItem::kAbout, std::move(label));
  entry.about = std::move(about);
  return entry;
}

MenuEntry MenuEntry::separator() { return predefined_item(PredefinedItem::kSeparator, {}); }

MenuEntry MenuEntry::submenu(std::string label, std::vector<MenuEntry> children) {
  MenuEntry entry;
  entry.kind = Kind::kSubmenu;
  entry.label = std::move(label);
  entry.children = std::move(children);
  return entry;
}

namespace {

// Sets the modifier named by `token`; false when it names none.
bool add_modifier(std::string_view token, Modifiers& mods, bool& repeated) {
  // Lower-casing makes the match case-blind. "cmd" alone sets super, while "cmdorctrl" sets
  // control, so "Cmd+Ctrl+A" holds two different modifiers.
  const std::string name = base::text::ascii_lowercase(token);
  bool* flag = nullptr;
  if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") {
    flag = &mods.control;
  } else if (name == "shift") {
    flag = &mods.shift;
  } else if (name == "alt" || name == "option") {
    flag = &mods.alt;
  } else if (name == "super" || name == "cmd" || name == "command" || name == "meta") {
    flag = &mods.super;
  } else {
    return false;
  }
  // The flag must be read before it is set. Aliases share a flag, so "Ctrl+Control+A" counts as a
  // repeat.
  repeated = repeated || *flag;
  *flag = true;
  return true;
}

constexpr std::array<std::string_view, 17> kNamedKeys = {
    "Left",   "Right", "Up",        "Down", "Home", "End",    "PageUp", "PageDown", "Insert",
    "Delete", "Backspace", "Tab", "Enter", "Escape", "Space", "Plus",   "Minus"};

// The canonical key name, or empty when `token` names no key.
std::string canonical_key(std::string_view token) {
  if (token.size() == 1) {
    const auto c = static_cast<unsigned char>(token.front());
    // Admits printable ASCII without the space, which has to be written "Space". The unsigned char
    // above keeps bytes over 0x7f from reaching toupper as negative values.
    if (c < 0x21 || c > 0x7e) return {};
    return std::string(1, static_cast<char>(std::toupper(c)));
  }
  const std::string name = base::text::ascii_lowercase(token);
  // Only "f" followed by one or two digits gets in, so stoi cannot throw or overflow. A lone "f"
  // was already returned above as the letter key "F".
  if (name.size() >= 2 && name.size() <= 3 && name.front() == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    const int n = std::stoi(name.substr(1));
    // Accepts F1 to F24. The leading zero test rejects "F05", so each function key has a single
    // spelling apart from case.
    if (n < 1 || n > 24 || name[1] == '0') return {};
    std::string key = "F";
    key += std::to_string(n);
    return key;
  }
  // Aliases missing from kNamedKeys come first.
  if (name == "return") return "Enter";
  if (name == "esc") return "Escape";
  if (name == "equal") return "=";
  for (std::string_view key : kNamedKeys) {
    if (base::text::ascii_lowercase(key) == name) {
      // Returns the character itself, so that "Ctrl+Plus" and "Ctrl++" give equal Accelerator
      // values.
      if (key == "Plus") return "+";
      if (key == "Minus") return "-";
      return std::string(key);
    }
  }
  return {};
}

base::Unexpected<std::string> accelerator_error(std::string_view text, std::string_view problem) {
  return base::unexpected("accelerator \"" + std::string(text) + "\": " + std::string(problem));
}

}  // namespace

base::Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return accelerator_error(text, "empty");
  std::string_view key_token;
  std::string_view modifier_part;
  // The plus sign is both separator and key, so the two forms where it is the key are settled
  // before the general split at the last "+". "Ctrl++" gives key "+" and modifiers "Ctrl";
  // "Ctrl+Shift+H" gives key "H" and modifiers "Ctrl+Shift".
  if (text == "+") {
    key_token = text;
  } else if (text.size() >= 2 && text.substr(text.size() - 2) == "++") {
    key_token = text.substr(text.size() - 1);
    modifier_part = text.substr(0, text.size() - 2);
    if (modifier_part.empty()) return accelerator_error(text, "a \"+\" without a modifier");
  } else if (const std::size_t plus = text.rfind('+'); plus == std::string_view::npos) {
    key_token = text;
  } else {
    key_token = text.substr(plus + 1);
    modifier_part = text.substr(0, plus);
    if (modifier_part.empty()) return accelerator_error(text, "a \"+\" without a modifier");
  }

  Accelerator accelerator;
  bool repeated = false;
  while (!modifier_part.empty()) {
    const std::size_t plus = modifier_part.find('+');
    const std::string_view token = modifier_part.substr(0, plus);
    if (token.empty()) return accelerator_error(text, "an empty part");
    if (!add_modifier(token, accelerator.modifiers, repeated)) {
      return accelerator_error(text, "unknown modifier \"" + std::string(token) + "\"");
    }
    modifier_part = plus == std::string_view::npos ? std::string_view() : modifier_part.substr(plus + 1);
    // Catches a trailing separator, which would otherwise just end the loop: "Ctrl++A" leaves
    // "Ctrl+" here, and after "Ctrl" nothing remains.
    if (plus != std::string_view::npos && modifier_part.empty()) return accelerator_error(text, "an empty part");
  }
  // Tested after the loop, so an unknown modifier is reported ahead of a repeated one.
  if (repeated) return accelerator_error(text, "a modifier given twice");
  // Reached by text such as "Ctrl+", where nothing follows the last separator.
  if (key_token.empty()) return accelerator_error(text, "no key");
  accelerator.key = canonical_key(key_token);
  if (accelerator.key.empty()) return accelerator_error(text, "unknown key \"" + std::string(key_token) + "\"");
  return accelerator;
}

namespace {

// `where` is the quoted label of the submenu directly holding the entries, used in the message for
// a missing id.
base::Result<void> validate_entries(const std::vector<MenuEntry>& entries, const std::string& where) {
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::kItem:
      case MenuEntry::Kind::kCheck:
        if (entry.id.empty()) {
          return base::unexpected("menu item \"" + entry.label + "\" in " + where + " has no id");
        }
        if (!entry.accelerator.empty()) {
          if (auto parsed = parse_accelerator(entry.accelerator); !parsed) {
            return base::unexpected("menu item \"" + entry.id + "\": " + parsed.error());
          }
        }
        break;
      case MenuEntry::Kind::kPredefined:
        break;
      case MenuEntry::Kind::kSubmenu:
        // Recurses to any depth; an empty submenu passes.
        if (auto nested = validate_entries(entry.children, "\"" + entry.label + "\""); !nested) return nested;
        break;
    }
  }
  return {};
}

}  // namespace

base::Result<void> validate_menu(const Menu& menu) {
  for (const MenuEntry& entry : menu.submenus) {
    if (entry.kind != MenuEntry::Kind::kSubmenu) {
      return base::unexpected("the top row of the menu holds \"" + entry.label + "\", which is not a submenu");
    }
    // Passes the children rather than the entry, since the top row has its own rule, checked just
    // above.
    if (auto nested = validate_entries(entry.children, "\"" + entry.label + "\""); !nested) return nested;
  }
  return {};
}

}  // namespace shell
