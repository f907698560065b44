// The printer store and print ledger on a real thermal.sqlite file.

#include "src/thermal/store.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/peers/peer_process.h"
#include "tests/thermal/ledger_jobs.h"

namespace {

using namespace std::chrono_literals;
using test_support::PeerProcess;
using thermal::AttemptKind;
using thermal::DocumentKind;
using thermal::PrintJob;
using thermal::Reservation;
using thermal_test::kOrigin;
using thermal_test::kPrinterA;
using thermal_test::kPrinterB;
using thermal_test::kTenant;
using thermal_test::standard_job;

const std::string kS =
    "Printer storage is unavailable. Nothing will be sent without a durable print record.";
const std::string kReused = "Print identity was reused with different data.";
const std::string kUncertain =
    "Print outcome is uncertain. Check the printer and use a deliberate reprint with a reason.";
const std::string kAttempted =
    "This document already has a print attempt. Check its outcome and enter a reprint reason.";

std::string helper_path() {
  const char* path = std::getenv("TAV_LEDGER_HELPER");
  return path != nullptr ? path : "";
}

std::string outcome(const base::Result<Reservation>& result) {
  if (!result) return result.error();
  return *result == Reservation::kReserved ? "reserved" : "already-sent";
}

class Ledger : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.reset();
    dir_ = std::filesystem::temp_directory_path() /
           ("ledger-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    reopen();
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  void reopen() {
    store_.reset();
    auto opened = thermal::open_printer_store(dir_);
    ASSERT_TRUE(opened) << opened.error().detail;
    store_.emplace(std::move(opened).value());
  }

  thermal::PrinterStore& store() { return *store_; }
  sqlite3* db() { return store_->connection(); }

  std::int64_t count(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db(), sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::int64_t n = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }
  std::int64_t jobs() { return count("SELECT COUNT(*) FROM jobs"); }

  std::string status_of(const std::string& job_id) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db(), "SELECT status FROM jobs WHERE job=?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, job_id.c_str(), -1, SQLITE_TRANSIENT);
    std::string status = "(none)";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      status = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return status;
  }

  void exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  void expect_outside_transaction() { EXPECT_NE(sqlite3_get_autocommit(db()), 0); }

  std::filesystem::path dir_;
  std::optional<thermal::PrinterStore> store_;
};

TEST_F(Ledger, OpensWithWriteAheadLogAndFullSync) {
  EXPECT_TRUE(std::filesystem::exists(dir_ / "thermal.sqlite"));
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db(), "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  EXPECT_EQ(count("PRAGMA synchronous"), 2);  // FULL
}

TEST_F(Ledger, CreatesMissingParentDirectories) {
  const auto nested = dir_ / "a" / "b" / "c";
  auto opened = thermal::open_printer_store(nested);
  ASSERT_TRUE(opened) << opened.error().detail;
  EXPECT_TRUE(std::filesystem::exists(nested / "thermal.sqlite"));
}

TEST_F(Ledger, OpeningFailsWhereTheDirectoryCannotBeMade) {
  const auto file = dir_ / "plain-file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(thermal::open_printer_store(file / "data"));
  // A directory in place of the database file cannot be opened either.
  const auto blocked = dir_ / "blocked";
  std::filesystem::create_directories(blocked / "thermal.sqlite");
  EXPECT_FALSE(thermal::open_printer_store(blocked));
}

TEST_F(Ledger, FirstReservationWinsAndRepeatsAreRefusedUntilSent) {
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "reserved");
  EXPECT_EQ(status_of("job-1"), "PENDING");
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), kUncertain);

  ASSERT_TRUE(record_print_outcome(store(), kOrigin, kTenant, "job-1", thermal::PrintOutcome::kSent));
  EXPECT_EQ(status_of("job-1"), "SENT");
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "already-sent");
  EXPECT_EQ(jobs(), 1);
  expect_outside_transaction();
}

TEST_F(Ledger, UncertainJobIsNeverReservedAgain) {
  ASSERT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "reserved");
  ASSERT_TRUE(record_print_outcome(store(), kOrigin, kTenant, "job-1",
                                   thermal::PrintOutcome::kUncertain));
  EXPECT_EQ(status_of("job-1"), "UNCERTAIN");
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), kUncertain);
  EXPECT_EQ(jobs(), 1);
}

