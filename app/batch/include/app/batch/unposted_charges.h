// The payers a batch leaves out: those with an open charge in the charge ledger (app/ledger)
// that cannot be resolved without a person. Each open charge is first resolved as far as it can
// be: an unknown outcome through the gateway's transaction list, an approved charge by looking
// for its posting in the company file (a received payment, or for a vendor a bill payment, with
// the reference number "G" and the gateway's transaction id, however it got there). Nobody is
// asked: the batch fills and the unattended run leave the payer out and say why.
//
// A ledger that cannot be read throws ledger::LedgerError: nothing may be charged then.
// User-interface thread only.
#pragma once

#include <map>
#include <string>

#include "app/ledger/charge_guard.h"
#include "app/payments/environment.h"

namespace kj::batch {

// The guard's services of a batch: nobody to ask; the company file checked for postings
// (engine::GuardWithBooks, which the windows share).
ledger::GuardServices BatchGuard(a_PaymentFunctions::GatewayEnvironment& env, bool bills);

// Charges an earlier version of the program kept open in the side database's table
// "batchunposted" (customer, transid, amount, chargedate, posted, and for vendors kind "bill")
// become charged-not-posted lines of the ledger, once each, so an upgrade forgets no hold.
// Throws when the side database or the ledger cannot be read.
void ImportOlderHolds(ledger::ChargeLedger& book, const std::string& company);

// The held payers of the company in `book` (after ImportOlderHolds), each with why it is held.
std::map<std::string, std::string> HeldPayers(ledger::ChargeLedger& book,
                                              a_PaymentFunctions::GatewayEnvironment& env,
                                              const std::string& company, bool bills);

}  // namespace kj::batch
