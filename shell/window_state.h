#pragma once
// Window size, position and maximised state, kept across runs for chosen
// windows in `.window-state.json` in the configuration directory. The file is
// ours alone; a missing or damaged one starts empty and is replaced on save.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result/result.h"

namespace shell {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;   // inner size, logical pixels, of the window when not maximised
  int height = 0;
  bool maximized = false;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

class WindowStateFile {
 public:
  static constexpr const char* kFileName = ".window-state.json";

  explicit WindowStateFile(std::filesystem::path directory);

  // Reads the file; anything unreadable leaves the store empty and is reported.
  [[nodiscard]] base::Result<void> load();
  // Writes through a temporary file and a rename, so a crash never leaves half a file.
  [[nodiscard]] base::Result<void> save() const;

  [[nodiscard]] std::optional<WindowGeometry> get(const std::string& label) const;
  void put(const std::string& label, const WindowGeometry& geometry);
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The text that save() writes, and the reader of it.
  [[nodiscard]] std::string serialize() const;
  [[nodiscard]] static base::Result<std::map<std::string, WindowGeometry>> parse(std::string_view text);

 private:
  std::filesystem::path path_;
  std::map<std::string, WindowGeometry> windows_;
};

}  // namespace shell