TEST_F(Ledger, SameJobIdWithOtherDataIsRefused) {
  struct Case {
    const char* change;
    void (*apply)(PrintJob&);
    bool sent_first;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"digest", [](PrintJob& j) { j.digest = std::string(64, 'b'); }, false, kReused},
      {"digest after SENT", [](PrintJob& j) { j.digest = std::string(64, 'b'); }, true, kReused},
      {"document id", [](PrintJob& j) { j.document_id = "1002"; }, false, kReused},
      {"document kind", [](PrintJob& j) { j.document_kind = DocumentKind::kKitchen; }, false,
       kReused},
      {"no document id", [](PrintJob& j) { j.document_id.clear(); }, false, kReused},
      {"destination", [](PrintJob& j) { j.destination = kPrinterB; }, false, kReused},
      {"copy", [](PrintJob& j) { j.copy = 1; }, true, kReused},
      // Account, reason and attempt kind are not part of the identity.
      {"account", [](PrintJob& j) { j.account = "someone-else"; }, false, kUncertain},
      {"account after SENT", [](PrintJob& j) { j.account = "someone-else"; }, true,
       "already-sent"},
      {"reprint with reason",
       [](PrintJob& j) {
         j.attempt = AttemptKind::kReprint;
         j.reason = "jammed";
       },
       true, "already-sent"},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "reserved") << c.change;
    if (c.sent_first) {
      ASSERT_TRUE(record_print_outcome(store(), kOrigin, kTenant, "job-1",
                                       thermal::PrintOutcome::kSent));
    }
    PrintJob changed = standard_job("job-1");
    c.apply(changed);
    EXPECT_EQ(outcome(reserve_print_job(store(), changed)), c.expected) << c.change;
    EXPECT_EQ(jobs(), 1) << c.change;
    expect_outside_transaction();
  }
}

TEST_F(Ledger, OneAttemptPerDocumentPrinterAndCopyUnlessReprinted) {
  struct Case {
    const char* name;
    void (*apply)(PrintJob&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"same document, printer and copy", [](PrintJob&) {}, kAttempted},
      {"declared reprint",
       [](PrintJob& j) {
         j.attempt = AttemptKind::kReprint;
         j.reason = "paper jam";
       },
       "reserved"},
      {"another copy number", [](PrintJob& j) { j.copy = 1; }, "reserved"},
      {"another printer", [](PrintJob& j) { j.destination = kPrinterB; }, "reserved"},
      {"another document", [](PrintJob& j) { j.document_id = "1002"; }, "reserved"},
      {"another kind, same id", [](PrintJob& j) { j.document_kind = DocumentKind::kKitchen; },
       "reserved"},
      {"another business", [](PrintJob& j) { j.tenant = "tenant-2"; }, "reserved"},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_EQ(outcome(reserve_print_job(store(), standard_job("first"))), "reserved");
    PrintJob next = standard_job("second");
    c.apply(next);
    EXPECT_EQ(outcome(reserve_print_job(store(), next)), c.expected) << c.name;
    EXPECT_EQ(jobs(), c.expected == "reserved" ? 2 : 1) << c.name;
  }
}

TEST_F(Ledger, TestDrawerAndUnnamedJobsSkipTheDocumentCheck) {
  struct Case {
    DocumentKind kind;
    std::string document_id;
  };
  const std::vector<Case> cases = {{DocumentKind::kTest, "t-1"},
                                   {DocumentKind::kCashDrawer, "d-1"},
                                   {DocumentKind::kReceipt, ""},
                                   {DocumentKind::kTest, ""}};
  for (const auto& c : cases) {
    SetUp();
    PrintJob job = standard_job("a");
    job.document_kind = c.kind;
    job.document_id = c.document_id;
    ASSERT_EQ(outcome(reserve_print_job(store(), job)), "reserved");
    job.job_id = "b";
    EXPECT_EQ(outcome(reserve_print_job(store(), job)), "reserved")
        << thermal::document_kind_text(c.kind) << " '" << c.document_id << "'";
    // They still cannot reuse a job id.
    EXPECT_EQ(outcome(reserve_print_job(store(), job)), kUncertain);
  }
}

TEST_F(Ledger, StoresTheDocumentIdentityAndAuditColumns) {
  PrintJob job = standard_job("job-1");
  job.attempt = AttemptKind::kReprint;
  job.reason = "torn";
  ASSERT_EQ(outcome(reserve_print_job(store(), job)), "reserved");
  PrintJob unnamed = standard_job("job-2");
  unnamed.document_id.clear();
  ASSERT_EQ(outcome(reserve_print_job(store(), unnamed)), "reserved");
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE job='job-1' AND document='RECEIPT:1001' AND "
                  "reason='torn' AND account='account-7' AND copy=0 AND created LIKE '2%'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE job='job-2' AND document='' AND reason IS NULL"),
            1);
}

TEST_F(Ledger, FailedCommitWritesNothingAndLeavesNoTransaction) {
  sqlite3_commit_hook(db(), [](void*) { return 1; }, nullptr);  // every COMMIT fails
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), kS);
  expect_outside_transaction();
  sqlite3_commit_hook(db(), nullptr, nullptr);
  EXPECT_EQ(jobs(), 0);
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "reserved");
}

