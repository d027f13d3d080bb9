#include "app/payments/keyed_request.h"

#include "app/payments/envelope.h"
#include "app/payments/regional.h"

namespace a_PaymentFunctions {

std::string ReplaceAmpersands(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '&') {
      out += " and ";
    } else {
      out += c;
    }
  }
  return out;
}

std::string BuildKeyedRequestXML(GatewayEnvironment& env, const std::string& company,
                                 KeyedRequestEntries& e) {
  const kj::GatewayProfile& kind = kj::GatewayProfileOf(env.GatewayKind());
  const std::string id_element(kind.request_record_id);
  const std::string action_element(kind.request_record_action);
  const std::string payment_type = e.ach ? "check" : "creditcard";

  std::string xml;
  std::string action;
  if (e.add_to_vault) {
    if (e.vault_id.empty()) {
      action = kind.action_add;
    } else {
      action = kind.action_update;
      // The record to update is named ahead of everything else.
      AppendRequestElement(xml, id_element, e.vault_id);
    }
  }
  AppendRequestElement(xml, "TransactionType", "sale");
  AppendRequestElement(xml, "GatewayUserName", env.LookupGatewayUsername(company));
  AppendRequestElement(xml, "GatewayPassword", env.LookupGatewayPassword(company));

  // A sale always carries the payment part.
  AppendRequestElement(xml, "PaymentType", payment_type);
  AppendRequestElement(xml, action_element, action);
  if (e.use_vault && !e.vault_id.empty()) {
    AppendRequestElement(xml, id_element, e.vault_id);
  } else if (!e.ach) {
    AppendRequestElement(xml, "CCNumber", e.cc_number);
    AppendRequestElement(xml, "CCExpDate", e.exp_date);
    AppendRequestElement(xml, "CVV", e.cvv);
  } else {
    e.check_name = ReplaceAmpersands(e.check_name);
    AppendRequestElement(xml, "CheckName", e.check_name);
    AppendRequestElement(xml, "CheckABA", e.routing_number);
    AppendRequestElement(xml, "CheckAccount", e.account_number);
    AppendRequestElement(xml, "AccountHolderType", e.account_holder_type);
    AppendRequestElement(xml, "AccountType", e.account_type);
    AppendRequestElement(xml, "SecCode", e.sec_code);
  }
  // The window shows the regional text ("1,234.50"); the gateway reads the plain number.
  AppendRequestElement(xml, "Amount", kj::regional::InvariantAmount(e.amount));
  AppendRequestElement(xml, "OrderDescription", ReplaceAmpersands(e.order_description));
  if (e.apply_existing_receipt) AppendRequestElement(xml, "OrderID", e.sales_receipt_ref);
  if (e.apply_specific_invoice) AppendRequestElement(xml, "OrderID", e.invoice_ref);

  AppendRequestElement(xml, "FirstName", ReplaceAmpersands(e.billing_first_name));
  AppendRequestElement(xml, "LastName", ReplaceAmpersands(e.billing_last_name));
  AppendRequestElement(xml, "Company", ReplaceAmpersands(e.billing_company));
  AppendRequestElement(xml, "Address1", ReplaceAmpersands(e.billing_address1));
  AppendRequestElement(xml, "Address2", ReplaceAmpersands(e.billing_address2));
  AppendRequestElement(xml, "City", ReplaceAmpersands(e.billing_city));
  AppendRequestElement(xml, "State", e.billing_state);
  AppendRequestElement(xml, "Zip", e.billing_zip);
  AppendRequestElement(xml, "Country", e.billing_country);
  AppendRequestElement(xml, "Phone", e.billing_phone);
  AppendRequestElement(xml, "EMail", e.billing_email);
  AppendRequestElement(xml, "ShippingFirstName", ReplaceAmpersands(e.shipping_first_name));
  AppendRequestElement(xml, "ShippingLastName", ReplaceAmpersands(e.shipping_last_name));
  AppendRequestElement(xml, "ShippingCompany", ReplaceAmpersands(e.shipping_company));
  AppendRequestElement(xml, "ShippingAddress1", ReplaceAmpersands(e.shipping_address1));
  AppendRequestElement(xml, "ShippingAddress2", ReplaceAmpersands(e.shipping_address2));
  AppendRequestElement(xml, "ShippingCity", ReplaceAmpersands(e.shipping_city));
  AppendRequestElement(xml, "ShippingState", e.shipping_state);
  AppendRequestElement(xml, "ShippingZip", e.shipping_zip);
  AppendRequestElement(xml, "ShippingCountry", e.shipping_country);
  // The window has one e-mail box; it serves shipping too.
  AppendRequestElement(xml, "ShippingEmail", e.billing_email);

  AppendEngineAndBillingCodes(xml, kind);
  return xml;
}

}  // namespace a_PaymentFunctions
