// The submit step of the keyed payment window after valid entries, through the payment engine
// (app/engine/submit.h): the keyed sale's request, and on approval what the window asked for in
// the accounting application (a new customer, the customer's contact or billing details, the
// gateway's stored-record id with the preferred payment method) and the payment itself (a
// received payment, a new sales receipt, or an existing receipt stamped). The window hands over
// its entries (KeyedSubmission) and a KeyedWindow; the step itself holds no state.
//
// User-interface thread only.
#pragma once

#include <string>

#include "app/engine/customer_update.h"
#include "app/engine/entries.h"
#include "app/engine/postings.h"
#include "app/engine/submit.h"
#include "app/payments/environment.h"

namespace a_PaymentFunctions {

using kj::engine::ApplyMethod;

using KeyedOutcome = kj::engine::SubmitOutcome;

struct KeyedSubmission {
  std::string company;
  kj::engine::PaymentEntries entries;  // the name on the account comes back as it was sent
  std::string customer_name;           // NewCustName when a new customer is made, else CustomerList
  kj::engine::PostingChoice posting;   // apply method and its lists, payment method, accounts
  bool create_new_customer = false;
  bool update_cust_record = false;
  bool update_billing_info = false;
  kj::engine::ShownCustomer shown;  // what the window showed of the customer when it read it
  // The window's reference of the sale, kept for every try of it; none: a new one each submit.
  kj::engine::SaleReference* reference = nullptr;
};

// What the step needs of the window beyond what every payment window gives.
class KeyedWindow : public kj::engine::PaymentWindow {
 public:
  // The stored-record id the gateway gave back, into the VaultID box.
  virtual void SetVaultID(const std::string& id) = 0;
};

// The keyed window's names in reports and the audit trail.
inline constexpr kj::engine::PaymentTexts kKeyedTexts{"ProcessCCForm", "Process Keyed Transaction",
                                                      "ProcessTransaction Form"};

// The request fragment with the window's handler: a failure is reported
// ("ProcessCCForm - Encountered error on BuildXML: ...") and gives the empty text. The order id
// is taken from the apply method first.
std::string BuildXML(GatewayEnvironment& env, KeyedSubmission& submission);

// One submit with the given services; the close flag is set by "Process and Close".
KeyedOutcome ProcessMe(GatewayEnvironment& env, const kj::sidedb::SideDatabase& side,
                       const std::string& brand, KeyedSubmission& submission, KeyedWindow& window,
                       bool close_after);
// The same with the program's side database and brand.
KeyedOutcome ProcessMe(GatewayEnvironment& env, KeyedSubmission& submission, KeyedWindow& window,
                       bool close_after);

}  // namespace a_PaymentFunctions
