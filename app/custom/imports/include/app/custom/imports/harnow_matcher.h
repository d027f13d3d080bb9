// The Harnow customer match and product-code look-up, read from the Harnow order database and
// the side database's customer copy.
//
// An order's customer is the Tessaro customer whose account number is the shop's customer
// number of the order, provided that shop customer was imported. Both routines have their own
// handler: a failure is reported and gives the empty text. User-interface thread only.
#pragma once

#include <string>

#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"

namespace a_CustomerSpecific {

// The customername of the kjcustomers row whose accountnumber is the order's CustomerID; shows
// "Customer Match Found by Account Number.  Transaction ID:" and the id on a match.
std::string MatchCustomers(const kj::sidedb::SideDatabase& side,
                           kj::reconcile::SyncMessages& messages, const std::string& company,
                           const std::string& order_number, const std::string& transaction_id);

}  // namespace a_CustomerSpecific

namespace a_PaymentFunctions {

// The product codes of the order's detail rows, in the order the database returns them, joined
// by ", "; empty when there are none or the guard is off.
std::string LookupSRItemByOrderID(bool sync_available, const std::string& company,
                                  const std::string& order_id);

}  // namespace a_PaymentFunctions
