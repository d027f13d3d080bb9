// The Harnow order database: a per-company SQLite file "<company in lower case>_harnow_kj.db" in
// the company's log folder with the tables ORDERDETAILS, ORDERS and CUSTOMERS, which the Harnow
// import fills from the web shop's exports and the sales-order writer reads.
//
// Guarded like the side database: when side databases are not in use, nothing is created and
// the path is the empty text. User-interface thread only (logs, error reporter).
#pragma once

#include <string>
#include <string_view>

namespace a_CustomerSpecific {

// The three create statements, in the order the file is made with them.
inline constexpr std::string_view kHarnowCreateStatements[] = {
    "create table ORDERDETAILS(id INTEGER PRIMARY KEY AUTOINCREMENT, orderdetailid,orderid,"
    "productcode,productname,quantity,productprice)",
    "create table ORDERS(id INTEGER PRIMARY KEY AUTOINCREMENT, OrderID,CustomerID,"
    "BillingCompanyName,BillingFirstName,BillingLastName,BillingAddress1,BillingAddress2,"
    "BillingCity,BillingState,BillingPostalCode,BillingCountry,BillingPhoneNumber,ShipCompanyName,"
    "ShipFirstName,ShipLastName,ShipAddress1,ShipAddress2,ShipCity,ShipState,ShipPostalCode,"
    "ShipCountry,ShipPhoneNumber,PONum,OrderStatus,OrderComments)",
    "create table CUSTOMERS(id INTEGER PRIMARY KEY AUTOINCREMENT, CustomerID,FirstName,LastName,"
    "CompanyName,BillingAddress1,BillingAddress2,City,State,PostalCode,Country,PhoneNumber,"
    "FaxNumber,EmailAddress,custom_field_custom1,custom_field_custom2,custom_field_custom3,"
    "custom_field_custom4,custom_field_custom5)",
};

// The log folder (LookupLogDir), "\", the company in lower case and "_harnow_kj.db"; no file
// access.
std::string HarnowDatabasePath(const std::string& company);

// The path, after creating the file and its three tables when it was missing. Empty when side
// databases are not in use (`sync_available` false), and on a failure, which is reported as
// "a_CustomerSpecific - Encountered error on CreateHarnowDatabase: ...".
std::string CreateHarnowDatabaseFor(bool sync_available, const std::string& company);
// The same with this build's guard (IsSyncAvailable).
std::string CreateHarnowDatabase(const std::string& company);

}  // namespace a_CustomerSpecific
