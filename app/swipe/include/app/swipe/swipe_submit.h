// The submit step of the swipe window after valid entries, through the payment engine
// (app/engine/submit.h): the swiped sale goes to the gateway by ProcessTransaction, or by the
// form post in the build whose brand posts its form; on approval, in this order, a new customer,
// the customer's record updated from the window, the gateway's stored-record id with the
// preferred payment method, and the payment itself by the apply method. The window hands over
// its entries (SwipeSubmission) and a SwipeWindow; the step holds no state.
//
// User-interface thread only.
#pragma once

#include <string>

#include "app/engine/customer_update.h"
#include "app/engine/entries.h"
#include "app/engine/postings.h"
#include "app/engine/submit.h"
#include "app/payments/environment.h"
#include "app/sidedb/side_database.h"

namespace kj::swipe {

struct SwipeSubmission {
  std::string company;
  std::string fragment;              // the request the window built (BuildXML)
  engine::PaymentEntries entries;    // amount, description, parties, stored-record choice
  std::string customer_name;         // NewCustName when a new customer is made, else CustomerList
  engine::PostingChoice posting;     // apply method and its lists, payment method, accounts
  bool create_new_customer = false;  // CreateNewCustomer
  bool update_cust_record = false;   // UpdateCustRecord
  engine::ShownCustomer shown;       // what the window showed of the customer when it read it
};

// What the step needs of the window beyond what every payment window gives.
class SwipeWindow : public engine::PaymentWindow {
 public:
  // The stored-record id the gateway gave back, into the VaultID box.
  virtual void SetVaultID(const std::string& id) = 0;
  // The form-post reply as it came, in a box without a title of its own.
  virtual void ShowReply(const std::string& text) = 0;
};

// The swipe window's names in reports and the audit trail.
inline constexpr engine::PaymentTexts kSwipeTexts{"SwipeForm", "Process Swipe Transaction",
                                                  "SwipeForm Form", "ProcessSwipeTransaction"};

// The customer boxes of the entries, as the customer write-back compares them.
engine::CustomerBoxes BoxesOf(const engine::PaymentEntries& entries,
                              const std::string& payment_method);

// One submit with the given services; `brand` chooses the path and titles the result box; the
// close flag is set by "Process and Close".
engine::SubmitOutcome ProcessSwipeTransaction(a_PaymentFunctions::GatewayEnvironment& env,
                                              const reconcile::SideDatabase& side,
                                              const std::string& brand, SwipeSubmission& submission,
                                              SwipeWindow& window, bool close_after);

}  // namespace kj::swipe
