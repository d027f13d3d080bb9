// The submit step of the swipe window after valid entries: the engine's customer sale steps
// (app/engine/customer_sale.h) with the swipe's rules. The swiped sale goes to the gateway by
// ProcessTransaction, or by the form post in the build whose brand posts its form; on approval, in
// this order, a new customer, the customer's record updated from the window (the payment method
// chosen for the sale included), the gateway's bare stored-record id with the preferred payment
// method, and the payment itself by the apply method.
//
// User-interface thread only.
#pragma once

#include <string>

#include "app/engine/customer_sale.h"
#include "app/engine/submit.h"
#include "app/ledger/charge_ledger.h"

namespace kj::swipe {

// What the step needs of the window beyond what every sale window gives.
class SwipeWindow : public engine::CustomerSaleWindow {
 public:
  // The form-post reply as it came, in a box without a title of its own.
  virtual void ShowReply(const std::string& text) = 0;
};

// The swipe window's names in reports and the audit trail.
inline constexpr engine::PaymentTexts kSwipeTexts{"SwipeForm", "Process Swipe Transaction",
                                                  "SwipeForm Form", "ProcessSwipeTransaction"};

// The swipe's sales: the write-back takes the sale's payment method, and the stored-record value
// is the bare id (a swipe has no card number to take the last four from).
inline constexpr engine::CustomerSaleRules kSwipeRules{kSwipeTexts, ledger::kPathSwipe,
                                                       /*keep_preferred_method=*/false, nullptr};

// The send step of `brand`: the form post for the brand that posts its form (its reply shown in
// `window`), else none (ProcessTransaction).
engine::SendStep SendFor(const std::string& brand, const std::string& company, SwipeWindow& window);

}  // namespace kj::swipe
