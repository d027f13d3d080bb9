#include "app/reconcile/customer_query.h"

#include <exception>

#include "app/accounting/round_trip.h"
#include "app/reconcile/customer_directory.h"
#include "app/shell/logs.h"
#include "platform/sdk/message_set.h"
#include "platform/sdk/schema.h"

namespace kj::reconcile {
namespace {

namespace sdk = platform::sdk;

constexpr char kProcedure[] = "WriteKJCustomersToSQLite";
constexpr char kComplete[] = "SYNC:  Reading Customers from Tessaro COMPLETE.";

DirectoryCustomer FromRecord(const sdk::Record& r) {
  DirectoryCustomer c;
  c.full_name = r.Get("FullName");
  c.list_id = r.Get("ListID").value_or("");
  c.company_name = r.Get("CompanyName").value_or("");
  c.first_name = r.Get("FirstName").value_or("");
  c.last_name = r.Get("LastName").value_or("");
  c.phone = r.Get("Phone").value_or("");
  c.email = r.Get("Email").value_or("");
  c.account_number = r.Get("AccountNumber").value_or("");
  return c;
}

}  // namespace

void WriteKJCustomersToSQLite(const std::string& company, const sidedb::SideDatabase& side,
                              SyncMessages& messages) {
  if (!side.sync_available()) {
    messages.Show(kComplete);
    return;
  }
  a_GlobalFunctions::WriteTrace("Before WriteKJCustomersToSQLite", company);
  messages.Show("SYNC:  Reading Customer Records.");
  a_KJFunctions::Session session(company, /*dumps=*/false);
  // From the first customer with a full name on, failures are passed over: the rows written so
  // far stay and the run goes on to its closing line.
  bool passing_over = false;
  try {
    session.Open();
    sdk::MsgSetRequest set = session.NewMessageSet();
    sdk::Request& query = set.Append(sdk::RequestKind::kCustomerQuery);
    for (const char* e : {"FullName", "ListID", "CompanyName", "FirstName", "LastName", "Phone",
                          "Email", "AccountNumber"}) {
      query.Include(e);
    }
    const sdk::MsgSetResponse rs = session.Execute(set, kProcedure);
    const sdk::Response& r = rs.at(0);
    if (r.has_detail() && r.response_type() == sdk::values::kResponseCustomerQuery && r.list()) {
      const std::vector<sdk::Record>& customers = *r.list();
      CustomerCopy copy(side, messages, company, WritesAccountNumbers());
      for (std::size_t i = 0; i < customers.size(); ++i) {
        const DirectoryCustomer c = FromRecord(customers[i]);
        passing_over = passing_over || c.full_name.has_value();
        copy.Add(i, customers.size(), c);
      }
    }
  } catch (...) {
    if (!passing_over) {
      const std::exception_ptr failure = std::current_exception();
      session.CloseForHandler();  // unguarded, as every handler of the request layer
      kj::ReportHandledError("a_PaymentFunctions", kProcedure, company, failure);
      return;
    }
  }
  try {
    session.End();
  } catch (...) {
    if (!passing_over) throw;
  }
  a_GlobalFunctions::WriteTrace("After WriteKJCustomersToSQLite", company);
  messages.Show(kComplete);
}

}  // namespace kj::reconcile
