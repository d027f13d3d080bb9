// The check-scan window's submit step after valid entries: the engine's customer sale steps
// (app/engine/customer_sale.h) with the check's rules. The scanned check goes to the gateway by
// ProcessTransaction; on approval, in this order, a new customer, the customer's record updated
// from the window (never its preferred payment method), the gateway's stored-record id followed
// by ":" and the last four characters of the account number with the preferred payment method,
// and the payment itself by the apply method.
//
// User-interface thread only.
#pragma once

#include <string>

#include "app/engine/customer_sale.h"
#include "app/engine/entries.h"
#include "app/engine/submit.h"
#include "app/ledger/charge_ledger.h"

namespace kj::checkscan_window {

// The check-scan window's names in reports and the audit trail.
inline constexpr engine::PaymentTexts kCheckTexts{"ScanCheck", "Process Check Transaction",
                                                  "ScanCheck Form", "ProcessCheckTransaction"};

// The stored-record value this window keeps: the id, ":" and the account's last four characters
// (the whole number when shorter).
std::string StoredRecordValue(const std::string& id, const std::string& account_number);
std::string StoredRecordValueOf(const std::string& id, const engine::PaymentEntries& entries);

// The check's sales: the write-back keeps the preferred payment method shown, and the stored
// record is kept with the account's last four.
inline constexpr engine::CustomerSaleRules kCheckRules{kCheckTexts, ledger::kPathScanCheck,
                                                       /*keep_preferred_method=*/true,
                                                       &StoredRecordValueOf};

}  // namespace kj::checkscan_window
