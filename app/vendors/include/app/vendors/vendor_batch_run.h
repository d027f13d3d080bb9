// The vendor batch run, free of forms: every selected bill is paid by an ACH credit to its
// vendor's stored payment record at the gateway, logged in the vendor batch log
// (VendorBatchLogCSV), recorded in the side database ("Batch-CD"), and an approved payment is
// recorded as a bill payment against that bill in the company file.
//
//   std::vector<VendorBatchRow> rows = ...;  // the selection, taken once when the run starts
//   VendorBatchRun run(settings, env, side, progress);
//   kj::batch::RunTotals totals = run.Run(rows);
//
// The loop, the log writer, the gateway step and the hold of unrecorded payments are the
// customer batch's (app/batch). Outcomes per bill: paid and recorded (a success); declined (a
// failure); paid, not recorded (the bill payment was refused: a failure shown, logged and
// recorded apart, and the bill held out of later fills until its bill payment exists); unknown
// (recorded as such, and the run stops). Once its payment is on record in the ledger, each
// bill is read again from the company file: a bill paid meanwhile, gone, or owing less than the
// row's amount is left out (logged, its ledger line closed as not sent); a company file that
// cannot be read stops the run before the bill is paid. A row that does not name its bill's TxnID
// is paid as the one open bill of its vendor with its number, and not at all when there is none
// or there are several.
//
// The run holds no state beyond one call; user-interface thread only (SDK sessions, waits).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/accounting/payment_postings.h"
#include "app/batch/batch_log.h"
#include "app/batch/batch_run.h"
#include "app/payments/environment.h"
#include "app/sidedb/side_database.h"

namespace kj::vendors {

// One selected bill as the grid listed it.
struct VendorBatchRow {
  std::string vendor;       // column 1
  std::string bill_ref;     // column 2: shown, logged and sent as the order id
  std::string amount_text;  // column 3 as listed ("$1,234.50")
  std::string vault_id;     // column 6
  std::int64_t cents = 0;   // what is paid
  // The bill itself, as the fill read it: the bill payment applies to this TxnID, never to
  // whichever bill its reference number finds first.
  a_KJFunctions::KnownBill bill;
};

struct VendorRunSettings {
  std::string company;
  std::string description;
  // The vendors the fill left out because of an open payment in the charge ledger, with why.
  std::map<std::string, std::string> held;
};

inline constexpr std::string_view kVendorBatchLogHeader =
    "Vendor Name, Method of Payment, Amount, Vault ID, Status Code, Status Message, "
    "Transaction ID, Auth Code, AVS Code, AVS Msg, CVV2 Code, CVV2 Message";
// The vendor name keeps its apostrophes; only commas and line breaks leave it.
inline constexpr kj::batch::BatchLogFormat kVendorBatchLog{kVendorBatchLogHeader, "",
                                                           "VendorBatch"};

// Side-database reference types of the vendor batch.
inline constexpr std::string_view kRefTypeVendorBatch = "Batch-CD";
inline constexpr std::string_view kRefTypeVendorNotRecorded = "Batch-CD-NotRecorded";

// The request fragment that credits the vendor's stored record. Throws what the settings
// look-ups throw.
std::string BuildVendorBatchXML(a_PaymentFunctions::GatewayEnvironment& env,
                                const VendorRunSettings& s, const VendorBatchRow& row);

class VendorBatchRun {
 public:
  // Payments are committed to `ledger` (the program's in the program).
  VendorBatchRun(VendorRunSettings settings, a_PaymentFunctions::GatewayEnvironment& env,
                 sidedb::SideDatabase side, kj::batch::RunProgress& progress,
                 kj::ledger::ChargeLedger& ledger)
      : s_(std::move(settings)), env_(env), side_(side), progress_(progress), ledger_(ledger) {}

  kj::batch::RunTotals Run(const std::vector<VendorBatchRow>& rows);

 private:
  kj::batch::RowResult ProcessPayment(const VendorBatchRow& row,
                                      const kj::batch::BatchLogCSV& log);

  VendorRunSettings s_;
  a_PaymentFunctions::GatewayEnvironment& env_;
  sidedb::SideDatabase side_;
  kj::batch::RunProgress& progress_;
  kj::ledger::ChargeLedger& ledger_;
};

}  // namespace kj::vendors
