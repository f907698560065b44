#pragma once
// The per-user preferences: one record behind one lock, read once from
// preferences.json at start-up and written whole after every change.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace prefs {

// Each step is the double nearest to its decimal text; the menu's zoom
// commands move between them.
inline constexpr std::array<double, 11> kZoomSteps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0,
                                                      1.1, 1.25, 1.5, 1.75, 2.0};

struct Prefs {
  std::string language = "en";
  double zoom = 1.0;
  std::optional<std::string> last_page;
  std::optional<std::string> announced_update;
  std::uint32_t pos_pending = 0;

  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// The record in `text`, repaired (language "en" or "ar", zoom one of the
// steps); nullopt when the text is not a valid preferences document, in which
// case the caller starts from the defaults.
[[nodiscard]] std::optional<Prefs> read_prefs_text(std::string_view text);

// The seven-line file text: two-space indent, keys in declaration order, the
// zoom in its shortest form with a decimal point, no final line break.
[[nodiscard]] std::string prefs_text(const Prefs& record);

// Names preferences.json, or nullopt when the configuration directory cannot
// be resolved. Asked at every save: the store caches no path.
using PathResolver = std::function<std::optional<std::filesystem::path>()>;

class Store {
 public:
  // Reads the file once; any failure gives the defaults, silently.
  static std::unique_ptr<Store> load(PathResolver resolve_path);

  explicit Store(PathResolver resolve_path, Prefs initial = {});

  // A copy of the record; the defaults once the lock is poisoned.
  [[nodiscard]] Prefs snapshot() const;

  // Applies `change` and saves the whole record, holding the lock throughout so
  // the file's last content is the record after the last update. A failed
  // save is ignored: the next successful one writes everything. `change` must
  // not call the store. An exception escaping `change` poisons the store for
  // good: later snapshots and updates see only the defaults.
  Prefs update(const std::function<void(Prefs&)>& change);

  void save_language(std::string language);
  void save_last_page(std::optional<std::string> page);
  void save_announced_update(std::string version);
  void save_pos_pending(std::uint32_t count);

 private:
  void save_locked() const;

  PathResolver resolve_path_;
  mutable std::mutex lock_;
  Prefs record_;
  bool poisoned_ = false;
};

}  // namespace prefs
