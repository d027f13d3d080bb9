// The gateway request fragment of a card or e-check sale made from a payment window's entries,
// with the company's gateway credentials.
#pragma once

#include <string>

#include "app/engine/entries.h"
#include "app/engine/request_writer.h"
#include "app/payments/environment.h"

namespace a_PaymentFunctions {

// The request fragment of one sale for `company`. When bank account data are keyed, the name
// on the account has each "&" replaced in `entries` (the window shows what was sent). Throws
// what the settings look-ups throw; the window's BuildXML reports it and sends the empty text.
std::string BuildKeyedRequestXML(GatewayEnvironment& env, const std::string& company,
                                 kj::engine::PaymentEntries& entries);

}  // namespace a_PaymentFunctions
