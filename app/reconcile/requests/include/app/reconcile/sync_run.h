// One reconciliation run as Start Sync starts it, once the entries are checked and confirmed:
// the work tables emptied, the run numbered in synclog, the company file's customers copied, the
// gateway's transactions read from the start date and imported, and, with automatic linking,
// sales, voids and returns, and settlements posted in that order.
//
//   SyncRunChoices c{.company = "AcmeBooks", .start_date = "12/01/26", .revenue_account = ...};
//   SyncRunOutcome o = RunSync(c, ProgramSideDatabase(), ProgramSyncMessages(), env, services,
//                              ledger);
//
// `ledger` is the charge ledger the run reads and resolves: the caller's (the program's own,
// which its menu hands to the window).
//
// Every step shows its progress line (the message window is repainted after each, so a long run
// is seen moving) and writes its "Sync Process:  ..." entry to the verbose log. A gateway read
// that fails, or whose import stops on an error, is reported by the reader and recorded against
// the run, so the run does not count as a sync: the next run's default start date stays where
// it was. The posting steps still run (over what was imported, often nothing).
//
// A run counts as a sync only once it finished: one killed or stopped midway leaves the default
// start date where it was, and every record it had not posted held for the next run. An
// accounting application that goes away mid-run ends the run at once with one report that
// names how many gateway transactions are held. A record a person skipped in a manual review is
// left out of the automatic run (a manual run lists it, marked). How a stopped run is resumed:
// posting.h and held_records.h.
//
// Failures of the steps themselves (the side database cannot be opened or cleared, the message
// window fails) leave as exceptions for the caller's handler; the stages report their own.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/payments/environment.h"
#include "app/payments/gateway_query.h"
#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"

namespace kj::ledger {
class ChargeLedger;
}

namespace kj::reconcile {

// What the reconciliation window holds for one run.
struct SyncRunChoices {
  std::string company;
  std::string start_date;  // as typed: the gateway read gets it unchanged
  std::string revenue_account;
  std::string asset_account;
  std::string bank_account;  // may be empty
  std::int16_t link_to_customer = 0;  // the check box's value: 1 names customers on the entries
  std::string brand;  // the window's brand, whose receipts a reviewed record is posted as; empty:
                      // the program's
};

struct SyncRunOutcome {
  std::int64_t batch_id = 0;
  bool gateway_read = false;  // the gateway's list was read and imported to its end
  bool finished = false;      // every step ran: the run counts as a sync
  // The side database could not be opened or used (reported once, when it was opened): the
  // run read and posted nothing.
  bool no_side_database = false;
};

// The report of a gateway read that failed (`report`, "a_PaymentFunctions - Encountered error
// on BuildSyncArray...: <description>", with the failure's `number`) as the run shows it: for a
// list that broke off or a gateway that stopped answering, what happened and what to do (run
// again with the kept start date; no settlement is deposited meanwhile); any other as it stands.
std::string ReadFailureText(const std::string& report, std::int32_t number);

// Reads into the charge ledger the gateway's list of every stretch of the past the ledger
// cannot vouch for and, once a program, the list since its newest line, and shows what that
// found. A list that cannot be read is not shown here: the posting then holds the sales and
// credits it cannot tell the payer of, and tells that once. Every run calls it before it posts.
void ReadTheLedgersPast(kj::ledger::ChargeLedger& ledger,
                        a_PaymentFunctions::GatewayEnvironment& env, const std::string& company,
                        SyncMessages& messages);

// The steps every run makes before it posts: tables emptied, synclog row, customers, gateway
// read. Manual linking stops here and hands the imported records to the review windows.
SyncRunOutcome ReadIntoSideDatabase(const SyncRunChoices& choices, const sidedb::SideDatabase& side,
                                    SyncMessages& messages,
                                    a_PaymentFunctions::GatewayEnvironment& env,
                                    a_PaymentFunctions::HistoryServices& services,
                                    kj::ledger::ChargeLedger& ledger);

// The automatic run. The gateway is read through the fetch of `env`'s gateway kind.
SyncRunOutcome RunSync(const SyncRunChoices& choices, const sidedb::SideDatabase& side,
                       SyncMessages& messages, a_PaymentFunctions::GatewayEnvironment& env,
                       a_PaymentFunctions::HistoryServices& services,
                       kj::ledger::ChargeLedger& ledger);

}  // namespace kj::reconcile
