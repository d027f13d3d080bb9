// Postings of a payment the gateway has already accepted: the received payment of a customer
// (applied to one invoice or automatically to the open ones) with its memo rewrites and e-mail
// marks, the payment of a vendor bill, and the two small changes they use.
//
// Every request runs in a round trip of its own (round_trip.h) and is retried while the
// application answers that a record is locked (locked_retry.h), with notices in MessageForm.
// GlobalCreateReceivePayment has no handler of its own: its failures reach the caller, which
// knows the gateway transaction and reports it. The others report their own failures.
//
// User-interface thread only.
#pragma once

#include <optional>
#include <string>

#include "app/accounting/gateway_date.h"

namespace platform::sdk {
class Record;
}

namespace a_KJFunctions {

// How often the invoice's TxnID is asked again while the look-up answers empty (it failed and
// reported) before the posting gives up with an error.
inline constexpr int kInvoiceLookupAttempts = 3;

struct ReceivePaymentArgs {
  std::string trans_id;         // the gateway's transaction id
  std::string company;
  std::string amount;           // as the window holds it ("125.00", "$1,234.50")
  std::string customer_name;
  std::string payment_method;
  std::string invoice_number;   // may be empty
  bool apply_to_invoice = false;
  std::string description;
  bool open_after = false;      // show the new payment in the application afterwards
  a_PaymentFunctions::TxnDateValue txn_date;
  std::string ar_account;       // left out when empty
  std::string deposit_account;  // left out when empty
};

// Adds the received payment; answers its TxnID, or the empty text when the application returned
// no payment record (a refusal, or a lock that outlasted the retries). The invoice is looked up
// by the customer and its number (another customer's invoice of that number is never the one);
// a number the customer holds no invoice of posts the payment auto-applied to its own invoices.
std::string GlobalCreateReceivePayment(const ReceivePaymentArgs& args);

// What became of a bill payment: recorded with its TxnID, or not, with the application's status
// and message (or, after a failure the procedure reported itself, the failure's description).
struct BillPaymentResult {
  bool recorded = false;
  std::string txn_id;
  int status_code = 0;
  std::string status_message;
};

// A bill as the caller's own bill query read it: its TxnID and its payable account (empty when
// the reply named none). Two bills of one vendor may share a reference number; the TxnID is the
// bill.
struct KnownBill {
  std::string txn_id;
  std::string ap_account;
};

// Pays the vendor's bill from the company's default bank account: the bill `known` names when
// given, else the one found by its exact reference number among the vendor's bills. A bill that
// is not found gives a payment without an applied-to entry. The application's answer is looked
// at: a refusal (or a lock that outlasted the retries) answers not recorded, with the status; a
// failure of the round trip is reported here and answers not recorded too.
BillPaymentResult GlobalCreatePayBill(const std::string& company, const std::string& trans_id,
                                      const std::string& amount, const std::string& vendor_name,
                                      const std::string& description, const std::string& bill_ref,
                                      const std::optional<KnownBill>& known = std::nullopt);

// What the company's settings add to a received payment the application has just recorded
// (`payment`, its answer's record: TxnID, EditSequence and the invoices it was applied to):
// with WriteInvoice on, the paid invoices' numbers joined by ", " become its memo and each is
// marked to be e-mailed (UpdateEmailInvoice, when MarkEmailBatch is on); with WriteDescMemo on,
// a non-empty `description` becomes its memo. Every program path that records a customer's
// received payment of a gateway charge ends with it.
void WritePaymentNotes(const std::string& company, const std::string& customer,
                       const std::string& description, const platform::sdk::Record& payment);

// Replaces the memo of a received payment.
void UpdatePaymentMemo(const std::string& txn_id, const std::string& memo,
                       const std::string& edit_sequence);

// Marks the customer's invoice to be e-mailed when the company's MarkEmailBatch flag is on.
void UpdateEmailInvoice(const std::string& invoice_number, const std::string& company,
                        const std::string& customer);

}  // namespace a_KJFunctions
