// The charge-once sequence of one batch row, shared by the customer and the vendor batch: the
// charge goes on record in the ledger before anything is sent, what is owed is read again with
// the payer held, the request goes out once, its outcome is recorded, and an approved charge is
// posted to the company file by this run unless a reconciliation took the posting. Each batch
// brings what is its own: the charge and its intent (ChargeOnce), and the company-file reads and
// writes (ChargeOnceParts).
//
//   CustomerParts parts(...);  // NotOwedNow, Post, and optionally AfterPosted and Audit
//   RowResult r = RunChargeOnce(book, env, side, progress, log, charge_once, parts);
//
// Steps and what each outcome leaves:
//   1. the request fragment is written (a failure is reported under `form` and the empty request
//      goes out, which the gateway refuses);
//   1b. HeldFirst: a reason (what of the payer's money is in doubt) leaves the row out before
//      anything is on record (kHeld when an open charge of the ledger holds it, else kLeftOut);
//   2. BeginCharge: the intent committed, or kHeld (the payer has an open charge); a ledger that
//      cannot be written throws (nothing sent);
//   3. NotOwedNow: a reason closes the line as not sent and leaves the row out (kLeftOut); a
//      company file that cannot be read closes it the same way and throws (the run stops);
//   4. the request is sent once (SendRecordedCharge);
//   5. unknown: the line recorded as unknown and the run stops (StopOnUnknownOutcome);
//   6. the sent row (`sent_ref_type`) written to the side database; declined: recorded, logged,
//      kDeclined;
//   7. approved: recorded; a posting taken by a reconciliation is logged as recorded by it
//      (kPaid); otherwise Post writes the company-file entry: made, the line is posted (kPaid);
//      not made, the line stays open and holds the payer, the row is logged as not recorded
//      (`not_recorded_ref_type` row, kNotRecorded) and a stalled application gets its one box.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/batch/batch_log.h"
#include "app/batch/batch_loop.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/environment.h"
#include "app/payments/gateway_reply.h"
#include "app/sidedb/side_database.h"

namespace kj::batch {

// One row's charge as a batch words and records it.
struct ChargeOnce {
  const char* form;         // "BatchForm", "VendorBatch": errors are reported under it
  std::string company;
  StoredRecordCharge charge;
  ledger::ChargeIntent intent;
  bool form_post = false;   // sent by the form post rather than ProcessTransaction
  std::string payer;        // the log line's first column
  std::string method;       // the log line's method column ("ACH", the customer's method)
  std::string tail;         // "'<payer>' - ..." as the message window names the row
  const char* left_out_log;   // "Not charged: ": the log's status message of a row left out
  const char* left_out_line;  // "Not Charged For ": the message window's line
  // An unknown outcome stops the run with "<lead> (<reason>).  <advice>".
  std::string unknown_lead;
  std::string unknown_advice;
  std::string_view sent_ref_type;          // side-database row of a charge sent
  std::string_view not_recorded_ref_type;  // side-database row of an approved charge not posted
  const char* not_recorded_suffix;         // " - charged, not posted": the log's status message
  const char* not_recorded_reason;         // the ledger line's reason when not posted
  std::string_view payer_noun;             // "customer", "vendor": the stalled posting's box
};

// What only the batch knows.
class ChargeOnceParts {
 public:
  virtual ~ChargeOnceParts() = default;
  // Why the payer is not to be charged at all, asked before its charge goes on record (the one
  // question of what of its money is in doubt, with nobody to answer it); nullopt: nothing is.
  struct Held {
    std::string why;
    bool open_charge = false;  // an open charge of the ledger holds it
  };
  virtual std::optional<Held> HeldFirst() { return std::nullopt; }
  // Why the row is not to be charged, read from the company file once the charge is on record
  // and the payer held; nullopt: it is owed. Throws when the company file cannot be read.
  virtual std::optional<std::string> NotOwedNow() = 0;
  // Writes the company-file entry of the approved charge (`line`: the row's log line, to which a
  // step may add to the status message). Its reference, or nullopt when it was not made.
  virtual std::optional<std::string> Post(const a_PaymentFunctions::GatewayReply& reply,
                                          BatchLogLine& line) = 0;
  // After the ledger line is posted with `reference`.
  virtual void AfterPosted(const std::string& reference,
                           const a_PaymentFunctions::GatewayReply& reply) {
    (void)reference;
    (void)reply;
  }
  // Each outcome once it is recorded and logged: `detail` the transaction id's text ("" for a
  // declined charge), `reason` the unknown outcome's.
  virtual void Audit(a_PaymentFunctions::TransactionOutcome outcome, const std::string& detail,
                     const std::string& reason) {
    (void)outcome;
    (void)detail;
    (void)reason;
  }
};

// Runs the sequence above for one row. Throws to stop the run (ledger not writable, company file
// unreadable, unknown outcome, a request that could not be sent).
RowResult RunChargeOnce(ledger::ChargeLedger& book, a_PaymentFunctions::GatewayEnvironment& env,
                        const sidedb::SideDatabase& side, RunProgress& progress,
                        const BatchLogCSV& log, const ChargeOnce& row, ChargeOnceParts& parts);

}  // namespace kj::batch
