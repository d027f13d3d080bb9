// The keyed payment form's customer updates after a successful payment, as its two check boxes
// ask for them. UpdateCustInfo is the payment windows' write-back (app/engine customer_update.h:
// only the boxes the user changed since the customer was read, lines the window did not show
// kept, a refusal or an unknown customer thrown to the caller) plus the card just charged when
// "update billing" is ticked and the stored record was not used. UpdateBilling writes only the
// card and the preferred payment method; its reply's status is not read. One customer change
// each, in a session of its own.
//
// The form hands its entries over as `KeyedCustomerEntries` (the submit step fills it from its
// controls). The dumps "UpdateCustInfo Request/Response" and "UpdateBilling Request/Response"
// show the card number to its last four digits and leave the expiry out.
//
// UpdateBilling's failures are reported as "ProcessCCForm - Encountered error on UpdateBilling:
// ..." and it returns; no change has been sent then. User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/engine/customer_update.h"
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
  kj::engine::ShownCustomer shown;     // what the window showed when it read the customer

  // NewCustName when a new customer was just created, else the chosen customer.
  const std::string& CustomerName() const {
    return create_new_customer ? new_cust_name : customer_list;
  }
};

// Throws kj::AppError when nothing could be written (see above); nothing changed sends nothing.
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
