#pragma once
// Test certificates for C++ tests: the folder of the CA that with-test-ca.sh
// made trusted, and fresh certificates from a CA that nothing trusts.

#include <optional>
#include <string>
#include <vector>

#include "base/result/result.h"

namespace test_support {

// A certificate folder as make-certs.sh writes it; an owned one is removed
// when dropped.
class CertDir {
 public:
  CertDir(std::string path, bool owned) : path_(std::move(path)), owned_(owned) {}
  CertDir(CertDir&& other) noexcept;
  CertDir& operator=(CertDir&& other) noexcept;
  CertDir(const CertDir&) = delete;
  CertDir& operator=(const CertDir&) = delete;
  ~CertDir();

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string ca_file() const { return path_ + "/ca.pem"; }

 private:
  std::string path_;
  bool owned_ = false;
};

// The folder whose CA the sandbox trusts (TAV_TEST_CERTS), when this process
// runs under with-test-ca.sh.
std::optional<CertDir> trusted_certs();

// A new CA and server certificate (for 127.0.0.1, ::1, localhost and
// `names`) in a new temporary folder. Nothing trusts this CA.
base::Result<CertDir> make_untrusted_certs(const std::vector<std::string>& names = {});

}  // namespace test_support
