// The check-scan window's submit step after valid entries, through the payment engine
// (app/engine/submit.h): the scanned check goes to the gateway by ProcessTransaction; on approval,
// in this order, a new customer, the customer's record updated from the window (never its
// preferred payment method), the gateway's stored-record id followed by ":" and the last four
// characters of the account number with the preferred payment method, and the payment itself by
// the apply method. Every posting runs even when the one before failed, and each failure is
// reported with the gateway's transaction id: nothing approved goes unrecorded without notice.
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

namespace kj::scancheck {

struct CheckSubmission {
  std::string company;
  std::string fragment;              // the request the window built (BuildXML)
  engine::PaymentEntries entries;    // amount, description, parties, the bank account
  bool add_to_vault = false;         // AddToVault (set by the customer click, never shown)
  std::string customer_name;         // NewCustName when a new customer is made, else CustomerList
  engine::PostingChoice posting;     // apply method and its lists, payment method, accounts
  bool create_new_customer = false;  // CreateNewCustomer
  bool update_cust_record = false;   // UpdateCustRecord
  engine::ShownCustomer shown;       // what the window showed of the customer when it read it
};

// What the step needs of the window beyond what every payment window gives.
class CheckWindow : public engine::PaymentWindow {
 public:
  // The stored-record id the gateway gave back, into the VaultID box.
  virtual void SetVaultID(const std::string& id) = 0;
};

// The check-scan window's names in reports and the audit trail.
inline constexpr engine::PaymentTexts kCheckTexts{"ScanCheck", "Process Check Transaction",
                                                  "ScanCheck Form", "ProcessCheckTransaction"};

// The stored-record value this window keeps: the id, ":" and the account's last four characters
// (the whole number when shorter).
std::string StoredRecordValue(const std::string& id, const std::string& account_number);

engine::SubmitOutcome ProcessCheckTransaction(a_PaymentFunctions::GatewayEnvironment& env,
                                              const reconcile::SideDatabase& side,
                                              const std::string& brand, CheckSubmission& submission,
                                              CheckWindow& window, bool close_after);

}  // namespace kj::scancheck
