// The submit step of the keyed payment window after valid entries: build the request, send it
// through ProcessTransaction, show the result box, and on approval write into the accounting
// application what the window asked for (a new customer, the customer's contact or billing
// details, the gateway's stored-record id with the preferred payment method) and record the
// payment (a received payment, a new sales receipt, or an existing receipt stamped), then the
// side database row, the audit line, and close or reset the window. The window hands over its
// entries (KeyedSubmission) and a KeyedWindow through which the step hides, shows and finishes
// it; the step itself holds no state.
//
// Outcomes (exchange.h): a failure before the request could reach the gateway is reported
// ("ProcessCCForm - Encountered error on ProcessMe: ...") and nothing else happens; a decline
// is shown, audited and leaves the window as it was. An unknown outcome (no readable reply after
// the request may have arrived) says that the card may have been charged, records the attempt
// (side-database row of type "Unknown", audit line "UNKNOWN" with what was received) and leaves
// the window as it was; sending the same entries again then needs the user's yes.
//
// After an approval the side-database row and the SUCCESS audit line are written at once, so a
// charge is on record even if the accounting application then stalls or the program ends; the
// row gets its accounting reference when the posting is done. Every later step runs even when
// one fails; a step that fails is reported with the gateway's transaction id.
//
// User-interface thread only.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "app/payments/environment.h"
#include "app/payments/exchange.h"
#include "app/payments/gateway_reply.h"
#include "app/payments/keyed_request.h"

namespace a_PaymentFunctions {

enum class ApplyMethod { kSpecificInvoice, kOpenInvoices, kNewSalesReceipt, kExistingReceipt };

struct KeyedSubmission {
  std::string company;
  KeyedRequestEntries entries;  // the request's entries; check_name comes back replaced
  std::string customer_name;    // NewCustName when a new customer is made, else CustomerList
  ApplyMethod apply_method = ApplyMethod::kOpenInvoices;
  std::string invoice_ref;      // OpenInvoices choice
  std::string payment_method;   // PaymentMethods choice
  std::string ar_account;       // ARList text
  std::string deposit_account;  // AccountList text
  std::string item;             // ItemList choice: the new sales receipt's line
  bool create_new_customer = false;
  bool update_cust_record = false;
  bool update_billing_info = false;
};

// Requests whose outcome stayed unknown, kept as digests of the request text (never the text:
// it holds card data), so the same entries are not charged again without the user's word.
class UnknownOutcomes {
 public:
  bool Contains(std::string_view request) const;
  void Add(std::string_view request);
  void Remove(std::string_view request);

 private:
  std::set<std::size_t> digests_;
};

// What the step needs of the window.
class KeyedWindow {
 public:
  virtual ~KeyedWindow() = default;
  // A Yes/No question; true for Yes.
  virtual bool Confirm(const std::string& text, const std::string& title) = 0;
  // The window's attempts with an unknown outcome; a window that outlives this object (a form)
  // keeps them itself.
  virtual UnknownOutcomes& Unknowns() { return unknowns_; }
  virtual void Hide() = 0;
  // A message box with an OK button.
  virtual void ShowMessage(const std::string& text, const std::string& title) = 0;
  // The stored-record id the gateway gave back, into the VaultID box.
  virtual void SetVaultID(const std::string& id) = 0;
  // After a recorded approval: unload ("Process and Close") or clear and show again.
  virtual void Finish(bool close_after) = 0;

 private:
  UnknownOutcomes unknowns_;
};

struct KeyedOutcome {
  bool sent = false;      // the request may have reached the gateway
  TransactionOutcome outcome = TransactionOutcome::kUnknown;
  std::string unknown_reason;
  GatewayReply reply;
  std::string posting_ref;  // the accounting transaction id of the recorded payment
  std::string customer;     // the customer the payment was recorded for
};

// The request fragment with the window's handler: a failure is reported
// ("ProcessCCForm - Encountered error on BuildXML: ...") and gives the empty text.
std::string BuildXML(GatewayEnvironment& env, const std::string& company,
                     KeyedRequestEntries& entries);

// The ten result lines (each ended by CR LF) for the reply and gateway kind.
std::string ResultLines(const GatewayReply& reply, const std::string& gateway_kind);

// One submit; the close flag is set by "Process and Close".
KeyedOutcome ProcessMe(GatewayEnvironment& env, KeyedSubmission& submission, KeyedWindow& window,
                       bool close_after);

}  // namespace a_PaymentFunctions
