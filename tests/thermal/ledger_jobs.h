/*
 * Gives the ledger tests and their helper process one fixed print job in which only the job id
 * varies, so separate processes that reserve the same id present the same record.
 */
#pragma once
// The print jobs the ledger tests reserve.

#include <string>

#include "src/thermal/store.h"

namespace thermal_test {

inline constexpr const char* kOrigin = "https://shop.example";
inline constexpr const char* kTenant = "tenant-1";
// Both printers are written as destination_key prints them: compact, with connectionType first.
inline constexpr const char* kPrinterA = R"({"connectionType":"NETWORK","host":"10.0.0.5","port":9100})";
inline constexpr const char* kPrinterB = R"({"connectionType":"SYSTEM","systemName":"Kitchen"})";

inline thermal::PrintJob standard_job(std::string job_id) {
  thermal::PrintJob job;
  job.origin = kOrigin;
  job.tenant = kTenant;
  job.job_id = std::move(job_id);
  job.document_id = "1001";
  job.destination = kPrinterA;
  job.copy = 0;
  job.digest = std::string(64, 'a');
  job.account = "account-7";
  job.attempt = thermal::AttemptKind::kFirstPrint;
  job.document_kind = thermal::DocumentKind::kReceipt;
  return job;
}

}  // namespace thermal_test
