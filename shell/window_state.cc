/*
 * Keeps one geometry per window label in memory and moves the whole set to and from a JSON file.
 * load() empties the map, reads the file and hands its text to parse(), whose result replaces the
 * map if every record is sound. put() and get() work on the map alone, so a change reaches the
 * disk when save() writes out what serialize() builds. Failures come back as messages in a Result.
 */
#include "shell/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/json/strict_json.h"

namespace shell {
namespace {

constexpr int kFormatVersion = 1;
constexpr std::int64_t kMaxCoordinate = 100000;
constexpr std::int64_t kMaxExtent = 100000;

base::Unexpected<std::string> failure(const std::string& what) { return base::unexpected(what); }

// Reads errno, so call it before anything else can overwrite the failing call's value.
std::string errno_text(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

WindowStateFile::WindowStateFile(std::filesystem::path directory) : path_(std::move(directory) / kFileName) {}

// All or nothing: one bad window record fails the whole text, so a caller never gets part of the
// set.
base::Result<std::map<std::string, WindowGeometry>> WindowStateFile::parse(std::string_view text) {
  auto document = base::json::parse_strict(text);
  if (!document) return failure(document.error());
  // Fields of later versions are skipped, so an older program can still read the places.
  base::json::RecordReader file(*document, base::json::UnknownFields::kSkip);
  std::int64_t version = 0;
  base::json::Value windows;
  file.required("version", version);
  file.required("windows", windows);
  // finish() reports what the required() calls ran into, so the values are used after it has
  // passed.
  if (auto read = file.finish(); !read) return failure(read.error());
  if (version != kFormatVersion) return failure("unknown format version");
  if (!windows.is_object()) return failure("field `windows`: expected an object");

  std::map<std::string, WindowGeometry> result;
  for (const auto& [label, record] : windows.items()) {
    base::json::RecordReader reader(record, base::json::UnknownFields::kSkip);
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool maximized = false;
    reader.required("x", x);
    reader.required("y", y);
    reader.required("width", width);
    reader.required("height", height);
    reader.required("maximized", maximized);
    if (auto read = reader.finish(); !read) return failure("window `" + label + "`: " + read.error());
    // Checked while the values are still 64-bit, so the casts to int below cannot lose anything.
    // An x of -20 passes, a width of 0 does not.
    const bool in_range = std::abs(x) <= kMaxCoordinate && std::abs(y) <= kMaxCoordinate && width >= 1 &&
                          width <= kMaxExtent && height >= 1 && height <= kMaxExtent;
    if (!in_range) return failure("window `" + label + "`: a position or size out of range");
    result.emplace(label, WindowGeometry{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                                         static_cast<int>(height), maximized});
  }
  return result;
}

std::string WindowStateFile::serialize() const {
  base::json::Value windows = base::json::Value::object();
  for (const auto& [label, geometry] : windows_) {
    windows[label] = {{"x", geometry.x},
                      {"y", geometry.y},
                      {"width", geometry.width},
                      {"height", geometry.height},
                      {"maximized", geometry.maximized}};
  }
  base::json::Value document = {{"version", kFormatVersion}, {"windows", std::move(windows)}};
  // With `replace`, a label that is not valid UTF-8 is written with replacement characters; the
  // default handler would throw here.
  return document.dump(2, ' ', false, base::json::Value::error_handler_t::replace) + "\n";
}

// The map is cleared first, so every failing return leaves the store empty rather than holding
// older entries.
base::Result<void> WindowStateFile::load() {
  windows_.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // No file yet, as on a first run, counts as success with an empty store.
    if (errno == ENOENT) return {};
    return failure(errno_text("cannot open", path_));
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = parse(text.str());
  if (!parsed) return failure(path_.string() + ": " + parsed.error());
  windows_ = std::move(*parsed);
  return {};
}

base::Result<void> WindowStateFile::save() const {
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  if (error) return failure("cannot create " + path_.parent_path().string() + ": " + error.message());
  const std::string text = serialize();
  // The temporary file sits beside the real one, because rename() cannot move a file across file
  // systems.
  const std::filesystem::path temporary = path_.string() + ".tmp";
  // O_TRUNC empties a temporary file left by an interrupted save. Mode 0600 applies when the file
  // is created, and the rename carries it over to the final name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failure(errno_text("cannot create", temporary));
  std::size_t written = 0;
  // write() may take fewer bytes than offered: if 120 of 300 go out, the next round offers the
  // remaining 180 from offset 120. A result of 0 counts as failure, so the loop cannot spin.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built before close() and unlink(), since either may change errno.
      const std::string message = errno_text("cannot write", temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return failure(message);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the final name is not switched to a file whose
  // contents failed to reach the disk.
  const bool synced = ::fsync(fd) == 0;
  const std::string sync_message = synced ? std::string() : errno_text("cannot write", temporary);
  // close() stands first in the condition so that the descriptor is released even when the sync
  // failed; the sync error then wins over one from close().
  if (::close(fd) != 0 || !synced) {
    const std::string message = synced ? errno_text("cannot write", temporary) : sync_message;
    ::unlink(temporary.c_str());
    return failure(message);
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    const std::string message = errno_text("cannot replace", path_);
    ::unlink(temporary.c_str());
    return failure(message);
  }
  return {};
}

std::optional<WindowGeometry> WindowStateFile::get(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void WindowStateFile::put(const std::string& label, const WindowGeometry& geometry) {
  windows_[label] = geometry;
}

}  // namespace shell
