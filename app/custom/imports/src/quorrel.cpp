#include "app/custom/imports/quorrel.h"

#include <exception>
#include <set>
#include <string>
#include <vector>

#include "app/custom/imports/harnow_import.h"
#include "app/custom/imports/xls_sheet.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/shell/text_helpers.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace cd_quorrel {

namespace {

using platform::db::Database;
using platform::db::Value;

void Report(std::string_view routine, const std::string& company) {
  kj::ReportHandledError("cd_quorrel", routine, company, std::current_exception());
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A charge amount as a bare number; an empty or non-numeric one cannot be written.
Value Amount(const std::string& text) { return a_CustomerSpecific::BareNumberValue(text); }

double AsNumber(const Value& v) {
  if (v.IsInteger()) return static_cast<double>(v.Integer());
  if (v.IsReal()) return v.Real();
  return 0.0;
}

// LIKE's own characters in a value taken literally.
std::string EscapeLike(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string QuorrelDatabasePath(const std::string& company) {
  return a_GlobalFunctions::LookupLogDir(company) + "\\" + Lower(company) + "_quorrel.db";
}

std::string QuorrelRun::CreateQuorrelDB(const std::string& company) const {
  if (!IsQuorrel()) return {};
  try {
    const std::string path = QuorrelDatabasePath(company);
    if (!a_GlobalFunctions::FileExists(path)) {
      Database db = Database::Create(platform::win::ToNativePath(path));
      for (const char* statement : kQuorrelCreateStatements) db.Execute(statement);
    }
    return path;
  } catch (...) {
    Report("CreateQuorrelDB", company);
    return {};
  }
}

namespace {
Database OpenQuorrel(const std::string& path) {
  if (path.empty()) throw kj::AppError(kj::kErrInternal, "cd_quorrel", "No Quorrel database.");
  return Database::Open(platform::win::ToNativePath(path));
}
}  // namespace

void QuorrelRun::Quorrel_WriteInvoiceToSQLite(const std::string& company,
                                              const std::string& tt_invoice,
                                              const std::string& carrier_invoice,
                                              const std::string& broker_id,
                                              const std::string& broker_name,
                                              const std::string& amount) const {
  if (!IsQuorrel()) return;
  try {
    OpenQuorrel(CreateQuorrelDB(company))
        .Execute(
            "insert into invoices(tt_invoice,parcor_invioce,broker_id,broker_name,amount) "
            "values(?,?,?,?,?)",
            {tt_invoice, carrier_invoice, broker_id, broker_name, Amount(amount)});
  } catch (...) {
    Report("Quorrel_WriteInvoiceToSQLite", company);
  }
}

void QuorrelRun::Quorrel_WriteCustomerToSQLite(const std::string& company,
                                               const BrokerCustomer& c) const {
  if (!IsQuorrel()) return;
  try {
    OpenQuorrel(CreateQuorrelDB(company))
        .Execute(
            "insert into customers(kj_customer_name,company_name, broker_id,additional_id) "
            "values(?,?,?,?)",
            {c.name, c.company_name, c.broker_id, c.additional_ids});
  } catch (...) {
    Report("Quorrel_WriteCustomerToSQLite", company);
  }
}

bool QuorrelRun::Quorrel_LoadCustomersFromKJ(const std::string& company) const {
  try {
    const std::vector<BrokerCustomer> customers = tessaro_.QueryCustomers(company);
    for (std::size_t j = 0; j < customers.size(); ++j) {
      messages_.Show("Reading Customer #: " + std::to_string(j) + " of " +
                     std::to_string(customers.size()));
      const BrokerCustomer& c = customers[j];
      if (c.name.empty() || c.broker_id.empty()) continue;
      messages_.Show("Broker ID's #: " + c.broker_id + ", " + c.additional_ids);
      Quorrel_WriteCustomerToSQLite(company, c);
    }
    return true;
  } catch (...) {
    Report("Quorrel_LoadCustomersFromKJ", company);
    return false;
  }
}

void QuorrelRun::Quorrel_Import_AllData(const std::string& company,
                                        const std::string& workbook) const {
  using a_CustomerSpecific::SheetCellText;
  try {
    const auto sheet =
        a_CustomerSpecific::XlsSheet::Read(platform::win::ToNativePath(workbook), "Sheet1",
                                           reader_limits_);
    if (sheet.RowCount() == 0) {
      throw kj::AppError(3021, "cd_quorrel", "Either BOF or EOF is True, or the current record "
                                             "has been deleted.");
    }
    const std::size_t tt = sheet.Column("TT Invoice");
    const std::size_t carrier = sheet.Column("Parcor Invoice");
    const std::size_t broker_id = sheet.Column("Broker ID");
    const std::size_t broker = sheet.Column("Broker");
    const std::size_t amount = sheet.Column("Amount");
    for (std::size_t r = 0; r < sheet.RowCount(); ++r) {
      messages_.Show("Reading Invoice Record #: " + std::to_string(r + 1));
      const std::string tt_invoice = SheetCellText(sheet.Cell(r, tt));
      if (tt_invoice.empty()) continue;
      Quorrel_WriteInvoiceToSQLite(company, tt_invoice, SheetCellText(sheet.Cell(r, carrier)),
                                   SheetCellText(sheet.Cell(r, broker_id)),
                                   SheetCellText(sheet.Cell(r, broker)),
                                   SheetCellText(sheet.Cell(r, amount)));
    }
  } catch (...) {
    Report("Quorrel_Import_AllData", company);
  }
}

void QuorrelRun::Quorrel_ClearTables(const std::string& company) const {
  try {
    messages_.Show("Preparing Database");
    auto db = OpenQuorrel(CreateQuorrelDB(company));
    db.Execute("delete from invoices");
    db.Execute("delete from customers");
  } catch (...) {
    Report("Quorrel_ClearTables", company);
  }
}

std::string QuorrelRun::Quorrel_FindCustomerName(const std::string& company,
                                                 const std::string& broker_id) const {
  try {
    auto db = OpenQuorrel(CreateQuorrelDB(company));
    std::string name;
    auto rs = db.OpenRecordset("SELECT * FROM Customers WHERE broker_id=?", {broker_id});
    if (!rs.Eof()) name = rs.Text("kj_customer_name");
    if (name.empty()) {
      rs = db.OpenRecordset("SELECT * FROM Customers WHERE additional_id=?", {broker_id});
      if (!rs.Eof()) name = rs.Text("kj_customer_name");
    }
    if (name.empty()) {
      // LIKE finds candidates; a list matches only when one of its parts is the same number.
      rs = db.OpenRecordset("SELECT * FROM Customers WHERE additional_id LIKE ? ESCAPE '\\'",
                            {"%" + EscapeLike(broker_id) + "%"});
      for (; !rs.Eof() && name.empty(); rs.MoveNext()) {
        const std::string list = rs.Text("additional_id");
        std::size_t from = 0;
        while (true) {
          const std::size_t comma = list.find(',', from);
          const std::string part = list.substr(from, comma == std::string::npos ? comma : comma - from);
          if (a_CustomerSpecific::ToLong(part) == a_CustomerSpecific::ToLong(broker_id)) {
            name = rs.Text("kj_customer_name");
          }
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
      }
    }
    if (!name.empty()) {
      messages_.Show("Match Found: " + name);
      return name;
    }
    rs = db.OpenRecordset("SELECT * FROM invoices WHERE broker_id=?", {broker_id});
    if (rs.Eof()) return {};
    name = rs.Text("broker_id") + "-" + rs.Text("broker_name");
    tessaro_.CreateCustomer(company, name);
    Quorrel_UpdateBrokerID(broker_id, name, company);
    messages_.Show("No Match Found.  Customer Created: " + name);
    return name;
  } catch (...) {
    Report("Quorrel_FindCustomerName", company);
    return {};
  }
}

void QuorrelRun::Quorrel_UpdateBrokerID(const std::string& broker_id, const std::string& customer,
                                        const std::string& company) const {
  if (broker_id.empty()) return;
  try {
    tessaro_.SetBrokerID(company, customer, broker_id);
  } catch (...) {
    Report("Quorrel_UpdateBrokerID", company);
  }
}

void QuorrelRun::Quorrel_CreateInvoices(const std::string& company) const {
  int left_out = 0;
  try {
    auto db = OpenQuorrel(CreateQuorrelDB(company));
    auto rs = db.OpenRecordset("SELECT * FROM Invoices ORDER BY broker_id");
    if (rs.Eof()) return;
    int counter = 0;
    std::string group = rs.Text("broker_id");
    std::string current = group;
    const auto date = std::chrono::sys_days(tessaro_.Today()) - std::chrono::days(30);
    while (!rs.Eof()) {
      current = rs.Text("broker_id");
      messages_.Show("Creating Invoice #:" + std::to_string(++counter));
      const std::string customer = Quorrel_FindCustomerName(company, current);
      if (customer.empty()) {
        rs.MoveNext();
        if (!rs.Eof()) current = rs.Text("broker_id");
        group = current;
        continue;
      }
      // A charge already on one of the customer's invoices is left out: a workbook run again,
      // or a run that stopped halfway and is run again, bills each charge once. A failed look-up
      // ends the invoice writing (handler below) rather than bill blindly.
      const std::vector<std::string> invoiced = tessaro_.InvoiceLineDescriptions(company, customer);
      const std::set<std::string> already(invoiced.begin(), invoiced.end());
      BrokerInvoice invoice{customer, std::chrono::year_month_day(date), false, {}};
      while (!rs.Eof() && current == group) {
        std::string description = "Invoice " + rs.Text("tt_invoice") + ".  " + kBillingNote;
        if (already.contains(description)) {
          ++left_out;
        } else {
          invoice.lines.push_back(
              {"Parcor Charges", AsNumber(rs.Field("amount")), std::move(description)});
        }
        rs.MoveNext();
        if (!rs.Eof()) current = rs.Text("broker_id");
      }
      group = current;
      if (invoice.lines.empty()) continue;
      try {
        tessaro_.AddInvoice(company, invoice);
      } catch (const RequestRefused&) {
        Report("Quorrel_CreateInvoices", company);
      }
    }
  } catch (...) {
    Report("Quorrel_CreateInvoices", company);
  }
  if (left_out > 0) {
    messages_.Show(std::to_string(left_out) + (left_out == 1 ? " charge was" : " charges were") +
                   " already invoiced and left out.");
  }
}

bool QuorrelRun::Quorrel_LaunchProcess(const std::string& company,
                                       const std::string& workbook) const {
  if (!IsQuorrel()) return false;
  try {
    messages_.Show("Beginning Quorrel Parcor invoice process...");
    Quorrel_ClearTables(company);
    const bool customers_read = Quorrel_LoadCustomersFromKJ(company);
    Quorrel_Import_AllData(company, workbook);
    if (customers_read) Quorrel_CreateInvoices(company);
    messages_.Show("The Quorrel Parcor Import and Generation Process has Completed.");
  } catch (...) {
    Report("Quorrel_LaunchProcess", company);
  }
  return true;
}

}  // namespace cd_quorrel
