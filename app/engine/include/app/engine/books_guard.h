// The charge ledger's guard as every charging path uses it: an approved charge that is not
// marked posted in the ledger is first looked for in the company file (its received payment,
// sales receipt or bill payment "G<transaction id>", however it got there) before anybody is
// told to record it or asked to charge again. The windows and the batches share it.
//
// User-interface thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/ledger/charge_guard.h"
#include "app/payments/environment.h"

namespace kj::engine {

// Whether the company file of the charge holds its posting "G<transaction id>": a bill payment
// for a vendor's charge, a received payment for one that pays open items, else a sales receipt.
// Throws when the company file cannot tell.
bool PostingInBooks(const ledger::ChargeEntry& entry);

// Whether the company file of the charge holds the journal entry "G<transaction id>". Throws
// when the company file cannot tell.
bool JournalEntryInBooks(const ledger::ChargeEntry& entry);

// A payment of the charge's payer and amount that a person recorded by hand (a received payment
// or sales receipt of a customer, a bill payment to a vendor, under any reference but the
// program's "G<digits>") dated from the day before the charge's line: "'HAND-1' of 2026-12-18";
// none when the file holds none. Throws when the company file cannot be asked.
std::optional<std::string> RecordedByHand(const ledger::ChargeEntry& entry);

// Whether the company file holds the listed sale "G<transaction id>" as a received payment, a
// sales receipt, a journal entry or a bill payment; `payer` (when given) gets the customer a
// payment or sales receipt names. Throws when the company file cannot tell.
bool SaleInBooks(const std::string& company, const ledger::ListedSale& sale,
                 std::string* payer = nullptr);

// Whether a listed sale is the program's own and whom the company file names as its payer.
// Own: its order id is the program's reference (whose payer is read back from it), a batch's
// "<record>-<day>" (the customers of that stored record), an invoice or sales receipt of the
// company file (its customer; of several, the one of the stored record charged, else those the
// reconciliation's customer match takes), or for a payment out a bill's reference (its vendor).
// Where the reference names nobody the file holds, the customers the reconciliation's match
// takes (company name, contact, e-mail, phone, full name). Anything else is not the program's.
// Throws when the company file cannot be asked.
ledger::SalePayer NameListedPayer(const std::string& company, const ledger::ListedSale& sale);

// The guard's services: `ask` the person (empty: nobody there), the company file checked for
// postings and for a journal entry that stands in for one (a file that cannot tell leaves the
// charge open).
ledger::GuardServices GuardWithBooks(a_PaymentFunctions::GatewayEnvironment& env,
                                     std::function<bool(const std::string&)> ask);

}  // namespace kj::engine
