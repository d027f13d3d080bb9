/*
 * Reads customers with their broker ids from the accounting application, adds customers, sets a
 * Broker ID and adds invoices. Except for adding a customer, which goes through the shared
 * customer code, each operation opens its own session, sends a set holding one request, checks the
 * answer at index 0 and ends the session. A refusal is thrown as RequestRefused, so a normal
 * return means that the request was not refused.
 */
#include "app/custom/quorrel_requests.h"

#include "app/accounting/customer_writes.h"
#include "app/accounting/gateway_date.h"
#include "app/accounting/round_trip.h"
#include "platform/sdk/schema.h"

namespace cd_quorrel {

namespace sdk = platform::sdk;
using a_KJFunctions::SdkCall;
using a_KJFunctions::Session;

namespace {

constexpr char kSource[] = "cd_quorrel";

// Status 0 only: anything else is the application saying no.
void ThrowUnlessAdded(const sdk::MsgSetResponse& rs, const std::string& what) {
  // Each set holds a single request, so the answer at index 0 belongs to it.
  const int status = SdkCall([&] { return rs.at(0).status_code(); });
  if (status == sdk::values::kStatusOk) return;
  throw RequestRefused(status, kSource,
                       what + " was refused: " + SdkCall([&] { return rs.at(0).status_message(); }));
}

}  // namespace

std::vector<BrokerCustomer> ProgramQuorrelTessaro::QueryCustomers(const std::string& company) {
  Session s(company);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  SdkCall([&] {
    // Add is used because IncludeRetElement occurs three times. OwnerID "0" is also what
    // SetBrokerID sends, so the field read here is the one written there.
    sdk::Record& f = set.Append(sdk::RequestKind::kCustomerQuery).fields();
    f.Add("OwnerID", "0");
    f.Add("IncludeRetElement", "Name");
    f.Add("IncludeRetElement", "DataExtRet");
    f.Add("IncludeRetElement", "CompanyName");
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "Quorrel_LoadCustomersFromKJ");
  std::vector<BrokerCustomer> out;
  SdkCall([&] {
    const sdk::Response& r = rs.at(0);
    // An empty company file answers "no match"; any other refusal must not look like one, or
    // every broker would get a new customer.
    if (r.status_code() == sdk::values::kStatusNoMatch) return;
    if (r.status_code() != sdk::values::kStatusOk) {
      throw RequestRefused(r.status_code(), kSource,
                           "The customer query was refused: " + r.status_message());
    }
    // A successful answer without a list gives an empty result, the same as "no match".
    if (r.list() == nullptr) return;
    for (const sdk::Record& c : *r.list()) {
      BrokerCustomer customer;
      customer.name = c.Get("Name").value_or("");
      customer.company_name = c.Get("CompanyName").value_or("");
      // A customer without these fields keeps empty ids, so callers see an empty broker_id and not
      // an error. If a field came twice, the later value would win.
      for (const sdk::Record* ext : c.Items("DataExtRet")) {
        const std::string name = ext->Get("DataExtName").value_or("");
        if (name == kBrokerIdField) customer.broker_id = ext->Get("DataExtValue").value_or("");
        if (name == kAdditionalIdsField) {
          customer.additional_ids = ext->Get("DataExtValue").value_or("");
        }
      }
      out.push_back(std::move(customer));
    }
  });
  s.End();
  return out;
}

void ProgramQuorrelTessaro::CreateCustomer(const std::string& company, const std::string& name) {
  a_KJFunctions::NewCustomer customer;
  customer.company = name;
  std::string customer_name = name;
  // Only kRefused is turned into an exception; any other outcome returns normally. The outcome
  // holds no status code, so a fixed one is reported.
  if (a_KJFunctions::CreateKJCustomer(company, customer, customer_name, "") ==
      a_KJFunctions::CreateOutcome::kRefused) {
    throw RequestRefused(sdk::values::kStatusBadRequest, kSource,
                         "The customer " + name + " could not be added.");
  }
}

void ProgramQuorrelTessaro::SetBrokerID(const std::string& company, const std::string& customer,
                                        const std::string& broker_id) {
  Session s(company);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  SdkCall([&] {
    // The customer is addressed by name, so the name has to be the one QueryCustomers returned.
    sdk::Record& f = set.Append(sdk::RequestKind::kDataExtMod).fields();
    f.Set("OwnerID", "0");
    f.Set("DataExtName", kBrokerIdField);
    f.SetInt("ListDataExtType", sdk::values::kListDataExtCustomer);
    f.SetRef("ListObjRef", customer);
    f.Set("DataExtValue", broker_id);
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "Quorrel_UpdateBrokerID");
  ThrowUnlessAdded(rs, "The Broker ID of " + customer);
  s.End();
}

void ProgramQuorrelTessaro::AddInvoice(const std::string& company, const BrokerInvoice& invoice) {
  Session s(company);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  SdkCall([&] {
    sdk::Record& f = set.Append(sdk::RequestKind::kInvoiceAdd).fields();
    f.SetRef("CustomerRef", invoice.customer);
    f.SetDate("TxnDate", invoice.date);
    f.SetBool("IsToBeEmailed", invoice.to_be_emailed);
    // Lines are sent in the order given. The quantity is always 1, so each amount stands for the
    // whole line and not for a unit price.
    for (const InvoiceLine& l : invoice.lines) {
      sdk::Record& line = f.Append("InvoiceLine");
      line.SetRef("ItemRef", l.item);
      line.Set("Desc", l.description);
      line.Set("Quantity", "1");
      line.SetAmount("Amount", l.amount);
    }
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "Quorrel_CreateInvoices");
  ThrowUnlessAdded(rs, "The invoice for " + invoice.customer);
  s.End();
}

std::chrono::year_month_day ProgramQuorrelTessaro::Today() { return a_PaymentFunctions::LocalToday(); }

}  // namespace cd_quorrel
