/*
 * Hands tests a certificate folder as a move-only CertDir, which deletes the folder on destruction
 * only if it owns it. One source borrows the folder named in the environment; the other makes a
 * temporary one, runs a script to fill it and waits for its exit.
 */
#include "tests/support/certs/test_certs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace test_support {

CertDir::CertDir(CertDir&& other) noexcept
    : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}

CertDir& CertDir::operator=(CertDir&& other) noexcept {
  if (this != &other) {
    // This temporary takes over the current folder and, if it was owned, removes it at the end of
    // the block.
    CertDir dropped{std::move(*this)};
    path_ = std::move(other.path_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

CertDir::~CertDir() {
  if (!owned_) {
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::optional<CertDir> trusted_certs() {
  const char* dir = std::getenv("TAV_TEST_CERTS");
  if (dir == nullptr || *dir == '\0') {
    return std::nullopt;
  }
  return CertDir{dir, false};
}

base::Result<CertDir> make_untrusted_certs(const std::vector<std::string>& names) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string{tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"} + "/certs.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return base::unexpected(std::string{"mkdtemp: "} + std::strerror(errno));
  }
  // Owning the folder from here on makes each early return below delete it.
  CertDir dir{pattern, true};
  std::vector<std::string> args{"/bin/bash", TAV_MAKE_CERTS_SCRIPT, dir.path()};
  args.insert(args.end(), names.begin(), names.end());
  // These pointers reach into the strings of `args`, which must not change before the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    // posix_spawn returns its error instead of setting errno.
    return base::unexpected(std::string{"spawn make-certs.sh: "} + std::strerror(spawned));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::unexpected(std::string{"make-certs.sh failed"});
  }
  return dir;
}

}  // namespace test_support
