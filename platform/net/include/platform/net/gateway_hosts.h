// Hosts of the payment gateway's form-post side: the transact and card-fetch endpoints
// ("/api/transact.php", "/api/fetch_full.php") and the transaction query endpoint
// ("/api/query.php"). The SOAP hosts are build constants of the main program's shell
// (KJ_QVZ_SOAP_HOST, KJ_OTHER_SOAP_HOST); these two follow the same pattern.
//
// Each host (a name or address with an optional ":port") is a build setting, the CMake cache
// variable of the same name as the environment variable that overrides it at run time:
// KJ_FORM_POST_HOST and KJ_QUERY_HOST. The override is how a run is pointed at the loopback
// simulator; the scheme stays https and certificate checks stay on (the simulator's authority is
// trusted through KJ_HTTPS_CA_FILE, see http_client.h).
#pragma once

#include <string>

namespace platform::net {

// The host of the transact and card-fetch endpoints. Throws NetError when the override is not a
// plain host name or address with an optional port (no scheme, path, credentials or query).
std::string FormPostHost();
// The host of the transaction query endpoint; the same rules.
std::string QueryHost();

// `built_in`, or the value of the environment variable `variable` when it is set and not empty.
// Throws NetError (kErrBadUrl) when that value is not a plain host name or address with an
// optional port. Every gateway host (these two and the main program's SOAP hosts) goes through it.
std::string HostSetting(const std::string& built_in, const char* variable);

// The build's values, without overrides.
std::string BuiltInFormPostHost();
std::string BuiltInQueryHost();

}  // namespace platform::net
