#include "app/batch/gateway_exchange.h"

namespace kj::batch {

a_PaymentFunctions::ProcessTransactionResult PostGatewayRequest(
    a_PaymentFunctions::GatewayEnvironment& env, std::string_view fragment) {
  // The envelope, the headers, the single attempt and the reader are the payment client's own;
  // the stored-record forms add nothing to them.
  return a_PaymentFunctions::ProcessTransactionExchange(env, fragment);
}

}  // namespace kj::batch
