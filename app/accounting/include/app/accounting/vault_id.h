// The stored-record field of a customer or vendor in the accounting application: after the
// gateway stored or changed a payment record, its id (followed by ":" and the last four digits
// of the card or account) is written into the data extension "VELTID" (gateway kind "QVZ") or
// "VaultID" (other kinds), owner id "0", with one data-extension change and the locked-record
// retry.
//
// No handler of its own: a failure of the round trip reaches the caller's handler. The
// application's answer is handed back, so that a refusal (unknown owner, field not defined, a
// lock that outlasted the retries) is never silent: by then the gateway has accepted the change
// and the books would hold a wrong or missing id while the user is told all went well. There is
// deliberately no form that drops the answer. User-interface thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/app_error.h"
#include "app/shell/gateway_profile.h"

namespace a_KJFunctions {

// Writes `value` into the owner's field; answers the status code of the application's last
// answer (0: written; a refusal keeps its code, a lock that outlasted the retries its 317x code),
// or -1 when nothing was sent (an empty value). `company` is the company key (dumps). `vendor`
// chooses the vendor list (5) over the customer list (1).
int UpdateVaultIDChecked(kj::GatewayKind gateway_kind, const std::string& value,
                         const std::string& owner_name, const std::string& company, bool vendor);

// The same for callers whose handler reports failures: an answer other than "written" or
// "nothing to write" is thrown as VaultIDRefusal.
void UpdateVaultIDOrThrow(kj::GatewayKind gateway_kind, const std::string& value,
                          const std::string& owner_name, const std::string& company, bool vendor);

// The failure a refused write is reported with: it names the owner and the status, never the
// value (the gateway's record id is what charges the card again).
//   "Tessaro refused the change of Acme Tools (status 3120)"
//   "the record of Acme Tools stayed locked in Tessaro (status 3170)"
kj::AppError VaultIDRefusal(std::string_view owner_name, int status);

}  // namespace a_KJFunctions
