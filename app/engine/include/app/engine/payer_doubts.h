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
// person and they answered Yes (No the default); a batch, with nobody to answer, leaves the payer
// out with the doubt's text in its log. Every path asks through AskMoneyInDoubt: a new kind of
// doubt is added here, once, not on each path.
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

// The kept review's sales whose posting would pay `customer` (rows not marked to skip): those
// linked to it, and those linked to a new customer of its name, which the posting does not make
// again but pays the customer that holds the name. Count 0 when no review is kept or none of its
// rows pays the customer. Reads the company's side database, opened as every use opens it
// (checked and made whole at its first opening); the amounts of at most the first 10,000 such
// rows are summed. Throws when the file cannot be used (sidedb::UnusableSideFile: its
// description names the file and what to do) or read.
KeptReviewSales KeptReviewSalesOf(const std::string& company, const std::string& customer);

// One kind of money in doubt: what it is, and the sentence that tells the person what to settle
// before the payer is charged.
struct MoneyInDoubt {
  std::string text;
  std::string what_to_do;
};

// The customer's money beside the ledger that a charge of its invoices could take a second
// time, one each (empty: none). Asks the company file and the side database; throws when either
// cannot answer.
std::vector<MoneyInDoubt> InvoiceMoneyInDoubt(const std::string& company,
                                              const std::string& customer);

struct DoubtQuestion {
  std::string company;
  std::string payer;
  std::string instrument;  // the card or account about to be charged (the ledger's form)
  // The customer whose invoices the charge pays (open invoices or a chosen one), whose money
  // beside the ledger is asked about too; empty when the charge pays no invoice.
  std::string invoices_of;
  std::string amount;  // as the question shows it ("151.00")
  bool credit = false;  // the charge is a credit to the payer (a vendor's payment), not a sale
};

// Why a payer is held, and what the person settles before it is charged (or paid) again.
struct HeldFor {
  std::string why;
  std::string what_to_do;
  bool open_charge = false;  // an open charge of the ledger (else the payer's money beside it)
};

// Asks the whole question for one charge. True: nothing is in doubt, or the person at the
// window (services.ask) said Yes to each doubt. False: the payer is held; `held` says why. A
// side database that cannot answer holds the payer (its file named, and what to do); the
// ledger's and the company file's failures are thrown.
bool AskMoneyInDoubt(ledger::ChargeLedger& book, const ledger::GuardServices& services,
                     const DoubtQuestion& q, HeldFor* held);

}  // namespace kj::engine
