#include "app/engine/sale_request.h"

#include "app/shell/gateway_profile.h"

namespace a_PaymentFunctions {

std::string BuildKeyedRequestXML(GatewayEnvironment& env, const std::string& company,
                                 kj::engine::PaymentEntries& entries) {
  const kj::GatewayProfile& kind = kj::GatewayProfileOf(env.GatewayKind());
  const std::string user = env.LookupGatewayUsername(company);
  const std::string password = env.LookupGatewayPassword(company);
  if (entries.IsCheck() && !entries.ChargesStoredRecord()) {
    entries.bank.name = ReplaceAmpersands(entries.bank.name);
  }
  return kj::engine::WriteSaleRequest({entries, kind, user, password});
}

}  // namespace a_PaymentFunctions
