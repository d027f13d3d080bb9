// What of a payer's money is in doubt: the one question every charging path asks before it
// sends (the keyed, swipe and check-scan windows and the stored-record charge through
// SubmitPayment; the customer batch and the unattended run through the batch run; the vendor
// window and batch for a vendor's payments).
//
// The answer, in the order it is asked:
// - the charge ledger's open charges of the payer (ledger::ClearPayer): a charge sent and not
//   answered, one of unknown outcome (its request may still land, or the gateway's list cannot
//   show it), one approved or found at the gateway and not yet recorded in the company file;
// - for a charge of a customer's invoices, the customer's money that no invoice took yet:
//   a credit of the program's own payments in the company file (a received payment "G<id>" with
//   an unused amount, what is left of a found sale after its invoices), and gateway sales
//   linked to the customer in a manual review that was kept and not yet posted (the review's
//   rows in the side database), which would pay those invoices once posted.
// A charge goes out only when the answer is empty, or when a window has shown each doubt to the
// person and they answered Yes (No the default); a batch leaves the payer out with the doubt's
// text in its log. A new kind of doubt is added here, once, not on each path.
//
// Each look-up that cannot be made throws (nothing is sent on a guess). User-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/ledger/charge_guard.h"
#include "app/ledger/charge_ledger.h"

namespace kj::engine {

// Gateway sales a kept manual review links to one customer.
struct KeptReviewSales {
  int count = 0;
  std::int64_t cents = 0;
  bool cents_whole = true;  // false: rows past the read limit or amounts not read; cents is less
  std::string listed;  // when the review was listed, as the review keeps it
};

// The kept review's sales linked to `customer` (rows not marked to skip); count 0 when no review
// is kept or none of its rows names the customer. Reads the company's side database only; the
// amounts of at most the first 10,000 such rows are summed.
KeptReviewSales KeptReviewSalesOf(const std::string& company, const std::string& customer);

// The customer's money beside the ledger that a charge of its invoices could take a second
// time, one sentence each (empty: none). Asks the company file and the side database.
std::vector<std::string> InvoiceMoneyInDoubt(const std::string& company,
                                             const std::string& customer);

struct DoubtQuestion {
  std::string company;
  std::string payer;
  std::string instrument;  // the card or account about to be charged (the ledger's form)
  // The customer whose invoices the charge pays (open invoices or a chosen one), whose money
  // beside the ledger is asked about too; empty when the charge pays no invoice.
  std::string invoices_of;
  std::string amount;  // as the question shows it ("151.00")
};

// Asks the whole question for one charge. True: nothing is in doubt, or the person at the
// window (services.ask) said Yes to each doubt. False: the payer is held; `why_held` says why.
bool AskMoneyInDoubt(ledger::ChargeLedger& book, const ledger::GuardServices& services,
                     const DoubtQuestion& q, std::string* why_held);

}  // namespace kj::engine