// A print costs its two syncs: the document check reads an index, not the
// whole ledger, and the statements kept between calls hold no read
// transaction (one would keep checkpoints from finishing) and no value.
TEST_F(Ledger, KeptStatementsAreIdleAndTheDocumentCheckUsesAnIndex) {
  ASSERT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "reserved");
  ASSERT_TRUE(record_print_outcome(store(), kOrigin, kTenant, "job-1", thermal::PrintOutcome::kSent));
  ASSERT_EQ(outcome(reserve_print_job(store(), standard_job("job-2"))), kAttempted);
  ASSERT_TRUE(approve_printer(store(), kOrigin, kTenant, kPrinterA, "80mm", true));
  ASSERT_TRUE(list_approvals(store(), kOrigin, kTenant));
  int kept = 0;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db(), nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(db(), stmt)) {
    ++kept;
    EXPECT_EQ(sqlite3_stmt_busy(stmt), 0) << sqlite3_sql(stmt);
    char* expanded = sqlite3_expanded_sql(stmt);
    ASSERT_NE(expanded, nullptr);
    EXPECT_EQ(std::string(expanded).find(kOrigin), std::string::npos) << expanded;
    sqlite3_free(expanded);
  }
  EXPECT_GE(kept, 5);

  sqlite3_stmt* plan = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db(),
                               "EXPLAIN QUERY PLAN SELECT EXISTS(SELECT 1 FROM jobs WHERE origin=?1 "
                               "AND tenant=?2 AND document=?3 AND destination=?4 AND copy=?5)",
                               -1, &plan, nullptr),
            SQLITE_OK);
  std::string steps;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    steps += "; ";
  }
  sqlite3_finalize(plan);
  EXPECT_NE(steps.find("jobs_by_document"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("SCAN jobs"), std::string::npos) << steps;
}

TEST_F(Ledger, ValuesOfTheWrongTypeAreStoreFailures) {
  exec("INSERT INTO jobs(origin,tenant,job,document,destination,copy,digest,account,status) "
       "VALUES('https://shop.example','tenant-1','big-copy','RECEIPT:1001','x',300,'d','a','SENT')");
  exec("INSERT INTO jobs(origin,tenant,job,document,destination,copy,digest,account,status) "
       "VALUES('https://shop.example','tenant-1','blob-digest','RECEIPT:1001','x',0,x'00','a',"
       "'SENT')");
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("big-copy"))), kS);
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("blob-digest"))), kS);
  expect_outside_transaction();

  exec("INSERT INTO approvals VALUES('https://shop.example','tenant-1','text-drawer','80mm','yes')");
  // TEXT affinity turns a number into text; a blob stays a blob.
  exec("INSERT INTO approvals VALUES('https://shop.example','tenant-1','blob-width',x'38306d6d',1)");
  EXPECT_FALSE(approval_for_destination(store(), kOrigin, kTenant, "text-drawer"));
  EXPECT_FALSE(approval_for_destination(store(), kOrigin, kTenant, "blob-width"));
  EXPECT_FALSE(list_approvals(store(), kOrigin, kTenant));
}

TEST_F(Ledger, RecordingAnOutcomeForNoReservedJobFails) {
  EXPECT_FALSE(record_print_outcome(store(), kOrigin, kTenant, "never-reserved",
                                    thermal::PrintOutcome::kSent));
}

TEST_F(Ledger, ReopeningKeepsEveryRow) {
  ASSERT_TRUE(approve_printer(store(), kOrigin, kTenant, kPrinterA, "80mm", true));
  ASSERT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "reserved");
  ASSERT_TRUE(record_print_outcome(store(), kOrigin, kTenant, "job-1", thermal::PrintOutcome::kSent));
  ASSERT_EQ(outcome(reserve_print_job(store(), standard_job("job-2"))), kAttempted);
  PrintJob pending = standard_job("job-3");
  pending.copy = 2;
  ASSERT_EQ(outcome(reserve_print_job(store(), pending)), "reserved");

  reopen();
  reopen();
  EXPECT_EQ(jobs(), 2);
  EXPECT_EQ(status_of("job-1"), "SENT");
  EXPECT_EQ(status_of("job-3"), "PENDING");
  auto approval = approval_for_destination(store(), kOrigin, kTenant, kPrinterA);
  ASSERT_TRUE(approval) << approval.error().detail;
  EXPECT_EQ(approval->width, "80mm");
  EXPECT_TRUE(approval->drawer);
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "already-sent");
}

