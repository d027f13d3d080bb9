#include "app/custom/imports/harnow_import.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "app/custom/imports/csv_table.h"
#include "app/shell/app_error.h"
#include "platform/win/known_folders.h"

namespace a_CustomerSpecific {

namespace {

using platform::db::Value;

constexpr char kSource[] = "a_CustomerSpecific";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

double ToDouble(std::string_view text) {
  if (!IsNumericText(text)) throw kj::AppError(kj::kErrTypeMismatch, kSource, "Type mismatch");
  return std::strtod(std::string(Trimmed(text)).c_str(), nullptr);
}

std::string WithoutApostrophes(std::string text) {
  std::erase(text, '\'');
  return text;
}

Value BareNumber(const CsvCell& cell, const char* what) {
  const std::string text(cell.value_or(""));
  if (!IsNumericText(text)) {
    throw kj::AppError(kj::kErrTypeMismatch, kSource,
                       std::string("An order detail row has a ") + what + " that is not a number.");
  }
  return BareNumberValue(text);
}

// One export file opened with its columns looked up once; a missing column fails at once.
class ExportFile {
 public:
  explicit ExportFile(const ChosenFile& file)
      : table_(CsvTable::ReadFile(platform::win::ToNativePath(file.WindowsPath()))) {}

  std::size_t Column(std::string_view name) const { return table_.Column(name); }
  std::size_t Rows() const { return table_.RowCount(); }
  CsvCell Cell(std::size_t row, std::size_t column) const { return table_.Cell(row, column); }
  std::string Text(std::size_t row, std::size_t column) const {
    return std::string(table_.Cell(row, column).value_or(""));
  }

 private:
  CsvTable table_;
};

// The order-number filter shared by detail and order rows: the cell holds a number and that
// number, as a 32-bit integer, is not below the starting order number.
class OrderNumberFilter {
 public:
  explicit OrderNumberFilter(const std::string& starting) : starting_(starting) {}
  bool Passes(const CsvCell& cell) const {
    if (!cell || !IsNumericText(*cell)) return false;
    const std::int32_t number = ToLong(*cell);
    return static_cast<double>(number) >= ToDouble(starting_);
  }

