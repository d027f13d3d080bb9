// What the customer payment windows (keyed, swipe) write into the accounting application after
// an approval: a new customer made from the billing party, the stored-record id with the
// preferred payment method, and the payment itself as the apply method says (a received
// payment, a new sales receipt, or an existing receipt stamped). Each call is one step of
// PaymentSteps::RecordApproval and runs through AfterApproval, so a failure is reported with
// the gateway's transaction id and the next step still runs.
//
// User-interface thread only (the request layer's sessions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/entries.h"
#include "app/engine/submit.h"
#include "app/shell/log_format.h"

namespace kj::engine {

// The window's choices for recording the payment.
struct PostingChoice {
  ApplyMethod method = ApplyMethod::kOpenInvoices;
  std::string invoice;          // the chosen invoice (a specific invoice)
  std::string sales_receipt;    // the chosen receipt (an existing receipt)
  std::string item;             // a new sales receipt's line
  std::string payment_method;   // the payment method's name
  std::string ar_account;       // the A/R account of a received payment
  std::string deposit_account;  // the account the payment is deposited to
};

// The side database's reference type of the posting the apply method makes.
std::string_view RefTypeFor(ApplyMethod method);

// What the payment pays, as the charge ledger names it ("invoice 1001", "open invoices", ...).
std::string PaysText(const PostingChoice& choice);

// The longest order id the gateway takes.
inline constexpr std::size_t kMaxOrderIdLength = 40;

// Whether every list of the gateway gives `order_id` back as it was sent: letters, digits and
// hyphens (the lists drop apostrophes and escape markup), at most kMaxOrderIdLength of them.
bool OrderIdListedUnchanged(std::string_view order_id);

// The program's own order reference for a sale that names no document the lists give back: 12
// hex digits of a hash of the company and the payer, "-", the local day, "-" and the sale's own
// mark (`NewSaleMark`: the time of day and six hex digits drawn for it), as
// "3FA94C21D07B-20261217-142305A1B2C3". The payer is read back from it, and each sale has its
// own: a sale found in the gateway's list is its own sale's answer, never another's of the same
// payer and day. A retry of one sale sends the reference again (`SaleReference`), so the
// gateway's duplicate test sees it as a repeat; a new sale, a person's deliberate repeat
// included, is numbered apart.
inline constexpr std::size_t kPayerPartLength = 12;
inline constexpr std::size_t kProgramOrderIdLength = kPayerPartLength + 1 + 8 + 1 + 12;
std::string ProgramOrderId(const std::string& company, const std::string& payer,
                           const LogDateTime& day, std::string_view sale);
// A sale's own mark: HHMMSS of `now` and six hex digits no other sale of the second shares.
std::string NewSaleMark(const LogDateTime& now);
// Whether `order_id` has the form of the program's own reference (of any payer and day; the
// form of earlier versions, "<payer part>-<day>" with no mark, included), and whether it is the
// reference of `payer` in `company` (of any day): the payer a found sale of the program names is
// read back so.
bool IsProgramOrderId(std::string_view order_id);
bool IsProgramOrderIdOf(std::string_view order_id, const std::string& company,
                        const std::string& payer);

// What the gateway records as the payment's order, so that the sale can be found in its list by
// it: the chosen invoice or sales receipt where its number comes back unchanged, else a new
// reference of the program's own for the payer (open invoices, a new sales receipt, a number of
// other characters).
std::string OrderIdFor(const PostingChoice& choice, const std::string& company,
                       const std::string& payer);

// The order id of the sale a window is making, fixed once for the sale: every retry of it (a
// lost reply, a swipe again, Process again after a held or refused send) sends the same one, so
// the ledger's line and the gateway's list name one sale. The sale is the same while the
// company, payer, apply method, document and amount are; it ends with the gateway's answer
// (approved or declined), and a person's word to charge again makes it a new sale.
class SaleReference {
 public:
  // The sale's order id: the kept one while the sale is the same, else OrderIdFor's.
  std::string For(const PostingChoice& choice, const std::string& company,
                  const std::string& payer, std::int64_t cents);
  // A new reference for a sale the person chose to charge again; none when the order id is a
  // document's number (the document is the order whatever the person says).
  std::optional<std::string> Renew();
  // The gateway answered: the next sale is a new one.
  void End();

 private:
  std::string key_, company_, payer_, order_id_;
};

// Adds the customer `name` with the billing party's names, contact and address; answers the
// name the later steps use: the one it was added under (cut to the application's length), or
// `name` when such a customer exists already. A refusal is thrown.
std::string AddNewCustomer(const std::string& company, const std::string& name,
                           const Party& billing, const std::string& payment_method);

// Writes the gateway's stored-record value into the customer's field and the payment method as
// its preferred one (each a step of its own).
void SaveStoredRecord(const PaymentContext& ctx, const std::string& trans_id,
                      const std::string& value, const std::string& customer,
                      const std::string& billing_company, const std::string& payment_method);

// Records the approved payment; answers the accounting reference ("" when it failed, reported).
std::string RecordPosting(const PaymentContext& ctx, const PostingChoice& choice,
                          const PaymentEntries& entries, const std::string& customer,
                          const std::string& trans_id);

}  // namespace kj::engine
