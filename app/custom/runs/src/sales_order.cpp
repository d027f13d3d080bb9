#include "app/custom/runs/sales_order.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "app/accounting/round_trip.h"
#include "app/custom/imports/harnow_database.h"
#include "app/shell/app_error.h"
#include "app/shell/brand_profile.h"
#include "app/shell/build_constants.h"
#include "app/shell/logs.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"
#include "platform/win/known_folders.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;
namespace db = platform::db;

namespace {

constexpr char kProcedure[] = "GlobalCreateSalesOrder";

// A column that holds no value where the order needs a text fails the procedure.
std::string Text(const db::RecordSet& rs, std::string_view column) {
  const db::Value& v = rs.Field(column);
  if (v.IsNull()) {
    throw kj::AppError(94, "KJ_ZiraviRirov",
                       "Invalid use of Null (" + std::string(column) + ")");
  }
  return v.AsText();
}

// The three columns where no value counts as the empty text.
std::string TextOrEmpty(const db::RecordSet& rs, std::string_view column) {
  return rs.Field(column).AsText();
}

double Number(const db::RecordSet& rs, std::string_view column) {
  const db::Value& v = rs.Field(column);
  if (v.IsInteger()) return static_cast<double>(v.Integer());
  if (v.IsReal()) return v.Real();
  const std::string text = v.IsText() ? v.Text() : std::string();
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) {
    throw kj::AppError(kj::kErrTypeMismatch, "KJ_ZiraviRirov",
                       "Type mismatch: " + std::string(column) + " \"" + text + "\"");
  }
  return value;
}

std::string NumberText(double value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// With a company name: company, person, street 1, street 2; without: person, street 1, street 2.
void SetAddress(sdk::Record& address, const db::RecordSet& rs, const std::string& prefix,
                const std::string& city, const std::string& state, const std::string& postal,
                const std::string& country) {
  const std::string company = Text(rs, prefix + "CompanyName");
  const std::string person = Text(rs, prefix + "FirstName") + " " + Text(rs, prefix + "LastName");
  const std::string street1 = Text(rs, prefix + "Address1");
  const std::string street2 = Text(rs, prefix + "Address2");
  if (!company.empty()) {
    address.Set("Addr1", company);
    address.Set("Addr2", person);
    address.Set("Addr3", street1);
    address.Set("Addr4", street2);
  } else {
    address.Set("Addr1", person);
    address.Set("Addr2", street1);
    address.Set("Addr3", street2);
  }
  address.Set("City", Text(rs, city));
  address.Set("State", Text(rs, state));
  address.Set("PostalCode", Text(rs, postal));
  address.Set("Country", Text(rs, country));
}

// Fills the order from the Harnow database; answers the number of detail lines added.
int FillFromOrderDatabase(sdk::Record& order, const std::string& company,
                          const std::string& order_id) {
  const std::string path = a_CustomerSpecific::CreateHarnowDatabase(company);
  db::Database database = db::Database::Open(platform::win::ToNativePath(path));
  // The ids are bound values, so an apostrophe in one is just a character of the id.
  db::RecordSet orders =
      database.OpenRecordset("select * from ORDERS where orderid=?", {order_id});
  if (orders.Eof()) return 0;
  orders.MoveFirst();
  SdkCall([&] {
    order.Set("PONumber", Text(orders, "PONum"));
    order.Set("Memo", order_id);
    SetAddress(order.Child("BillAddress"), orders, "Billing", "BillingCity", "BillingState",
               "BillingPostalCode", "BillingCountry");
    SetAddress(order.Child("ShipAddress"), orders, "Ship", "ShipCity", "ShipState",
               "ShipPostalCode", "ShipCountry");
    order.Set("Other", Text(orders, "ShipPhoneNumber"));
  });

  std::string shipping_method, extra_item;
  db::RecordSet customers = database.OpenRecordset(
      "select * from CUSTOMERS where CustomerID=?", {Text(orders, "CustomerID")});
  if (!customers.Eof()) {
    customers.MoveFirst();
    shipping_method = TextOrEmpty(customers, "custom_field_custom1");
    extra_item = TextOrEmpty(customers, "custom_field_custom2");
    if (!shipping_method.empty()) SdkCall([&] { order.SetRef("ClassRef", shipping_method); });
  }

  int lines = 0;
  db::RecordSet details =
      database.OpenRecordset("select * from ORDERDETAILS where orderid=?", {order_id});
  while (!details.Eof()) {
    ++lines;
    const double quantity = Number(details, "quantity");
    const double price = Number(details, "productprice");
    const std::string code = Text(details, "productcode");
    const std::string name = Text(details, "productname");
    SdkCall([&] {
      sdk::Record& line = order.Append("SalesOrderLine");
      line.SetAmount("Amount", quantity * price);
      line.Set("Quantity", NumberText(quantity));
      line.SetRef("ItemRef", code);
      line.Set("Desc", name);
    });
    details.MoveNext();
  }
  const std::string comments = TextOrEmpty(orders, "OrderComments");
  SdkCall([&] {
    if (!extra_item.empty()) {
      sdk::Record& line = order.Append("SalesOrderLine");
      line.Set("Quantity", "1");
      line.SetRef("ItemRef", extra_item);
    }
    if (!comments.empty()) {
      sdk::Record& line = order.Append("SalesOrderLine");
      line.Set("Quantity", "1");
      line.SetRef("ItemRef", "C Notes");
      line.Set("Desc", comments);
    }
  });
  return lines;
}

// The database component's failures are reported like the program's own.
template <typename F>
decltype(auto) DbCall(F&& f) {
  try {
    return f();
  } catch (const db::Error& e) {
    throw kj::AppError(e.number(), e.source(), e.description());
  }
}

}  // namespace

std::string GlobalCreateSalesOrder(const std::string& /*transaction_id*/,
                                   const std::string& company, double /*amount*/,
                                   const std::string& customer,
                                   const std::string& /*description*/,
                                   const std::string& /*item*/,
                                   const a_PaymentFunctions::TxnDateValue& txn_date,
                                   const std::string& order_id) {
  return GlobalCreateSalesOrderFor(a_GlobalFunctions::CustomerBuildCode(), company, customer,
                                   txn_date, order_id);
}

std::string GlobalCreateSalesOrderFor(std::string_view customer_build_code,
                                      const std::string& company, const std::string& customer,
                                      const a_PaymentFunctions::TxnDateValue& txn_date,
                                      const std::string& order_id) {
  return WithHandler(kProcedure, company, std::string(), true, [&](Session& s, std::string& result) {
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    sdk::Record& order = SdkCall(
        [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kSalesOrderAdd).fields(); });
    const auto date = a_PaymentFunctions::ConvertGatewayDate(txn_date);
    SdkCall([&] {
      order.SetRef("CustomerRef", customer);
      order.SetDate("TxnDate", date);
    });
    int lines = 0;
    if (kj::CustomerBuildProfileOf(customer_build_code).sales_orders_from_orders) {
      lines = DbCall([&] { return FillFromOrderDatabase(order, company, order_id); });
    }
    if (lines > 0) {
      const sdk::MsgSetResponse rs = s.Execute(set, kProcedure);
      SdkCall([&] {
        if (const sdk::Record* added = rs.at(0).record()) {
          if (auto id = added->Get("TxnID")) result = *id;
        }
      });
    } else {
      // Nothing to send: only the request is dumped.
      a_GlobalFunctions::WriteVerboseLog(SdkCall([&] { return set.ToXMLString(); }), company, 0,
                                         std::string(kProcedure) + " Request");
    }
    s.End();
  });
}

}  // namespace a_KJFunctions
