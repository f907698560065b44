/*
 * Creates directories, reads whole files and replaces them through POSIX calls; reads and
 * replacements report a failed call as text built from its errno. A replacement is written,
 * flushed and closed under a temporary name, and renamed only if all of that succeeded. A guard
 * object owns each descriptor, which covers the early returns.
 */
#include "base/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace base::files {
namespace {

std::string os_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

Result<void> write_all(int fd, std::string_view text) {
  // A short write resumes where it stopped: if 4 of 10 bytes go out, the next call starts at
  // offset 4 with 6 left.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so it is reported as EIO rather than retried forever.
    if (n <= 0) return unexpected(os_error("write", n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The file descriptor is closed whatever happens.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, reporting the error that a delayed write may surface here.
  Result<void> close() {
    const int fd = fd_;
    // Cleared before closing so that the destructor cannot close the same number again.
    fd_ = -1;
    if (::close(fd) != 0) return unexpected(os_error("close", errno));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

bool make_private_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  // The recursion ends at an existing directory, at a relative name without a parent, or at the
  // root, which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir &&
      !make_private_directories(dir.parent_path())) {
    return false;
  }
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return unexpected(os_error("open", errno));
  Result<void> done = write_all(fd.get(), text);
  // Flushed before the rename, so the final name does not point at data still waiting to reach the
  // disk.
  if (done && ::fsync(fd.get()) != 0) done = unexpected(os_error("fsync", errno));
  // Closes even after a failure, but an earlier error is kept over this one.
  if (Result<void> closed = fd.close(); done && !closed) done = std::move(closed);
  if (done && ::rename(temporary.c_str(), path.c_str()) != 0) done = unexpected(os_error("rename", errno));
  if (!done) ::unlink(temporary.c_str());
  return done;
}

Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return unexpected(os_error("open", errno));
  }
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(os_error("read", errno));
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace base::files
