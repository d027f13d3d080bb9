// The stored-record field of a customer or vendor in the accounting application: after the
// gateway stored or changed a payment record, its id (followed by ":" and the last four digits
// of the card or account) is written into the data extension "VELTID" (gateway kind "QVZ") or
// "VaultID" (other kinds), owner id "0", with one data-extension change and the locked-record
// retry.
//
// No handler of its own: a failure of the round trip reaches the caller's handler. The
// application's refusal of the change (unknown owner, field not defined) is not looked at; only
// the lock is. User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/gateway_profile.h"

namespace a_KJFunctions {

// Nothing is done for an empty `value`. `company` is the company key (dumps). `vendor` chooses
// the vendor list (5) over the customer list (1).
void UpdateVaultID(const std::string& value, const std::string& owner_name,
                   const std::string& company, bool vendor);
// The same for a given gateway kind (the program passes the build's).
void UpdateVaultIDFor(kj::GatewayKind gateway_kind, const std::string& value,
                      const std::string& owner_name, const std::string& company, bool vendor);
// The same, answering the status code of the application's last answer (0: written; a lock that
// outlasted the retries keeps its 317x code), so that a caller can report a refusal; -1 when
// nothing was sent (an empty value).
int UpdateVaultIDChecked(kj::GatewayKind gateway_kind, const std::string& value,
                         const std::string& owner_name, const std::string& company, bool vendor);

}  // namespace a_KJFunctions
