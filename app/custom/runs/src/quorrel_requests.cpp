#include "app/custom/runs/quorrel_requests.h"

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

// One request in a session of its own: `fill` sets its fields, `read` takes the response before
// the session ends.
template <typename Fill, typename Read>
void OneRequest(const std::string& company, sdk::RequestKind kind, std::string_view label,
                Fill&& fill, Read&& read) {
  Session s(company);
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  SdkCall([&] { fill(set.Append(kind).fields()); });
  read(s.Execute(set, label));
  s.End();
}

// Status 0 only: anything else is the application saying no.
void ThrowUnlessAdded(const sdk::MsgSetResponse& rs, const std::string& what) {
  const int status = SdkCall([&] { return rs.at(0).status_code(); });
  if (status == sdk::values::kStatusOk) return;
  throw RequestRefused(status, kSource, what + " was refused: " + SdkCall([&] {
                                          return rs.at(0).status_message();
                                        }));
}

// A query's records; nullptr for "no match" (or no list); any other refusal throws, its message
// after `refused`.
const std::vector<sdk::Record>* ListOrNone(const sdk::MsgSetResponse& rs,
                                           const std::string& refused) {
  const sdk::Response& r = rs.at(0);
  if (r.status_code() == sdk::values::kStatusNoMatch) return nullptr;
  if (r.status_code() != sdk::values::kStatusOk) {
    throw RequestRefused(r.status_code(), kSource, refused + r.status_message());
  }
  return r.list();
}

}  // namespace

std::vector<BrokerCustomer> ProgramQuorrelTessaro::QueryCustomers(const std::string& company) {
  std::vector<BrokerCustomer> out;
  auto fill = [](sdk::Record& f) {
    f.Add("OwnerID", "0");
    f.Add("IncludeRetElement", "Name");
    f.Add("IncludeRetElement", "DataExtRet");
    f.Add("IncludeRetElement", "CompanyName");
  };
  OneRequest(company, sdk::RequestKind::kCustomerQuery, "Quorrel_LoadCustomersFromKJ", fill,
             [&](const sdk::MsgSetResponse& rs) {
               SdkCall([&] {
                 // An empty company file answers "no match"; any other refusal must not look like
                 // one, or every broker would get a new customer.
                 const std::vector<sdk::Record>* list =
                     ListOrNone(rs, "The customer query was refused: ");
                 if (list == nullptr) return;
                 for (const sdk::Record& c : *list) {
                   BrokerCustomer customer;
                   customer.name = c.Get("Name").value_or("");
                   customer.company_name = c.Get("CompanyName").value_or("");
                   for (const sdk::Record* ext : c.Items("DataExtRet")) {
                     const std::string name = ext->Get("DataExtName").value_or("");
                     if (name == kBrokerIdField)
                       customer.broker_id = ext->Get("DataExtValue").value_or("");
                     if (name == kAdditionalIdsField) {
                       customer.additional_ids = ext->Get("DataExtValue").value_or("");
                     }
                   }
                   out.push_back(std::move(customer));
                 }
               });
             });
  return out;
}

void ProgramQuorrelTessaro::CreateCustomer(const std::string& company, const std::string& name) {
  a_KJFunctions::NewCustomer customer;
  customer.company = name;
  std::string customer_name = name;
  if (a_KJFunctions::CreateKJCustomer(company, customer, customer_name, "") ==
      a_KJFunctions::CreateOutcome::kRefused) {
    throw RequestRefused(sdk::values::kStatusBadRequest, kSource,
                         "The customer " + name + " could not be added.");
  }
}

void ProgramQuorrelTessaro::SetBrokerID(const std::string& company, const std::string& customer,
                                        const std::string& broker_id) {
  auto fill = [&](sdk::Record& f) {
    f.Set("OwnerID", "0");
    f.Set("DataExtName", kBrokerIdField);
    f.SetInt("ListDataExtType", sdk::values::kListDataExtCustomer);
    f.SetRef("ListObjRef", customer);
    f.Set("DataExtValue", broker_id);
  };
  OneRequest(
      company, sdk::RequestKind::kDataExtMod, "Quorrel_UpdateBrokerID", fill,
      [&](const sdk::MsgSetResponse& rs) { ThrowUnlessAdded(rs, "The Broker ID of " + customer); });
}

void ProgramQuorrelTessaro::AddInvoice(const std::string& company, const BrokerInvoice& invoice) {
  auto fill = [&](sdk::Record& f) {
    f.SetRef("CustomerRef", invoice.customer);
    f.SetDate("TxnDate", invoice.date);
    f.SetBool("IsToBeEmailed", invoice.to_be_emailed);
    for (const InvoiceLine& l : invoice.lines) {
      sdk::Record& line = f.Append("InvoiceLine");
      line.SetRef("ItemRef", l.item);
      line.Set("Desc", l.description);
      line.Set("Quantity", "1");
      line.SetAmount("Amount", l.amount);
    }
  };
  OneRequest(company, sdk::RequestKind::kInvoiceAdd, "Quorrel_CreateInvoices", fill,
             [&](const sdk::MsgSetResponse& rs) {
               ThrowUnlessAdded(rs, "The invoice for " + invoice.customer);
             });
}

std::vector<std::string> ProgramQuorrelTessaro::InvoiceLineDescriptions(
    const std::string& company, const std::string& customer) {
  std::vector<std::string> out;
  auto fill = [&](sdk::Record& f) { f.Child("EntityFilter").Add("FullName", customer); };
  OneRequest(company, sdk::RequestKind::kInvoiceQuery, "Quorrel_CreateInvoices", fill,
             [&](const sdk::MsgSetResponse& rs) {
               SdkCall([&] {
                 // Any other refusal than "no match" must not look like "nothing invoiced yet",
                 // or every charge would be billed again.
                 const std::vector<sdk::Record>* list =
                     ListOrNone(rs, "The invoices of " + customer + " could not be read: ");
                 if (list == nullptr) return;
                 for (const sdk::Record& inv : *list) {
                   for (const sdk::Record* line : inv.Items("InvoiceLine")) {
                     if (auto desc = line->Get("Desc")) out.push_back(*desc);
                   }
                 }
               });
             });
  return out;
}

std::chrono::year_month_day ProgramQuorrelTessaro::Today() {
  return a_PaymentFunctions::LocalToday();
}

}  // namespace cd_quorrel
