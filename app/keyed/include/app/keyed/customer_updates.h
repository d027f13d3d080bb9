// The keyed payment form's customer updates after a successful payment, as its two check boxes
// ask for them: UpdateCustInfo writes the form's names, company, billing and shipping addresses,
// phone, e-mail and payment method into the customer (and the new card when "update billing" is
// ticked and the stored record was not used); UpdateBilling writes only the card and the
// preferred payment method. One customer change each, in a session of its own; the reply's
// status is not read (a refusal shows only in the verbose log).
//
// The form hands its entries over as `KeyedCustomerEntries` (the submit step fills it from its
// controls). The dumps "UpdateCustInfo Request/Response" and "UpdateBilling Request/Response"
// show the card number to its last four digits and leave the expiry out.
//
// Failures are reported as "ProcessCCForm - Encountered error on UpdateCustInfo: ..." (or
// UpdateBilling) and the procedure returns; no change has been sent then. User-interface thread
// only.
#pragma once

#include <string>
#include <string_view>

#include "app/engine/entries.h"
#include "app/shell/gateway_profile.h"

namespace a_PaymentFunctions {

struct KeyedCustomerEntries {
  std::string company;  // the hidden CompanyName box: the company key
  bool create_new_customer = false;  // CreateNewCustomer
  std::string new_cust_name;         // NewCustName
  std::string customer_list;         // CustomerList's text
  bool update_billing_info = false;  // UpdateBillingInfo
  std::string payment_method;        // PaymentMethods' text
  kj::engine::PaymentEntries entries;  // card, parties, stored-record choice (UseVault)

  // NewCustName when a new customer was just created, else the chosen customer.
  const std::string& CustomerName() const {
    return create_new_customer ? new_cust_name : customer_list;
  }
};

void UpdateCustInfo(const KeyedCustomerEntries& form);
void UpdateBilling(const KeyedCustomerEntries& form);
// UpdateBilling for a given gateway kind and brand (the program passes the build's); they
// choose the text of the refusal shown when the stored record was used.
void UpdateBillingFor(kj::GatewayKind gateway_kind, const std::string& brand,
                      const KeyedCustomerEntries& form);

// A request or response dump of a customer change without expiry elements (the card number is
// masked by the SDK's dump already).
std::string WithoutExpiry(std::string xml);

}  // namespace a_PaymentFunctions
