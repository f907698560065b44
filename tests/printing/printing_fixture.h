#pragma once
// Shared pieces of the printing tests that run inside the test's own network
// namespace: a scratch directory, printer peers on private addresses, and
// small helpers.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/peers/peer_process.h"

namespace printing_test {

using namespace std::chrono_literals;
using test_support::PeerProcess;
using Bytes = std::vector<std::uint8_t>;

// On the loopback of the test's namespace (see CMakeLists.txt).
inline constexpr const char* kPrinterHost = "10.77.0.9";
// Every SYN to this address is dropped by a firewall rule inside the namespace.
inline constexpr const char* kDroppedHost = "10.77.0.10";

inline Bytes random_bytes(std::size_t size, std::uint32_t seed = 7) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a program to its end; its exit status, or -1.
inline int run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
  auto process = PeerProcess::start(program, args, env);
  auto status = process.wait_for_exit(60s);
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

class NamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::inside_test_namespace()) {
      GTEST_SKIP() << "needs root and the test's own network namespace (run through ctest)";
    }
    dir_ = std::filesystem::temp_directory_path() /
           ("printing-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    peers_.clear();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A fresh port for each peer, so no test meets another's leftovers.
  static std::uint16_t next_port() {
    static std::uint16_t port = 9100;
    return port++;
  }

  struct Peer {
    std::uint16_t port;
    std::filesystem::path out;
    PeerProcess* process;
  };

  // Starts a printer peer in `mode` on kPrinterHost and waits until it listens.
  Peer start_peer(const std::string& mode, std::vector<std::string> extra = {},
                  const char* host = kPrinterHost) {
    const std::uint16_t port = next_port();
    const auto out = dir_ / ("peer-" + std::to_string(port));
    std::vector<std::string> args = {"--listen", std::string(host) + ":" + std::to_string(port),
                                     "--out", out.string(), "--mode", mode};
    args.insert(args.end(), extra.begin(), extra.end());
    peers_.push_back(PeerProcess::start(test_support::printer_peer_path(), args));
    PeerProcess& process = peers_.back();
    EXPECT_TRUE(process.wait_for_line("listening", 5s)) << "peer " << mode << " did not start";
    return {port, out, &process};
  }

  std::filesystem::path dir_;
  std::list<PeerProcess> peers_;  // a list: Peer::process stays valid
};

}  // namespace printing_test