 private:
  std::string starting_;
};

void ImportOrderDetails(platform::db::Database& db, const ExportFile& file,
                        const OrderNumberFilter& filter, const ProgressLine& show) {
  const std::size_t detail_id = file.Column("orderdetailid");
  const std::size_t order_id = file.Column("orderid");
  const std::size_t code = file.Column("productcode");
  const std::size_t name = file.Column("productname");
  const std::size_t quantity = file.Column("quantity");
  const std::size_t price = file.Column("productprice");
  int counter = 1;
  show("Reading order detail file.  Please be patient.");
  for (std::size_t r = 0; r < file.Rows(); ++r) {
    if (!file.Cell(r, detail_id) || !filter.Passes(file.Cell(r, order_id))) continue;
    show("Reading Order Detail Record #: " + std::to_string(counter++));
    if (file.Cell(r, detail_id)->empty()) continue;
    db.Execute(
        "insert into ORDERDETAILS(orderdetailid,orderid,productcode,productname,quantity,"
        "productprice) values(?,?,?,?,?,?)",
        {Value(file.Text(r, detail_id)), Value(std::to_string(ToLong(*file.Cell(r, order_id)))),
         Value(file.Text(r, code)), Value(WithoutApostrophes(file.Text(r, name))),
         BareNumber(file.Cell(r, quantity), "quantity"), BareNumber(file.Cell(r, price), "price")});
  }
}

// ORDERS columns after OrderID, each with the orders-file field it is read from.
struct OrderColumn {
  const char* column;
  const char* field;
};
constexpr OrderColumn kOrderColumns[] = {
    {"CustomerID", "CustomerID"},
    {"BillingCompanyName", "BillingCompanyName"},
    {"BillingFirstName", "BillingFirstName"},
    {"BillingLastName", "BillingLastName"},
    {"BillingAddress1", "BillingAddress1"},
    {"BillingAddress2", "BillingAddress2"},
    {"BillingCity", "BillingCity"},
    {"BillingState", "BillingState"},
    {"BillingPostalCode", "BillingPostalCode"},
    {"BillingCountry", "BillingCountry"},
    {"BillingPhoneNumber", "BillingPhoneNumber"},
    {"ShipCompanyName", "ShipCompanyName"},
    {"ShipFirstName", "ShipFirstName"},
    {"ShipLastName", "ShipLastName"},
    {"ShipAddress1", "ShipAddress1"},
    {"ShipAddress2", "ShipAddress2"},
    {"ShipCity", "ShipCity"},
    {"ShipState", "ShipState"},
    {"ShipPostalCode", "ShipPostalCode"},
    {"ShipCountry", "ShipCountry"},
    {"ShipPhoneNumber", "ShipPhoneNumber"},
    {"PONum", "ponum"},  // custom_field_po when empty
    {"OrderStatus", "orderstatus"},
    {"OrderComments", "order_comments"},
};

std::string InsertStatement(std::string_view table, const std::vector<std::string>& columns) {
  std::string sql = "insert into " + std::string(table) + "(";
  std::string marks;
  for (const std::string& c : columns) {
    sql += (marks.empty() ? "" : ",") + c;
    marks += marks.empty() ? "?" : ",?";
  }
  return sql + ") values(" + marks + ")";
}

void ImportOrders(platform::db::Database& db, const ExportFile& file,
                  const OrderNumberFilter& filter, const ProgressLine& show) {
  const std::size_t order_id = file.Column("OrderID");
  const std::size_t po_fallback = file.Column("custom_field_po");
  std::vector<std::string> columns{"OrderID"};
  std::vector<std::size_t> fields;
  for (const OrderColumn& c : kOrderColumns) {
    columns.emplace_back(c.column);
    fields.push_back(file.Column(c.field));
  }
  const std::size_t po = fields[21];
  const std::size_t status = fields[22];
  const std::string sql = InsertStatement("ORDERS", columns);
  int counter = 1;
  show("Reading order file.  Please be patient.");
  for (std::size_t r = 0; r < file.Rows(); ++r) {
    if (!filter.Passes(file.Cell(r, order_id))) continue;
    show("Reading Order Record #: " + std::to_string(counter++));
    if (file.Cell(r, order_id)->empty()) continue;
    const std::string number = std::to_string(ToLong(*file.Cell(r, order_id)));
    if (file.Text(r, status) == "Cancelled") {
      show("Cancelled Order Skipped.  Order#: " + number);
      continue;
    }
    std::vector<Value> values{Value(number)};
    for (std::size_t field : fields) {
      std::string text = file.Text(r, field);
      if (field == po && text.empty()) text = file.Text(r, po_fallback);
      values.emplace_back(WithoutApostrophes(std::move(text)));
    }
    db.Execute(sql, values);
  }
}

constexpr const char* kCustomerColumns[] = {
    "CustomerID",           "FirstName",            "LastName",
    "CompanyName",          "BillingAddress1",      "BillingAddress2",
    "City",                 "State",                "PostalCode",
    "Country",              "PhoneNumber",          "FaxNumber",
    "EmailAddress",         "custom_field_custom1", "custom_field_custom2",
    "custom_field_custom3", "custom_field_custom4", "custom_field_custom5",
};

void ImportCustomers(platform::db::Database& db, const ExportFile& file, const ProgressLine& show) {
  std::vector<std::string> columns(std::begin(kCustomerColumns), std::end(kCustomerColumns));
  std::vector<std::size_t> fields;
  for (const std::string& c : columns) fields.push_back(file.Column(c));
  const std::size_t customer_id = fields[0];
  const std::size_t email = fields[12];
  const std::string sql = InsertStatement("CUSTOMERS", columns);
  int counter = 1;
  show("Reading customer data file.  Please be patient.");
  for (std::size_t r = 0; r < file.Rows(); ++r) {
    const CsvCell id = file.Cell(r, customer_id);
    if (!id || !IsNumericText(*id)) continue;
    show("Reading Customer Record #: " + std::to_string(counter++));
    if (id->empty()) continue;
    const std::string address = file.Text(r, email);
    if (address.empty() || address == "ROVArovozo") continue;
    std::vector<Value> values;
    for (std::size_t field : fields) values.emplace_back(WithoutApostrophes(file.Text(r, field)));
    db.Execute(sql, values);
  }
}

}  // namespace

bool IsNumericText(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  bool digit = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

Value BareNumberValue(std::string_view text) {
  const double number = ToDouble(text);
  if (Trimmed(text).find('.') == std::string_view::npos && std::fabs(number) < 9.0e18) {
    return Value(static_cast<std::int64_t>(number));
  }
  return Value(number);
}

std::int32_t ToLong(std::string_view text) {
  const double rounded = std::nearbyint(ToDouble(text));  // default mode: halves to even
  if (rounded < std::numeric_limits<std::int32_t>::min() ||
      rounded > std::numeric_limits<std::int32_t>::max()) {
    throw kj::AppError(kj::kErrOverflow, kSource, "Overflow");
  }
  return static_cast<std::int32_t>(rounded);
}

void ImportHarnowOrderFiles(platform::db::Database& harnow_db, const HarnowOrderFiles& files,
                            const std::string& starting_order_number, const ProgressLine& show) {
  const OrderNumberFilter filter(starting_order_number);
  {
    const ExportFile details(files.order_details);
    harnow_db.Execute("delete from ORDERDETAILS");
    harnow_db.Execute("delete from ORDERS");
    harnow_db.Execute("delete from CUSTOMERS");
    ImportOrderDetails(harnow_db, details, filter, show);
  }
  ImportOrders(harnow_db, ExportFile(files.orders), filter, show);
  ImportCustomers(harnow_db, ExportFile(files.customers), show);
}

}  // namespace a_CustomerSpecific
