// The customer sale steps: the part of the submit sequence (submit.h) that the swipe and the
// check-scan windows share. A sale for a customer of the company goes to the gateway; on
// approval, in this order, a new customer, the customer's record updated from the window, the
// gateway's stored-record id with the preferred payment method, and the payment itself by the
// apply method. Every posting runs even when the one before failed, and each failure is reported
// with the gateway's transaction id: nothing approved goes unrecorded without notice.
//
// What differs between the windows comes in as CustomerSaleRules (their names, the ledger's
// path, whether the write-back keeps the preferred payment method shown, the stored-record value)
// and as an optional send step (a build that posts its form). The steps hold no state beyond one
// submit; user-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/engine/customer_update.h"
#include "app/engine/entries.h"
#include "app/engine/postings.h"
#include "app/engine/submit.h"
#include "app/payments/environment.h"
#include "app/sidedb/side_database.h"

namespace kj::engine {

// What the window hands over for one submit.
struct CustomerSale {
  std::string company;
  std::string fragment;              // the request the window built (BuildXML)
  PaymentEntries entries;            // amount, description, parties, the card or bank account
  std::string customer_name;         // NewCustName when a new customer is made, else CustomerList
  PostingChoice posting;             // apply method and its lists, payment method, accounts
  bool create_new_customer = false;  // CreateNewCustomer
  bool update_cust_record = false;   // UpdateCustRecord
  bool add_to_vault = false;         // AddToVault: keep the stored-record id the gateway gives
  ShownCustomer shown;               // what the window showed of the customer when it read it
  SaleReference* reference = nullptr;  // the window's reference of the sale (postings.h)
};

// What the steps need of the window beyond what every payment window gives.
class CustomerSaleWindow : public PaymentWindow {
 public:
  // The stored-record id the gateway gave back, into the VaultID box.
  virtual void SetVaultID(const std::string& id) = 0;
};

// What one window's sales do differently.
struct CustomerSaleRules {
  PaymentTexts texts;
  std::string_view ledger_path;
  // The customer write-back compares the preferred payment method the window showed, so it never
  // changes it; otherwise the payment method chosen for the sale is written back when changed.
  bool keep_preferred_method = false;
  // The value kept with the customer for the gateway's stored-record id; null keeps the bare id.
  std::string (*stored_value)(const std::string& id, const PaymentEntries& entries) = nullptr;
};

// Sends the request and reads the reply in place of ProcessTransaction.
using SendStep = std::function<a_PaymentFunctions::ProcessTransactionResult(
    a_PaymentFunctions::GatewayEnvironment& env, const std::string& fragment)>;

// One submit with the given services; `brand` titles the result box; the close flag is set by
// "Process and Close"; `send`, when given, replaces the ProcessTransaction exchange.
SubmitOutcome SubmitCustomerSale(a_PaymentFunctions::GatewayEnvironment& env,
                                 const sidedb::SideDatabase& side, const std::string& brand,
                                 const CustomerSaleRules& rules, CustomerSale& sale,
                                 CustomerSaleWindow& window, bool close_after,
                                 const SendStep& send = {});

}  // namespace kj::engine
