// The submit step of the vendor payment window after valid entries, through the payment engine
// (app/engine/submit.h): the vendor payment's request, and on approval, in this order, the
// vendor's record when the user asked for it, the gateway's stored-record id on the vendor when
// one was stored, and the bill payment in the accounting application. The side-database row
// ("Manual-CD", the gateway transaction id as its reference) is written the moment the gateway
// approves, so it stands even when the bill payment is then refused; such a refusal is reported
// with the gateway's transaction id (paid at the gateway, not recorded in the books).
//
// User-interface thread only.
#pragma once

#include <optional>
#include <string>

#include "app/accounting/payment_postings.h"
#include "app/engine/entries.h"
#include "app/engine/submit.h"
#include "app/payments/environment.h"
#include "app/sidedb/side_database.h"

namespace kj::vendors {

// The side database's reference type of a vendor payment made in the window.
inline constexpr std::string_view kRefTypeVendorPayment = "Manual-CD";

struct VendorSubmission {
  std::string company;
  std::string vendor;       // the VendorList text
  std::string bill;         // the OpenBills text: the bill's reference number
  // The bill the chosen entry stands for; without it the bill is found by its number.
  std::optional<a_KJFunctions::KnownBill> known_bill;
  bool update_vendor_record = false;
  engine::PaymentEntries entries;  // order id: the bill; the name on the account comes back as sent
};

// What the step needs of the window beyond what every payment window gives.
class VendorWindow : public engine::PaymentWindow {
 public:
  // The stored-record id the gateway gave back, into the VaultID box.
  virtual void SetVaultID(const std::string& id) = 0;
  // Writes the window's vendor boxes to the vendor's record (vendor_update.h); throws on failure.
  virtual void UpdateVendorInfo() = 0;
};

// The window's names in reports and the audit trail.
inline constexpr engine::PaymentTexts kVendorTexts{"PayVendors", "Pay Vendor Bill",
                                                   "PayVendors Form", "ProcesMe"};

// The request fragment with the window's handler: a failure is reported
// ("PayVendors - Encountered error on BuildXML: ...") and gives the empty text.
std::string BuildXML(a_PaymentFunctions::GatewayEnvironment& env, VendorSubmission& submission);

// One submit with the given services, the payment committed to `ledger` first; the close flag
// is set by "Process and Close".
engine::SubmitOutcome ProcesMe(a_PaymentFunctions::GatewayEnvironment& env,
                               const sidedb::SideDatabase& side, ledger::ChargeLedger& ledger,
                               const std::string& brand,
                               VendorSubmission& submission, VendorWindow& window,
                               bool close_after);

}  // namespace kj::vendors
