#pragma once
// A stand-in for the user's browser: a desktop entry made the default
// handler of https addresses in the test's own XDG folders, whose program
// only writes down each address it is asked to open.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result/result.h"

namespace services_test {

class OpenerRecorder {
 public:
  // Installs the handler in $XDG_DATA_HOME and $XDG_CONFIG_HOME (the GUI
  // runner's fresh folders); records go to `folder`.
  static base::Result<OpenerRecorder> install(const std::filesystem::path& folder);

  // The addresses opened so far, oldest first.
  [[nodiscard]] std::vector<std::string> opened() const;
  void clear() const;

 private:
  explicit OpenerRecorder(std::filesystem::path log) : log_(std::move(log)) {}
  std::filesystem::path log_;
};

}  // namespace services_test
