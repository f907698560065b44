#include "shell/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::string errno_text(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

bool read_int(const base::json::Value& record, const char* key, std::int64_t low, std::int64_t high,
              int& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return false;
  const std::int64_t value = it->get<std::int64_t>();
  if (value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

WindowStateFile::WindowStateFile(std::filesystem::path directory) : path_(std::move(directory) / kFileName) {}

base::Result<std::map<std::string, WindowGeometry>> WindowStateFile::parse(std::string_view text) {
  // Provisional reader until base::json::parse_strict is merged.
  const base::json::Value document = base::json::Value::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return failure("not a JSON object");
  auto version = document.find("version");
  if (version == document.end() || !version->is_number_integer() || version->get<std::int64_t>() != kFormatVersion) {
    return failure("unknown format version");
  }
  auto windows = document.find("windows");
  if (windows == document.end() || !windows->is_object()) return failure("no `windows` object");
  std::map<std::string, WindowGeometry> result;
  for (const auto& [label, record] : windows->items()) {
    WindowGeometry geometry;
    if (!record.is_object() || !read_int(record, "x", -kMaxCoordinate, kMaxCoordinate, geometry.x) ||
        !read_int(record, "y", -kMaxCoordinate, kMaxCoordinate, geometry.y) ||
        !read_int(record, "width", 1, kMaxExtent, geometry.width) ||
        !read_int(record, "height", 1, kMaxExtent, geometry.height)) {
      return failure("window `" + label + "`: a bad position or size");
    }
    auto maximized = record.find("maximized");
    if (maximized == record.end() || !maximized->is_boolean()) {
      return failure("window `" + label + "`: `maximized` is not true or false");
    }
    geometry.maximized = maximized->get<bool>();
    result.emplace(label, geometry);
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
  return document.dump(2, ' ', false, base::json::Value::error_handler_t::replace) + "\n";
}

base::Result<void> WindowStateFile::load() {
  windows_.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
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
  const std::filesystem::path temporary = path_.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failure(errno_text("cannot create", temporary));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string message = errno_text("cannot write", temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return failure(message);
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const std::string sync_message = synced ? std::string() : errno_text("cannot write", temporary);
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
