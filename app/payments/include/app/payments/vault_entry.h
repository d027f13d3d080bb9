// The stored payment record the authorisation import adds (or updates) at the gateway for an
// imported authorisation: a Velt record for gateway kind QVZ, a customer-vault record otherwise,
// through the ProcessTransaction exchange.
//
// The result keeps the id and the gateway's status apart, so a refusal can never be stored as
// an id; DisplayText() gives the "FAILURE: " text for the import's review column.
//
// Values are written XML-escaped (after " and " has replaced "&" in the name, company and
// address fields). The request carries the full card number: its fragment and envelope are
// wiped once sent, and nothing of it is reported.
//
// User-interface thread.
#pragma once

#include <optional>
#include <string>

#include "app/payments/card_fetch.h"
#include "app/shell/gateway_profile.h"
#include "app/payments/environment.h"

namespace a_PaymentFunctions {

struct VaultEntryRequest {
  std::string vault_id;  // empty: add a record
  const SecretText* card_number = nullptr;  // null or empty: a check record
  std::string card_expiry;
  std::string check_name;  // empty: the first and last name, joined by a blank
  std::string check_aba, check_account, account_holder_type, account_type, sec_code;
  // Written when present, also when empty; left out when absent.
  std::optional<std::string> first_name, last_name, company, address1, address2, city, state, zip,
      phone, email;
};

// The request fragment for the gateway kind (GatewayKind, never its text compared). The result
// holds the card number when there is one: wipe it after use.
std::string BuildVaultEntryFragment(GatewayEnvironment& env, const kj::GatewayProfile& kind,
                                    const std::string& company, const VaultEntryRequest& request);

struct VaultEntryResult {
  bool ok = false;          // STATUS_CODE "1"
  std::string id;           // the stored-record id of an accepted request (may be empty)
  std::string status_code;  // as the gateway sent it; empty when no reply was read
  std::string status_msg;
  bool exchange_failed = false;  // no usable reply; reported
  // The import's text: the id when accepted, "FAILURE: " and the message when refused, empty
  // after a failed exchange.
  std::string DisplayText() const;
};

// Sends the request and reads STATUS_CODE, STATUS_MSG and the kind's stored-record id. A failed
// exchange is reported ("CreateUpdateVaultEntry: ") without any request value.
VaultEntryResult CreateUpdateVaultEntry(GatewayEnvironment& env, const std::string& company,
                                        const VaultEntryRequest& request);

}  // namespace a_PaymentFunctions
