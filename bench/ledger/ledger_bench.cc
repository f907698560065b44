// One print job in the ledger (its reservation, then its outcome) against
// the durable writes it needs: two 4 KiB appends, each followed by
// fdatasync, to a file in the directory of thermal.sqlite. Medians over 1000
// rounds, the two measured in turn in the same run; WAL checkpoints happen
// where SQLite makes them and are part of the measurement.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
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

int main() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("bench-ledger-" + std::to_string(::getpid()));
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
  for (int n = 0; n < kRounds; ++n) {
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
  bench::report_ratio("ledger", median(ledger), median(baseline), "1.5");
  return 0;
}
