// The reconciliation's requests to the accounting application that need a session: the copy of
// the company file's customers into the side database (WriteKJCustomersToSQLite). It sits apart
// from kj_reconcile because the request layer (kj_accounting) itself records payments through
// the side database.
//
// One session per call (a_KJFunctions::Session): connection with the program's id and brand,
// session on the open company file, one customer query without filter asking FullName, ListID,
// CompanyName, FirstName, LastName, Phone, Email and AccountNumber. Only a response with detail
// whose type is the customer query's (1015) is read; its status is not.
//
// User-interface thread only.
#pragma once

#include <string>

#include "app/sidedb/side_database.h"
#include "app/reconcile/sync_messages.h"

namespace kj::reconcile {

// Shows "SYNC:  Reading Customer Records.", one "Reading Customer # i of n." line per customer
// returned, writes those with a full name into kjcustomers (which the caller emptied), ends the
// session and shows "SYNC:  Reading Customers from Tessaro COMPLETE.". A failure before the first
// customer with a full name closes the connection and is reported ("a_PaymentFunctions -
// Encountered error on WriteKJCustomersToSQLite: ..."), without the closing line; later
// failures are passed over. With the guard off only the closing line is shown.
void WriteKJCustomersToSQLite(const std::string& company, const sidedb::SideDatabase& side,
                              SyncMessages& messages);

}  // namespace kj::reconcile