TEST_F(Ledger, ApprovalsReplaceListInKeyOrderAndRemove) {
  ASSERT_TRUE(approve_printer(store(), kOrigin, kTenant, kPrinterB, "58mm", false));
  ASSERT_TRUE(approve_printer(store(), kOrigin, kTenant, kPrinterA, "58mm", false));
  ASSERT_TRUE(approve_printer(store(), kOrigin, kTenant, kPrinterA, "80mm", true));  // replaces
  ASSERT_TRUE(approve_printer(store(), kOrigin, "tenant-2", kPrinterA, "58mm", false));

  auto rows = list_approvals(store(), kOrigin, kTenant);
  ASSERT_TRUE(rows) << rows.error().detail;
  ASSERT_EQ(rows->size(), 2U);
  EXPECT_EQ((*rows)[0].destination, kPrinterA);  // NETWORK keys sort before SYSTEM keys
  EXPECT_EQ((*rows)[0].width, "80mm");
  EXPECT_TRUE((*rows)[0].drawer);
  EXPECT_EQ((*rows)[1].destination, kPrinterB);
  EXPECT_FALSE((*rows)[1].drawer);

  auto keys = approved_destinations(store(), kOrigin, kTenant);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->size(), 2U);

  EXPECT_FALSE(approval_for_destination(store(), kOrigin, kTenant, "not approved"));
  EXPECT_FALSE(approval_for_destination(store(), "https://other.example", kTenant, kPrinterA));

  ASSERT_TRUE(remove_approval(store(), kOrigin, kTenant, kPrinterA));
  ASSERT_TRUE(remove_approval(store(), kOrigin, kTenant, kPrinterA));  // absent: no failure
  rows = list_approvals(store(), kOrigin, kTenant);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ((*rows)[0].destination, kPrinterB);
  EXPECT_TRUE(approval_for_destination(store(), kOrigin, "tenant-2", kPrinterA));
}

TEST_F(Ledger, TextIsBoundNeverSpliced) {
  const std::string hostile = "x'); DROP TABLE jobs; --";
  PrintJob job = standard_job(hostile);
  job.document_id = hostile;
  job.reason = hostile;
  ASSERT_EQ(outcome(reserve_print_job(store(), job)), "reserved");
  ASSERT_TRUE(approve_printer(store(), hostile, hostile, hostile, "80mm", false));
  EXPECT_EQ(jobs(), 1);
  EXPECT_EQ(status_of(hostile), "PENDING");
  auto rows = list_approvals(store(), hostile, hostile);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ((*rows)[0].destination, hostile);
}

// --- other processes on the same file --------------------------------------------

TEST_F(Ledger, WriteLockHeldPastTheBusyTimeoutFailsAndWritesNothing) {
  auto holder = PeerProcess::start(helper_path(), {"hold-lock", dir_.string(), "8000"});
  ASSERT_TRUE(holder.wait_for_line("locked", 10s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), kS);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms) << "gave up before the time-out";
  expect_outside_transaction();
  holder.kill_and_wait(SIGKILL);
  EXPECT_EQ(jobs(), 0);
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "reserved");
}

TEST_F(Ledger, WriteLockHeldBrieflyIsWaitedFor) {
  auto holder = PeerProcess::start(helper_path(), {"hold-lock", dir_.string(), "700"});
  ASSERT_TRUE(holder.wait_for_line("locked", 10s));
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), "reserved");
  ASSERT_TRUE(holder.wait_for_line("released", 10s));
}

TEST_F(Ledger, ProcessKilledBetweenReservationAndOutcomeLeavesThePendingRow) {
  {
    auto printer = PeerProcess::start(helper_path(), {"reserve-and-wait", dir_.string(), "job-1"});
    ASSERT_TRUE(printer.wait_for_line("reserved", 10s));
    printer.kill_and_wait(SIGKILL);
  }
  reopen();
  EXPECT_EQ(status_of("job-1"), "PENDING");
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-1"))), kUncertain);
  EXPECT_EQ(outcome(reserve_print_job(store(), standard_job("job-2"))), kAttempted);
  EXPECT_EQ(jobs(), 1);
}

TEST_F(Ledger, ConcurrentIdenticalReservationsHaveExactlyOneWinner) {
  const auto gate = dir_ / "gate";
  std::vector<PeerProcess> racers;
  for (int i = 0; i < 8; ++i) {
    racers.push_back(
        PeerProcess::start(helper_path(), {"reserve", dir_.string(), "job-1", gate.string()}));
  }
  std::this_thread::sleep_for(300ms);  // let them all open the file and wait at the gate
  std::ofstream(gate) << "go";
  int winners = 0;
  int refused = 0;
  for (auto& racer : racers) {
    auto line = racer.wait_for_line("", 20s);
    ASSERT_TRUE(line);
    if (*line == "reserved") ++winners;
    if (*line == kUncertain) ++refused;
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(jobs(), 1);
}

}  // namespace
