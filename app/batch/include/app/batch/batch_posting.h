// The batch's received payment for one approved charge: added for the customer, applied to the
// invoices the charged amount came from (or left to the application's automatic application),
// retried while a record it needs is locked, then the e-mail marks and the memo changes the
// company's settings ask for.
//
//   PostingRequest p{...};                // the row's customer, method and cents, the window's
//   std::string txn = CreateReceivePayment(p);  // lists and date filter; "" when none was made
//
// The payment is applied by the filter that produced the amount: the invoice dates when
// "Invoice Date Between" is checked, the due dates when "Due Date Between" is, else
// automatically. Applied-to entries pay the listed invoices in list order, each at most its open
// balance, and together at most the charged amount, so a payment never applies more than was
// charged. A list that gives no entry falls back to automatic application.
//
// A payment whose add answered a TxnID counts as made, whatever a later step does. Failures
// before that answer are reported ("BatchForm - Encountered error on CreateReceivePayment: ")
// and give "". User-interface thread only (SDK sessions, the message window, the waits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kj::batch {

// Which open invoices the amount was taken from.
struct InvoiceWindow {
  bool by_invoice_date = false;  // "Invoice Date Between " checked
  bool by_due_date = false;      // "Due Date Between " checked
  std::string start_date, end_date, start_due, end_due;
};

struct PostingRequest {
  std::string company;
  std::string trans_id;  // the gateway's
  std::string customer;
  std::string method;  // "Visa" when empty
  std::int64_t amount_cents = 0;
  std::string description;
  std::string ar_account;       // left out when empty
  std::string deposit_account;  // left out when empty
  InvoiceWindow window;
};

struct AppliedEntry {
  std::string txn_id;
  std::int64_t cents = 0;
  bool operator==(const AppliedEntry&) const = default;
};

// The applied-to entries for the payment; an empty list means automatic application.
std::vector<AppliedEntry> ApplicationFor(const PostingRequest& p);

// The received payment's TxnID, or "" when the application made none.
std::string CreateReceivePayment(const PostingRequest& p);

}  // namespace kj::batch
