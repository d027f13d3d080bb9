// A charge the gateway accepted, recorded as a sales receipt in the accounting application: a
// new receipt of one line, or an existing receipt stamped with the charge's transaction id and
// payment method. Each request runs in a round trip of its own with its own handler (a failure
// is reported as "a_KJFunctions - Encountered error on <name>: ..." and gives an empty result).
// There is no locked-record retry for receipts; the application's refusal shows only in the
// verbose log. User-interface thread only.
#pragma once

#include <string>

#include "app/accounting/gateway_date.h"
#include "app/accounting/lookup_value.h"

namespace a_KJFunctions {

struct SalesReceiptArgs {
  std::string transaction_id;   // the gateway's
  std::string company;          // the company key
  double amount = 0;
  std::string customer;
  std::string payment_method;
  std::string description;      // empty: "Credit Card Transaction - Transaction ID: <id>"
  std::string item;
  bool open_after = false;      // show the new receipt in the application afterwards
  a_PaymentFunctions::TxnDateValue txn_date;
  std::string deposit_account;  // left out when empty
};

// The new receipt's TxnID, or the empty text when the application returned no receipt. Its
// reference number is "G" and the gateway id, except in builds of the brand "Cindral".
std::string GlobalCreateSalesReceipt(const SalesReceiptArgs& args);
// The same for a given brand (the program passes the build's).
std::string GlobalCreateSalesReceiptFor(const std::string& brand, const SalesReceiptArgs& args);

// Stamps the customer's receipt of that reference number with the memo "TransID: <id>" and the payment
// method, then shows it. The result is the receipt's TxnID as the look-up found it (0 when no
// receipt of the customer has that number), also when the change was refused; empty on a
// failure.
LookupValue UpdateGlobalSalesReceipt(const std::string& receipt_number,
                                     const std::string& transaction_id,
                                     const std::string& company,
                                     const std::string& payment_method,
                                     const std::string& customer);

}  // namespace a_KJFunctions
