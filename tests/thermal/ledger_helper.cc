// A second process on thermal.sqlite, for the ledger tests:
//   ledger_helper hold-lock DIR MS         take the write lock, say "locked", hold it MS ms
//   ledger_helper reserve DIR JOB [GATE]   wait for file GATE to exist, reserve the standard
//                                          job JOB, print "reserved", "already-sent" or the error
//   ledger_helper reserve-and-wait DIR JOB reserve, say so, then wait to be killed (the outcome
//                                          is never recorded)

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "src/thermal/store.h"
#include "tests/thermal/ledger_jobs.h"

namespace {

int say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return 0;
}

std::string reserve(thermal::PrinterStore& store, const std::string& job_id) {
  auto result = thermal::reserve_print_job(store, thermal_test::standard_job(job_id));
  if (!result) return result.error();
  return *result == thermal::Reservation::kReserved ? "reserved" : "already-sent";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string command = argv[1];
  auto store = thermal::open_printer_store(argv[2]);
  if (!store) return say("open failed: " + store.error().detail), 1;

  if (command == "hold-lock") {
    if (sqlite3_exec(store->connection(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      return say("lock failed"), 1;
    }
    say("locked");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argv[3])));
    sqlite3_exec(store->connection(), "ROLLBACK", nullptr, nullptr, nullptr);
    return say("released");
  }
  if (command == "reserve") {
    if (argc > 4) {
      while (!std::filesystem::exists(argv[4])) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return say(reserve(*store, argv[3]));
  }
  if (command == "reserve-and-wait") {
    say(reserve(*store, argv[3]));
    for (;;) ::pause();
  }
  return 2;
}
