// The gateway request fragment of a keyed card or e-check sale, built from the entries of the
// keyed payment window. The window copies its controls into KeyedRequestEntries, calls
// BuildKeyedRequestXML and writes the check name back (the one entry the builder changes).
//
// Values are written through AppendRequestElement, so every value is XML-escaped and none can
// add an element; before that, the free-text fields have each "&" replaced by " and ", the form
// the gateway's records keep for names and addresses.
#pragma once

#include <string>

#include "app/payments/environment.h"

namespace a_PaymentFunctions {

struct KeyedRequestEntries {
  bool add_to_vault = false;  // AddToVault: create or update the customer's stored record
  bool use_vault = false;     // UseVault: charge the stored record instead of the keyed data
  std::string vault_id;       // the customer's stored-record id (without ":" and last four)
  bool ach = false;           // the e-check option of the payment type

  std::string cc_number, exp_date, cvv;
  std::string check_name, routing_number, account_number;
  std::string account_holder_type, account_type, sec_code;

  std::string amount;  // the regional text of the Amount box; sent as the plain number
  std::string order_description;
  bool apply_existing_receipt = false;  // OrderID from the chosen sales receipt
  std::string sales_receipt_ref;
  bool apply_specific_invoice = false;  // OrderID from the chosen invoice
  std::string invoice_ref;

  std::string billing_first_name, billing_last_name, billing_company, billing_address1,
      billing_address2, billing_city, billing_state, billing_zip, billing_country, billing_phone,
      billing_email;
  std::string shipping_first_name, shipping_last_name, shipping_company, shipping_address1,
      shipping_address2, shipping_city, shipping_state, shipping_zip, shipping_country;
};

// Every "&" of a free-text value as " and ".
std::string ReplaceAmpersands(std::string_view value);

// The request fragment of one sale for `company`. Replaces the "&" of `entries.check_name` in
// place when the check elements are written. Throws what the settings look-ups throw; the
// window's BuildXML reports it and sends the empty text.
std::string BuildKeyedRequestXML(GatewayEnvironment& env, const std::string& company,
                                 KeyedRequestEntries& entries);

}  // namespace a_PaymentFunctions
