// Where the payment gateway's endpoints live.
//
// The four hosts (a name or address with an optional ":port") are build settings: the CMake
// cache variables KJ_GATEWAY_SOAP_HOST_QVZ, KJ_GATEWAY_SOAP_HOST, KJ_GATEWAY_FORM_POST_HOST and
// KJ_GATEWAY_QUERY_HOST. At run time environment variables of the same names override them one by
// one, and KJ_GATEWAY_HOST overrides all four at once (the specific ones still win), so a run can
// be pointed at the loopback simulator. The scheme is always https and certificate checks stay
// on; the simulator's authority is trusted through KJ_HTTPS_CA_FILE (see http_client.h).
#pragma once

#include <string>

namespace platform::net {

struct GatewayHosts {
  std::string soap_qvz;    // SOAP service of the maker's own gateway
  std::string soap_other;  // SOAP service of the other gateway kinds
  std::string form_post;   // transact and card-fetch endpoints
  std::string query;       // transaction query endpoint
};

// The build's hosts with the environment's overrides applied. Throws NetError when an override
// is not a plain host name or address with an optional port (it may not carry a scheme or path).
GatewayHosts CurrentGatewayHosts();

// The build's hosts alone.
GatewayHosts BuiltInGatewayHosts();

}  // namespace platform::net
