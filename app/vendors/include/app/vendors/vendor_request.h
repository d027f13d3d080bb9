// The gateway request of a vendor payment: a credit to the vendor's bank account by ACH (keyed,
// or the gateway's stored record of the vendor), or, in the card brand's build, a card sale. The
// fragment is written from a table of fields (app/engine/request_writer.h), so every value is
// XML-escaped; only the name on the account is reshaped ("&" as " and ").
//
// A stored record is added to or updated only together with the account data it is to keep: when
// the request charges the stored record (no account data), it asks for no stored-record change.
//
// Pure apart from the settings look-ups of the credentials; thread-compatible.
#pragma once

#include <string>

#include "app/engine/entries.h"
#include "app/engine/request_writer.h"
#include "app/payments/environment.h"

namespace kj::vendors {

// The fragment for `entries` (payment method check: ACH credit; card: card sale), its amount as
// a plain number ("1234.5"), ending with the kind's engine code and the vendor billing code.
std::string WriteVendorPaymentRequest(const engine::RequestValues& values);

// The fragment with the company's gateway credentials. The name on a keyed account has each "&"
// replaced in `entries` (the window shows what was sent), and a stored-record change is dropped
// from `entries` when the stored record is charged. Throws what the settings look-ups throw.
std::string BuildVendorRequestXML(a_PaymentFunctions::GatewayEnvironment& env,
                                  const std::string& company, engine::PaymentEntries& entries);

}  // namespace kj::vendors
