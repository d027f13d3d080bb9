// One order of the Harnow order database turned into a sales order in the accounting
// application (Harnow build only): customer and date from the caller, purchase order number,
// memo (the order id), bill and ship addresses, ship phone and shipping method from the order
// and its customer, one line per order detail row, plus the customer's extra item and the order
// comments ("C Notes").
//
// One round trip with its own handler: a failure (also a column that is null where a text is
// needed) is reported ("a_KJFunctions - Encountered error on GlobalCreateSalesOrder: ...") and
// gives the empty text. User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/accounting/gateway_date.h"

namespace a_KJFunctions {

// The new sales order's TxnID; the empty text when nothing was sent (not a Harnow build, an
// order id the database does not hold, an order without detail rows) or the application
// returned no record. Only the company, customer, date and order id shape the order; the other
// arguments are taken for the callers' sake.
std::string GlobalCreateSalesOrder(const std::string& transaction_id, const std::string& company,
                                   double amount, const std::string& customer,
                                   const std::string& description, const std::string& item,
                                   const a_PaymentFunctions::TxnDateValue& txn_date,
                                   const std::string& order_id);
// The same for a given customer build code (the program passes the build's).
std::string GlobalCreateSalesOrderFor(std::string_view customer_build_code,
                                      const std::string& company, const std::string& customer,
                                      const a_PaymentFunctions::TxnDateValue& txn_date,
                                      const std::string& order_id);

}  // namespace a_KJFunctions
