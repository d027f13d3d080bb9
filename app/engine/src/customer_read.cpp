/*
 * Builds the query for a customer of a given name and turns the first record of the reply into a
 * CustomerRead. AppendCustomerQuery names the elements the reply should carry and
 * ReadCustomerReply picks its values out of them, so a field added to one needs adding to the
 * other. An empty result stands for a reply without a usable customer; a missing address or card
 * leaves its member as constructed.
 */
#include "app/engine/customer_read.h"

#include <array>
#include <vector>

#include "platform/sdk/schema.h"

namespace kj::engine {
namespace {

namespace sdk = platform::sdk;

AddressRead ReadAddress(const sdk::Record& address) {
  AddressRead a;
  // Index i holds Addr(i+1) and absent lines keep their place, because customer_update.cpp turns
  // such indexes back into element names.
  a.lines = {address.Get("Addr1"), address.Get("Addr2"), address.Get("Addr3"),
             address.Get("Addr4")};
  a.street = customer::ChooseStreetLines(a.lines);
  a.city = address.Get("City");
  a.state = address.Get("State");
  a.zip = address.Get("PostalCode");
  if (auto v = address.Get("Country")) a.country = customer::CountryCode(*v);
  return a;
}

CardRead ReadCard(const sdk::Record& card) {
  CardRead c;
  // A masked number is dropped, so the mask cannot pass for a card number.
  if (auto number = card.Get("CreditCardNumber");
      number && !customer::IsMaskedCardNumber(*number)) {
    c.number = *number;
  }
  const auto month = card.GetInt("ExpirationMonth");
  const auto year = card.GetInt("ExpirationYear");
  if (month && year) c.expiry = customer::CardExpiry(*month, *year);
  c.address = card.Get("CreditCardAddress");
  c.postal_code = card.Get("CreditCardPostalCode");
  return c;
}

}  // namespace

void AppendCustomerQuery(sdk::MsgSetRequest& set, const std::string& name) {
  auto& q = set.Append(sdk::RequestKind::kCustomerQuery);
  // The same name at both ends narrows the range to that name.
  auto& range = q.fields().Child("NameRangeFilter");
  range.Set("FromName", name);
  range.Set("ToName", name);
  q.fields().Add("OwnerID", "0");
  for (const char* e :
       {"Name", "Balance", "CompanyName", "FirstName", "LastName", "PreferredPaymentMethodRef",
        "Phone", "Email", "CreditCardInfo", "ShipAddress", "BillAddress", "DataExtRet"}) {
    q.Include(e);
  }
}

std::optional<CustomerRead> ReadCustomerReply(const sdk::MsgSetResponse& reply, GatewayKind kind) {
  if (reply.responses().empty()) return std::nullopt;
  const sdk::Response& r = reply.at(0);
  // The list must be known to be non-empty before front() is taken below.
  if (!r.has_detail() || r.response_type() != sdk::values::kResponseCustomerQuery || !r.list() ||
      r.list()->empty()) {
    return std::nullopt;
  }
  const sdk::Record& c = r.list()->front();
  if (!c.Has("Name")) return std::nullopt;

  CustomerRead out;
  out.balance_cents = c.GetCents("Balance");
  out.company_name = c.Get("CompanyName");
  out.first_name = c.Get("FirstName");
  out.last_name = c.Get("LastName");
  if (const sdk::Record* bill = c.Find("BillAddress")) out.bill_address = ReadAddress(*bill);
  if (const sdk::Record* ship = c.Find("ShipAddress")) out.ship_address = ReadAddress(*ship);
  out.payment_method = c.GetRef("PreferredPaymentMethodRef");
  std::vector<customer::CustomField> fields;
  for (const sdk::Record* ext : c.Items("DataExtRet")) {
    fields.push_back({ext->Get("DataExtName"), ext->Get("DataExtValue")});
  }
  // The gateway kind goes into the choice of custom field; the chosen value is then split.
  out.stored = customer::SplitStoredRecordValue(customer::PickStoredRecordValue(fields, kind));
  out.phone = c.Get("Phone");
  out.email = c.Get("Email");
  if (const sdk::Record* card = c.Find("CreditCardInfo")) out.card = ReadCard(*card);
  return out;
}

}  // namespace kj::engine
