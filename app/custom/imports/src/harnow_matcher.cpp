#include "app/custom/imports/harnow_matcher.h"

#include <exception>

#include "app/custom/imports/harnow_database.h"
#include "app/shell/logs.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace a_CustomerSpecific {

namespace {

platform::db::Database OpenAt(const std::string& windows_path) {
  return platform::db::Database::Open(platform::win::ToNativePath(windows_path));
}

}  // namespace

std::string MatchCustomers(const kj::sidedb::SideDatabase& side,
                           kj::reconcile::SyncMessages& messages, const std::string& company,
                           const std::string& order_number, const std::string& transaction_id) {
  try {
    auto harnow = OpenAt(CreateHarnowDatabaseFor(side.sync_available(), company));
    auto side_db = OpenAt(side.CreateSQLiteDB(company));
    std::string account;
    auto order = harnow.OpenRecordset("select * from ORDERS WHERE orderid=?", {order_number});
    if (!order.Eof()) {
      auto customer = harnow.OpenRecordset("select * from CUSTOMERS WHERE CustomerID=?",
                                           {order.Text("CustomerID")});
      if (!customer.Eof()) account = customer.Text("CustomerID");
    }
    if (account.empty()) return {};
    auto match =
        side_db.OpenRecordset("select * from kjcustomers where accountnumber=?", {account});
    if (match.Eof()) return {};
    messages.Show("Customer Match Found by Account Number.  Transaction ID:" + transaction_id);
    return match.Text("customername");
  } catch (...) {
    kj::ReportHandledError("a_CustomerSpecific", "MatchCustomers", company,
                           std::current_exception());
    return {};
  }
}

}  // namespace a_CustomerSpecific

namespace a_PaymentFunctions {

std::string LookupSRItemByOrderID(bool sync_available, const std::string& company,
                                  const std::string& order_id) {
  if (!sync_available) return {};
  try {
    const std::string path = a_CustomerSpecific::CreateHarnowDatabaseFor(true, company);
    auto db = platform::db::Database::Open(platform::win::ToNativePath(path));
    auto rows = db.OpenRecordset("select productcode from ORDERDETAILS WHERE orderid=?", {order_id});
    std::string codes;
    for (; !rows.Eof(); rows.MoveNext()) {
      if (!codes.empty()) codes += ", ";
      codes += rows.Text("productcode");
    }
    return codes;
  } catch (...) {
    kj::ReportHandledError("a_PaymentFunctions", "LookupSRItemByOrderID", company,
                           std::current_exception());
    return {};
  }
}

}  // namespace a_PaymentFunctions
