// The customer batch run, free of forms: every selected row is charged through its customer's
// stored payment record, logged (BatchLogCSV), recorded in the side database and the audit log,
// and an approved charge is posted as a received payment.
//
//   std::vector<BatchRow> rows = ...;     // the selection, taken once when the run starts
//   BatchRun run(settings, env, side, progress);
//   RunTotals totals = run.Run(rows);
//
// Every charge is committed to the charge ledger before it is sent and its outcome recorded
// there; a customer with an open charge is not charged (logged as held). Once its charge is on
// record, each row is read again from the company file (the customer's balance, and under a
// checked date filter the open invoices in its range): a row owed less than its amount, or
// nothing, is left out (logged, its ledger line closed as not sent); a company file that cannot
// be read stops the run before the row is sent.
//
// Outcomes per row: approved and posted (a success); declined (a failure); approved but not
// posted (a failure shown, logged and recorded as "charged, not posted", and kept open in the
// ledger so no later run charges the customer again); unknown (no readable answer after the
// request may have reached the gateway: recorded as such, the customer held, and the run stops,
// since the card may have been charged and the gateway is not answering as it should). A request
// refused before it could reach the gateway also stops the run: nothing was charged, as when the
// ledger cannot be written.
//
// The run holds no state beyond one call; user-interface thread only (SDK sessions, waits).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch/batch_posting.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/environment.h"
#include "app/payments/gateway_reply.h"
#include "app/sidedb/side_database.h"

namespace kj::batch {

// One selected customer as the grid listed it.
struct BatchRow {
  std::string customer;     // column 0
  std::string method;       // column 1
  std::string amount_text;  // column 2 as listed ("$1,234.50")
  std::string vault_id;     // column 3
  std::int64_t cents = 0;   // what is charged
  std::string last_four{};  // kept beside the stored record in the company file, when it is
};

struct RunSettings {
  std::string company;
  std::string brand;
  std::string description;
  std::string ar_account;
  std::string deposit_account;
  InvoiceWindow window;
  // Which path charges (the charge ledger's name): the window's run or the unattended one.
  std::string_view path = ledger::kPathBatch;
  // The customers the fill left out because of an open charge, with why: the run logs them.
  std::map<std::string, std::string> held;
};

// Where the run shows its progress and waits.
class RunProgress {
 public:
  virtual ~RunProgress() = default;
  // Starts an empty message window.
  virtual void Begin() = 0;
  // Puts a line on top of the message window and shows it.
  virtual void Line(const std::string& line) = 0;
  // The pause after each progress and result line (0.1 second, window events handled once).
  virtual void Pause() = 0;
  // The form post's reply, shown to the user (never waited for when nobody is there).
  virtual void ShowReply(const std::string& text) = 0;
};

struct RunTotals {
  int records = 0;
  int successes = 0;
  int failures = 0;
  int not_posted = 0;      // among the failures: charged, not posted
  int held = 0;            // left out or not sent: an earlier charge is unresolved
  int left_out = 0;        // not sent: read again before the charge, less or nothing is owed
  bool completed = false;  // false: the run stopped on an error (reported)
  std::string log_path;
};

// Side-database reference type of a charge whose received payment could not be made.
inline constexpr std::string_view kRefTypeNotPosted = "Batch-NotPosted";

// The request fragment that charges the row's stored record.
std::string BuildXML(a_PaymentFunctions::GatewayEnvironment& env, const RunSettings& s,
                     const BatchRow& row);

enum class RowResult;  // batch_loop.h

class BatchRun {
 public:
  // Charges are committed to `ledger` (the program's in the program, as the windows' context
  // holds it).
  BatchRun(RunSettings settings, a_PaymentFunctions::GatewayEnvironment& env,
           sidedb::SideDatabase side, RunProgress& progress, ledger::ChargeLedger& ledger)
      : s_(std::move(settings)), env_(env), side_(side), progress_(progress), ledger_(ledger) {}

  RunTotals Run(const std::vector<BatchRow>& rows);

 private:
  RowResult ProcessPayment(const BatchRow& row, const class BatchLogCSV& log);

  RunSettings s_;
  a_PaymentFunctions::GatewayEnvironment& env_;
  sidedb::SideDatabase side_;
  RunProgress& progress_;
  ledger::ChargeLedger& ledger_;
};

}  // namespace kj::batch
