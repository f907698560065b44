// The vault file on disk and the save of the live session.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "pos/native/session/vault_internal.h"

namespace pos::session {
namespace detail {
namespace {

// The one mutex behind every VaultLock. It is not recursive, so code that already holds a
// VaultLock must pass it on instead of taking another.
std::mutex& vault_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string os_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::error_code(error, std::system_category()).message();
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // Neither copied nor moved, so exactly one object closes the descriptor.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&&) = delete;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close is seen.
  int close() {
    // The descriptor is forgotten even when close fails; otherwise the destructor would close the
    // same number again, which another thread may have been given meanwhile.
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

base::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) {
        continue;
      }
      return base::unexpected(os_error("write", errno));
    }
    // A write may take fewer bytes than asked: of 100 bytes with 60 written, the next turn sends
    // the remaining 40.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

base::Result<void> write_new_file(const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes) {
  // O_EXCL makes an existing name an error, a symbolic link included, so the caller has to remove
  // any leftover first. The mode applies from creation, so the file is never readable by other
  // users, even briefly.
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) {
    return base::unexpected(os_error("create", errno));
  }
  if (auto written = write_all(file.get(), bytes); !written) {
    return written;
  }
  // The data must reach the disk before the caller renames the file; after a crash the final name
  // could otherwise stand for an incomplete vault.
  if (::fsync(file.get()) != 0) {
    return base::unexpected(os_error("flush", errno));
  }
  if (file.close() != 0) {
    return base::unexpected(os_error("close", errno));
  }
  return {};
}

// The rename is durable only once the directory entry is on the disk too.
base::Result<void> flush_directory(const std::filesystem::path& directory) {
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return base::unexpected(os_error("open directory", errno));
  }
  if (::fsync(dir.get()) != 0) {
    return base::unexpected(os_error("flush directory", errno));
  }
  return {};
}

// Replaces the extension rather than appending one: session.vault becomes session.vault.tmp.
// Staying in the same directory keeps the later rename within one file system, which its atomic
// replacement needs.
std::filesystem::path temporary_path(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary.replace_extension("vault.tmp");
  return temporary;
}

// mkdir -p with mode 0700 for what it creates.
bool make_directories(const std::filesystem::path& directory) {
  std::filesystem::path prefix;
  // Each turn extends the prefix by one component: /a/b is tried as /, then /a, then /a/b.
  for (const auto& part : directory) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      continue;
    }
    if (errno != EEXIST) {
      return false;
    }
    // EEXIST is also reported for a plain file, so the type is checked. stat follows symbolic
    // links, so a link to a directory is accepted.
    struct stat status {};
    if (::stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      return false;
    }
  }
  return true;
}

}  // namespace

VaultLock::VaultLock() : lock_(vault_mutex()) {}

// The unnamed lock parameter is proof that the caller holds the file lock, without which two saves
// could delete or overwrite each other's temporary file.
base::Result<void> write_vault_atomically(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> bytes,
                                          const VaultLock& /*held*/) {
  const auto temporary = temporary_path(path);
  ::unlink(temporary.c_str());  // a leftover of an interrupted save; no other save is running

  if (auto written = write_new_file(temporary, bytes); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Kept before the unlink, which may overwrite errno.
    int error = errno;
    ::unlink(temporary.c_str());
    return base::unexpected(os_error("rename", error));
  }
  // An error from here comes after the rename: the new vault is already in place, but may not
  // survive a power loss. A bare file name has no parent path, so the current directory is
  // flushed.
  return flush_directory(path.parent_path().empty() ? "." : path.parent_path());
}

}  // namespace detail

base::Result<std::uint64_t> VaultHome::now() const { return clock ? clock() : unix_now(); }

base::Result<std::filesystem::path> session_vault_path(const VaultHome& home) {
  if (!home.data_directory) {
    return base::unexpected(std::string(text::kStorageUnavailable));
  }
  auto directory = home.data_directory();
  if (!directory || directory->empty() || !detail::make_directories(*directory)) {
    return base::unexpected(std::string(text::kStorageUnavailable));
  }
  return *directory / "session.vault";
}

base::Result<void> write_vault_atomically(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> bytes) {
  detail::VaultLock held;
  return detail::write_vault_atomically(path, bytes, held);
}

base::Result<void> clear_session_vault(const VaultHome& home) {
  auto path = session_vault_path(home);
  if (!path) {
    return base::unexpected(std::move(path).error());
  }
  detail::VaultLock held;
  // errno is examined directly after this unlink, before the next one can change it. A missing
  // file counts as removed.
  bool removed = ::unlink(path->c_str()) == 0 || errno == ENOENT;
  // A temporary file left by an interrupted save holds a sealed session too.
  ::unlink(detail::temporary_path(*path).c_str());
  if (!removed) {
    return base::unexpected(std::string(text::kUnableToClear));
  }
  return {};
}

// Changes `live` and therefore needs the caller to hold its lock. Each failure after the key check
// goes through `failed`, so the flag and the returned warning agree.
std::optional<std::string> write_session_vault(const VaultHome& home, LiveSession& live) {
  if (!live.vault_key.has_value()) {
    live.unsaved = false;
    return std::nullopt;
  }
  auto failed = [&live]() -> std::optional<std::string> {
    live.unsaved = true;
    return std::string(text::kSaveWarning);
  };

  auto now = home.now();
  if (!now) {
    return failed();
  }
  // last_seen never goes back: with 1000 stored and a clock reading 900 it stays 1000. The raised
  // value stays in memory even if a later step fails.
  live.session.last_seen = std::max(live.session.last_seen, *now);
  auto plaintext = serialize_session(live.session);
  if (!plaintext) {
    return failed();
  }
  auto path = session_vault_path(home);
  if (!path) {
    return failed();
  }

  // The key in memory, bound or not, as the vault was made: its hold keeps
  // the stored device key for as long as this key can seal with it.
  detail::VaultLock held;
  auto sealed = seal_session_vault(*live.vault_key, plaintext->span());
  // The serialized session is cleared before the slower disk work and on the failure path alike.
  plaintext->clear();
  if (!sealed) {
    return failed();
  }
  if (!detail::write_vault_atomically(*path, *sealed, held)) {
    return failed();
  }
  live.unsaved = false;
  return std::nullopt;
}

}  // namespace pos::session
