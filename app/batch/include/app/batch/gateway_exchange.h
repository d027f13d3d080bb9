// The stored-record forms' gateway exchange: one ProcessTransaction POST of a request fragment,
// one attempt, the reply read by the payment client's reply reader. A reply of another shape
// gives every field empty, which is a failure (only STATUS_CODE "1" succeeds); the outcome says
// whether the charge is unknown (a reply that may hide a charge) rather than declined. A POST
// that gets no reply throws kj::AppError to the caller's handler.
#pragma once

#include <string_view>

#include "app/payments/environment.h"
#include "app/payments/exchange.h"

namespace kj::batch {

a_PaymentFunctions::ProcessTransactionResult PostGatewayRequest(
    a_PaymentFunctions::GatewayEnvironment& env, std::string_view fragment);

}  // namespace kj::batch
