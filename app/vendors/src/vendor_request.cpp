#include "app/vendors/vendor_request.h"

#include <array>

#include "app/payments/envelope.h"
#include "app/payments/regional.h"

namespace kj::vendors {
namespace {

using engine::RequestField;
using engine::Rule;
using engine::When;
using V = const engine::RequestValues&;
constexpr auto kRecordId = &GatewayProfile::request_record_id;
constexpr auto kRecordAction = &GatewayProfile::request_record_action;

// The vendor billing code follows the kind's code.
constexpr std::string_view kBillingSuffix = "_KJAP";

// One vendor payment, in the order the gateway reads it. The window has one e-mail box; it
// serves shipping too.
// clang-format off
constexpr std::array<RequestField, 31> kVendorFields{{
    {{"", kRecordId}, [](V v) { return v.entries.stored.id; }, When::kUpdatesStoredRecord},
    {{"TransactionType"}, [](V v) { return std::string(v.entries.IsCheck() ? "credit" : "sale"); }},
    {{"GatewayUserName"}, [](V v) { return std::string(v.user_name); }},
    {{"GatewayPassword"}, [](V v) { return std::string(v.password); }},
    {{"PaymentType"},
     [](V v) { return std::string(v.entries.IsCheck() ? "check" : "creditcard"); }},
    {{"", kRecordAction}, engine::StoredRecordAction},
    {{"", kRecordId}, [](V v) { return v.entries.stored.id; }, When::kChargesStoredRecord},
    {{"CheckName"}, [](V v) { return v.entries.bank.name; }, When::kKeyedCheck,
     Rule::kAmpersands},
    {{"CheckABA"}, [](V v) { return v.entries.bank.routing_number; }, When::kKeyedCheck},
    {{"CheckAccount"}, [](V v) { return v.entries.bank.account_number; }, When::kKeyedCheck},
    {{"AccountHolderType"}, [](V v) { return v.entries.bank.holder_type; }, When::kKeyedCheck},
    {{"AccountType"}, [](V v) { return v.entries.bank.account_type; }, When::kKeyedCheck},
    {{"SecCode"}, [](V v) { return v.entries.bank.sec_code; }, When::kKeyedCheck},
    {{"CCNumber"}, [](V v) { return v.entries.card.number; }, When::kKeyedCard},
    {{"CCExpDate"}, [](V v) { return v.entries.card.exp_date; }, When::kKeyedCard},
    {{"CVV"}, [](V v) { return v.entries.card.cvv; }, When::kKeyedCard},
    {{"Amount"}, [](V v) { return regional::PlainNumber(v.entries.amount_cents); }},
    {{"OrderDescription"}, [](V v) { return v.entries.description; }},
    {{"OrderID"}, [](V v) { return v.entries.order_id.value_or(""); }, When::kHasOrderId},
    {{"FirstName"}, [](V v) { return v.entries.billing.first_name; }},
    {{"LastName"}, [](V v) { return v.entries.billing.last_name; }},
    {{"Company"}, [](V v) { return v.entries.billing.company; }},
    {{"Address1"}, [](V v) { return v.entries.billing.address.line1; }},
    {{"Address2"}, [](V v) { return v.entries.billing.address.line2; }},
    {{"City"}, [](V v) { return v.entries.billing.address.city; }},
    {{"State"}, [](V v) { return v.entries.billing.address.state; }},
    {{"Zip"}, [](V v) { return v.entries.billing.address.zip; }},
    {{"Country"}, [](V v) { return v.entries.billing.address.country; }},
    {{"Phone"}, [](V v) { return v.entries.billing.phone; }},
    {{"EMail"}, [](V v) { return v.entries.billing.email; }},
    {{"ShippingEmail"}, [](V v) { return v.entries.billing.email; }},
}};
// clang-format on

}  // namespace

std::string WriteVendorPaymentRequest(const engine::RequestValues& values) {
  std::string xml;
  engine::WriteRequestFields(xml, kVendorFields, values);
  if (!values.kind.engine_code.empty()) {
    a_PaymentFunctions::AppendRequestElement(xml, "EngineCode", values.kind.engine_code);
  }
  a_PaymentFunctions::AppendRequestElement(
      xml, "Billing_Code", std::string(values.kind.code) + std::string(kBillingSuffix));
  return xml;
}

std::string BuildVendorRequestXML(a_PaymentFunctions::GatewayEnvironment& env,
                                  const std::string& company, engine::PaymentEntries& entries) {
  // Charging the stored record carries no account data: nothing to add or update it with.
  if (entries.ChargesStoredRecord()) entries.stored.add = false;
  if (entries.IsCheck() && !entries.ChargesStoredRecord()) {
    entries.bank.name = engine::ReplaceAmpersands(entries.bank.name);
  }
  const std::string user = env.LookupGatewayUsername(company);
  const std::string password = env.LookupGatewayPassword(company);
  const engine::RequestValues values{entries, GatewayProfileOf(env.GatewayKind()), user, password};
  return WriteVendorPaymentRequest(values);
}

}  // namespace kj::vendors
