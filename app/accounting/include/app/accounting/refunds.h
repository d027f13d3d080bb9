// A gateway refund recorded in the accounting application: a credit memo of one line for the
// customer, then the refund that pays that credit memo out. The reconciliation calls the two in
// this order and records the refund's TxnID (or, when the refund was refused, the credit memo's)
// in its side database under reference type "CreditMemo".
//
// Each is one round trip with its own handler: a failure is reported ("a_KJFunctions -
// Encountered error on <name>: ...") and gives an empty result. Refusals are not looked at (the
// verbose log has them). User-interface thread only.
#pragma once

#include <string>

#include "app/accounting/gateway_date.h"

namespace a_KJFunctions {

// The new credit memo's TxnID, or the empty text when the application returned none. The line
// carries the amount without its sign; an empty description becomes "Credit Card Refund -
// Transaction ID: " and the gateway id. An empty A/R account is left out.
std::string GlobalCreateCreditMemo(const std::string& transaction_id, const std::string& company,
                                   double amount, const std::string& customer,
                                   const std::string& description, const std::string& item,
                                   const a_PaymentFunctions::TxnDateValue& txn_date,
                                   const std::string& ar_account);

// Adds the refund applied to `credit_memo_txn_id` for the amount without its sign. When the
// application returns the refund, its TxnID replaces `credit_memo_txn_id`; the result is then
// that variable's value (the credit memo's TxnID when the refund was refused), or the empty text
// on a failure. Empty A/R and refund-from accounts are left out.
std::string GlobalCreateRefund(const std::string& company, const std::string& customer,
                               const std::string& transaction_id,
                               const a_PaymentFunctions::TxnDateValue& txn_date,
                               const std::string& ar_account, const std::string& refund_account,
                               double amount, const std::string& payment_method,
                               std::string& credit_memo_txn_id);

}  // namespace a_KJFunctions
