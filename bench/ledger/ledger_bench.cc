// One print job in the ledger (its reservation, then its outcome) against
// the durable writes it needs: two 4 KiB appends, each followed by
// fdatasync, to a file in the directory of thermal.sqlite. Medians over 1000
// rounds, the two measured in turn in the same run; WAL checkpoints happen
// where SQLite makes them and are part of the measurement.
//
//   bench_ledger [folder]   measures in a new folder inside `folder` (by
//                           default the temporary folder)
//
// The line names the file system measured on. tmpfs (and ramfs) are refused:
// nothing is synced there, so both sides would measure memory copies.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "src/thermal/store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 1000;

// The type of the mount holding `path` ("ext4", "xfs", "tmpfs"...), from the
// longest mount point in /proc/self/mounts that contains it.
std::optional<std::string> file_system_of(const std::filesystem::path& path) {
  std::error_code error;
  const std::string where = std::filesystem::weakly_canonical(path, error).string();
  if (error) return std::nullopt;
  std::ifstream mounts("/proc/self/mounts");
  std::optional<std::string> type;
  std::size_t longest = 0;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device;
    std::string mount_point;
    std::string mount_type;
    if (!(fields >> device >> mount_point >> mount_type)) continue;
    const bool contains = where == mount_point || mount_point == "/" ||
                          where.starts_with(mount_point + "/");
    if (contains && mount_point.size() >= longest) {
      longest = mount_point.size();
      type = mount_type;
    }
  }
  return type;
}

thermal::PrintJob job(int n) {
  thermal::PrintJob job;
  job.origin = "https://shop.example";
  job.tenant = "tenant-1";
  job.job_id = "job-" + std::to_string(n);
  job.document_id = std::to_string(100000 + n);
  job.destination = R"({"connectionType":"NETWORK","host":"10.0.0.5","port":9100})";
  job.digest = std::string(64, 'a');
  job.account = "account-7";
  job.document_kind = thermal::DocumentKind::kReceipt;
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path parent =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const auto file_system = file_system_of(parent);
  if (!file_system) {
    std::fprintf(stderr, "ledger: cannot tell the file system of %s\n", parent.c_str());
    return 1;
  }
  if (*file_system == "tmpfs" || *file_system == "ramfs") {
    std::fprintf(stderr,
                 "ledger: %s is on %s, where nothing is synced; name a folder on a disk "
                 "(bench_ledger FOLDER)\n",
                 parent.c_str(), file_system->c_str());
    return 1;
  }
  const auto dir = parent / ("bench-ledger-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto store = thermal::open_printer_store(dir);
  if (!store) {
    std::fprintf(stderr, "ledger: %s\n", store.error().detail.c_str());
    return 1;
  }
  const auto baseline_path = dir / "baseline.bin";
  const int fd = ::open(baseline_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  std::array<char, 4096> block{};
  block.fill('x');

  std::vector<double> ledger;
  std::vector<double> baseline;
  const int rounds = bench::iterations(kRounds);
  for (int n = 0; n < rounds; ++n) {
    auto start = Clock::now();
    const auto reserved = thermal::reserve_print_job(*store, job(n));
    const auto recorded = thermal::record_print_outcome(*store, "https://shop.example", "tenant-1",
                                                        "job-" + std::to_string(n),
                                                        thermal::PrintOutcome::kSent);
    ledger.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!reserved || *reserved != thermal::Reservation::kReserved || !recorded) {
      std::fprintf(stderr, "ledger: job %d was not recorded\n", n);
      return 1;
    }

    start = Clock::now();
    for (int write = 0; write < 2; ++write) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) ||
          ::fdatasync(fd) != 0) {
        return 1;
      }
    }
    baseline.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  ::close(fd);
  store = base::unexpected(thermal::StoreError{"closed"});
  std::filesystem::remove_all(dir);
  std::fprintf(stderr, "ledger: measured on %s (%s)\n", file_system->c_str(), parent.c_str());
  return bench::report_ratio("ledger", bench::median(ledger), bench::median(baseline), "1.5", "fs=" + *file_system);
}
