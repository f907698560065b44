/*
 * Turns an identifier into per-user folders and makes sure they exist before returning their
 * paths. config_dir() and data_dir() share private_folder(), which checks the identifier, then the
 * base folder, and touches the disk last, so a refused name creates nothing. downloads_dir() tries
 * the user's configured folder first and falls back to one inside data_dir(). Nothing is cached
 * here, so the folder checks are repeated on each call.
 */
#include "platform/folders/folders.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/glib/glib_ptr.h"

namespace platform::folders {
namespace {

constexpr std::size_t kMaxIdentifierBytes = 255;

// The error number arrives by value, so errno is read at the call, before the strings built here
// can change it.
std::string describe_errno(const std::filesystem::path& path, std::string_view doing, int error) {
  return "cannot " + std::string(doing) + " " + path.string() + ": " + g_strerror(error);
}

// A file descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // Copies and moves are deleted because two owners would close the same number twice, and by the
  // second close it could belong to another open file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

base::Result<std::filesystem::path> absolute_base(const gchar* base, std::string_view variable) {
  // A relative base would make the folder depend on the current working directory, so it is
  // refused rather than resolved.
  if (base == nullptr || base[0] != '/') {
    return base::unexpected(std::string(variable) + " is not an absolute path");
  }
  return std::filesystem::path(base);
}

// Creates `folder` (and its missing parents) with mode 0700; an existing folder keeps
// its owner's bits and loses those of the group and others, since it holds the
// application's connection, preferences and session files.
base::Result<void> ensure_private_folder(const std::filesystem::path& folder) {
  // An existing folder passes this call with its owner and mode unchanged, which is why both are
  // examined below. Existing parents are not examined.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return base::unexpected(describe_errno(folder, "create", errno));
  }
  // The owner check and the mode change go through one descriptor, so both concern the same folder
  // even if the path is replaced in between. O_DIRECTORY makes the open fail on anything but a
  // folder.
  const Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return base::unexpected(describe_errno(folder, "open", errno));
  struct stat info {};
  if (fstat(fd.get(), &info) != 0)
    return base::unexpected(describe_errno(folder, "inspect", errno));
  if (info.st_uid != geteuid()) {
    return base::unexpected(folder.string() + " belongs to another user");
  }
  const mode_t permissions = info.st_mode & 07777;
  // For 0755, the group and other bits are 055, so the mode becomes 0700. A folder at 0500 is left
  // alone, and special bits survive: 02750 becomes 02700.
  if ((permissions & 077) != 0 && fchmod(fd.get(), permissions & 07700) != 0) {
    return base::unexpected(describe_errno(folder, "restrict the permissions of", errno));
  }
  return {};
}

base::Result<std::filesystem::path> private_folder(const gchar* base, std::string_view variable,
                                                   std::string_view identifier) {
  auto valid = check_identifier(identifier);
  if (!valid) return base::unexpected(std::move(valid).error());
  auto root = absolute_base(base, variable);
  if (!root) return root;
  // The identifier check must come before this join: a right-hand side starting with '/' would
  // replace the base folder altogether.
  std::filesystem::path folder = *root / std::string(identifier);
  auto made = ensure_private_folder(folder);
  if (!made) return base::unexpected(std::move(made).error());
  return folder;
}

bool is_home_folder(const gchar* folder) {
  // Both paths are normalised as text, so "/home/u/" and "/home/u/." both match "/home/u".
  // Symbolic links are not resolved, so a link to the home folder does not match.
  const glib::CharPtr canonical(g_canonicalize_filename(folder, nullptr));
  const glib::CharPtr home(g_canonicalize_filename(g_get_home_dir(), nullptr));
  return g_strcmp0(canonical.get(), home.get()) == 0;
}

// 0 when `folder` exists as a folder afterwards, else the errno value.
int make_folder(const std::filesystem::path& folder, int mode) {
  if (g_mkdir_with_parents(folder.c_str(), mode) != 0) return errno;
  return g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR) ? 0 : ENOTDIR;
}

}  // namespace

base::Result<void> check_identifier(std::string_view identifier) {
  if (identifier.empty()) return base::unexpected(std::string("the identifier is empty"));
  if (identifier.size() > kMaxIdentifierBytes) {
    return base::unexpected(std::string("the identifier is longer than 255 bytes"));
  }
  if (!g_utf8_validate(identifier.data(), static_cast<gssize>(identifier.size()), nullptr)) {
    return base::unexpected(std::string("the identifier is not valid UTF-8"));
  }
  // This one test also rules out "." and "..", which would name the base folder itself or its
  // parent.
  if (identifier.front() == '.') {
    return base::unexpected(std::string("the identifier must not start with '.'"));
  }
  for (const char c : identifier) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7f) {
      return base::unexpected(
          std::string("the identifier must not contain '/' or control characters"));
    }
  }
  return {};
}

base::Result<std::filesystem::path> config_dir(std::string_view identifier) {
  // The variable name serves only the error text. GLib picks the folder and supplies its own
  // default when the variable is unset.
  return private_folder(g_get_user_config_dir(), "XDG_CONFIG_HOME", identifier);
}

base::Result<std::filesystem::path> data_dir(std::string_view identifier) {
  return private_folder(g_get_user_data_dir(), "XDG_DATA_HOME", identifier);
}

base::Result<std::filesystem::path> downloads_dir(std::string_view identifier) {
  // The identifier is checked even though a configured folder does not use it, so a bad one fails
  // the same way whatever the user's settings are.
  auto valid = check_identifier(identifier);
  if (!valid) return base::unexpected(std::move(valid).error());
  const gchar* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // Creating the folder comes last, after the tests that need no folder made. The mode of an
  // existing download folder is left alone, unlike that of the private folders.
  if (configured != nullptr && configured[0] == '/' && !is_home_folder(configured) &&
      make_folder(configured, 0755) == 0) {
    return std::filesystem::path(configured);
  }
  auto data = data_dir(identifier);
  if (!data) return base::unexpected("no download folder: " + std::move(data).error());
  std::filesystem::path fallback = *data / "downloads";
  // data_dir() has already created and restricted the parent, so only the last component can be
  // missing here.
  if (const int error = make_folder(fallback, 0700); error != 0) {
    return base::unexpected("no download folder: " + describe_errno(fallback, "create", error));
  }
  return fallback;
}

}  // namespace platform::folders
