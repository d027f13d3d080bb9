#include "app/reconcile/customer_directory.h"

#include <string_view>

#include "app/shell/brand_profile.h"
#include "app/shell/build_constants.h"
#include "app/shell/gateway_profile.h"
#include "platform/db/database.h"
#include "side_connection.h"

namespace kj::reconcile {
namespace internal {

using platform::db::Database;
using platform::db::Value;

WriteBatch::WriteBatch(Database& db) : db_(db) {
  db_.Execute("begin");
  open_ = true;
}

WriteBatch::~WriteBatch() { Commit(); }

void WriteBatch::Commit() {
  if (!open_) return;
  open_ = false;
  try {
    db_.Execute("commit");
  } catch (const platform::db::Error&) {
    // The engine rolled the transaction back itself (a full disk, say): nothing to keep.
  }
}

namespace {

struct MatchStep {
  std::string_view sql;
  std::string_view line;
};

// The steps in their order; "order by id" makes the first row copied win whichever index the
// engine takes.
constexpr MatchStep kCompanyStep{
    "select customername from kjcustomers where companyname=? order by id limit 1",
    "Customer Match Found by CompanyName.  Transaction ID:"};
constexpr MatchStep kContactStep{
    "select customername from kjcustomers where firstname=? and lastname=? order by id limit 1",
    "Customer Match Found by Contact Name.  Transaction ID:"};
constexpr MatchStep kEmailStep{
    "select customername from kjcustomers where emailaddress=? order by id limit 1",
    "Customer Match Found by E-Mail.  Transaction ID:"};
constexpr MatchStep kPhoneStep{
    "select customername from kjcustomers where phonenumber=? order by id limit 1",
    "Customer Match Found by Phone Number.  Transaction ID:"};
constexpr MatchStep kNameStep{
    "select customername from kjcustomers where customername=? OR customername=? order by id "
    "limit 1",
    "Customer Match Found by Customer Name.  Transaction ID:"};

}  // namespace

CustomerMatch MatchCustomer(Database& db, const std::string& company_field,
                            const std::string& first_name, const std::string& last_name,
                            const std::string& email, const std::string& phone,
                            const std::function<void(std::string_view)>& found) {
  const bool have_contact = !first_name.empty() && !last_name.empty();
  CustomerMatch match;
  auto step = [&](const MatchStep& s, bool when, std::initializer_list<Value> params) {
    if (!match.name.empty() || !when) return;
    const platform::db::RecordSet rs = db.OpenRecordset(s.sql, params);
    if (rs.Eof()) return;
    match.name = rs.Text("customername");
    match.lines.push_back(s.line);
    found(s.line);
  };
  step(kCompanyStep, !company_field.empty(), {company_field});
  step(kContactStep, have_contact, {first_name, last_name});
  step(kEmailStep, !email.empty(), {email});
  step(kPhoneStep, !phone.empty(), {phone});
  step(kNameStep, !company_field.empty() || have_contact,
       {company_field, first_name + " " + last_name});
  return match;
}

std::string FindCustomer(Database& db, SyncMessages& messages, const std::string& company_field,
                         const std::string& first_name, const std::string& last_name,
                         const std::string& email, const std::string& phone,
                         const std::string& transaction_id) {
  return MatchCustomer(db, company_field, first_name, last_name, email, phone,
                       [&](std::string_view line) {
                         messages.Show(std::string(line) + transaction_id);
                       })
      .name;
}

}  // namespace internal

namespace {

using sidedb::internal::OpenSide;
using sidedb::internal::Report;
using platform::db::Database;
using platform::db::Value;

constexpr std::string_view kInsertWithAccount =
    "insert into kjcustomers(customerref,customername,companyname,firstname,lastname,phonenumber,"
    "emailaddress,accountnumber) values(?,?,?,?,?,?,?,?)";
constexpr std::string_view kInsert =
    "insert into kjcustomers(customerref,customername,companyname,firstname,lastname,phonenumber,"
    "emailaddress) values(?,?,?,?,?,?,?)";

void InsertCustomer(Database& db, const std::string& customerref, const std::string& customername,
                    const std::string& companyname, const std::string& firstname,
                    const std::string& lastname, const std::string& phonenumber,
                    const std::string& emailaddress,
                    const std::optional<std::string>& accountnumber) {
  if (accountnumber) {
    db.Execute(kInsertWithAccount, {customerref, customername, companyname, firstname, lastname,
                                    phonenumber, emailaddress, *accountnumber});
  } else {
    db.Execute(kInsert, {customerref, customername, companyname, firstname, lastname, phonenumber,
                         emailaddress});
  }
}

}  // namespace

bool WritesAccountNumbers() {
  return kj::CustomerBuildProfileOf(a_GlobalFunctions::CustomerBuildCode()).side_account_numbers ||
         kj::GatewayProfileOf(a_GlobalFunctions::GatewayKind()).side_account_numbers;
}

void WriteKJCustomerToSQLite(const sidedb::SideDatabase& side, const std::string& customerref,
                             const std::string& customername, const std::string& companyname,
                             const std::string& firstname, const std::string& lastname,
                             const std::string& phonenumber, const std::string& emailaddress,
                             const std::string& company,
                             const std::optional<std::string>& accountnumber) {
  if (!side.sync_available()) return;
  try {
    Database db = OpenSide(side.CreateSQLiteDB(company));
    InsertCustomer(db, customerref, customername, companyname, firstname, lastname, phonenumber,
                   emailaddress, accountnumber);
  } catch (...) {
    Report("WriteKJCustomerToSQLite", company);
  }
}

struct CustomerCopy::Connection {
  explicit Connection(Database d) : db(std::move(d)) {}
  Database db;
  std::optional<internal::WriteBatch> batch;
};

CustomerCopy::CustomerCopy(const sidedb::SideDatabase& side, SyncMessages& messages, std::string company,
                           bool account_numbers)
    : messages_(messages), company_(std::move(company)), account_numbers_(account_numbers) {
  if (!side.sync_available()) return;
  try {
    connection_ = std::make_unique<Connection>(OpenSide(side.CreateSQLiteDB(company_)));
    sidedb::internal::EnsureLookupIndexes(connection_->db);
  } catch (...) {
    connection_.reset();
    ReportRowFailure();
  }
}

void CustomerCopy::ReportRowFailure() {
  // Once per copy: every row after a failing one most likely fails alike, and a box for each
  // customer of a large company file would stop the run for as many clicks.
  if (reported_) return;
  reported_ = true;
  Report("WriteKJCustomerToSQLite", company_);
}

CustomerCopy::~CustomerCopy() = default;

void CustomerCopy::Add(std::size_t index, std::size_t count, const DirectoryCustomer& customer) {
  messages_.Show("Reading Customer # " + std::to_string(index + 1) + " of " +
                 std::to_string(count) + ".");
  if (!customer.full_name || connection_ == nullptr) return;
  try {
    if (!connection_->batch) connection_->batch.emplace(connection_->db);
    InsertCustomer(
        connection_->db, customer.list_id, *customer.full_name, customer.company_name,
        customer.first_name, customer.last_name, customer.phone, customer.email,
        account_numbers_ ? std::optional<std::string>(customer.account_number) : std::nullopt);
  } catch (...) {
    // Passed over: the next customer is written all the same.
    ReportRowFailure();
  }
}

void CustomerCopy::Flush() {
  if (connection_ != nullptr) connection_->batch.reset();
}

std::string MatchCustomers(const sidedb::SideDatabase& side, SyncMessages& messages,
                           const std::string& company_field, const std::string& first_name,
                           const std::string& last_name, const std::string& email,
                           const std::string& phone, const std::string& transaction_id,
                           const std::string& company) {
  try {
    Database db = OpenSide(side.CreateSQLiteDB(company));
    return internal::FindCustomer(db, messages, company_field, first_name, last_name, email, phone,
                                  transaction_id);
  } catch (...) {
    Report("MatchCustomers", company);
    return {};
  }
}

std::string MakeNewCustName(const std::optional<std::string>& company,
                            const std::optional<std::string>& first_name,
                            const std::optional<std::string>& last_name) {
  std::string name;
  if (company && !company->empty()) {
    name = *company;
  } else if (first_name && last_name && !first_name->empty() && !last_name->empty()) {
    name = *first_name + " " + *last_name;
  }
  std::erase(name, '\'');
  return name;
}

}  // namespace kj::reconcile
