// The submit step of the keyed payment window after valid entries: build the request, send it
// through ProcessTransaction, show the result box, and on approval write into the accounting
// application what the window asked for (a new customer, the customer's contact or billing
// details, the gateway's stored-record id with the preferred payment method) and record the
// payment (a received payment, a new sales receipt, or an existing receipt stamped), then the
// side database row, the audit line, and close or reset the window. The window hands over its
// entries (KeyedSubmission) and a KeyedWindow through which the step hides, shows and finishes
// it; the step itself holds no state.
//
// Failures: no reply from the gateway is reported ("ProcessCCForm - Encountered error on
// ProcessMe: ...") and nothing else happens; a decline is shown, audited and leaves the window
// as it was. After an approval every step runs even when one fails; a step that fails is
// reported with the gateway's transaction id, so an accepted charge is never left unrecorded
// in silence.
//
// User-interface thread only.
#pragma once

#include <string>

#include "app/payments/environment.h"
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

// What the step needs of the window.
class KeyedWindow {
 public:
  virtual ~KeyedWindow() = default;
  virtual void Hide() = 0;
  // A message box with an OK button.
  virtual void ShowMessage(const std::string& text, const std::string& title) = 0;
  // The stored-record id the gateway gave back, into the VaultID box.
  virtual void SetVaultID(const std::string& id) = 0;
  // After a recorded approval: unload ("Process and Close") or clear and show again.
  virtual void Finish(bool close_after) = 0;
};

struct KeyedOutcome {
  bool sent = false;      // a reply arrived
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
