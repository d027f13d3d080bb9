#include "platform/net/gateway_hosts.h"

#include <cctype>
#include <cstdlib>

#include "platform/net/error.h"

namespace platform::net {
namespace {

// A host name or IPv4 address, with an optional port: nothing that could carry a scheme, a path,
// credentials or a query into the addresses built from it.
bool IsPlainHost(const std::string& h) {
  if (h.empty()) return false;
  std::size_t colon = h.find(':');
  const std::string name = h.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  if (colon == std::string::npos) return true;
  const std::string port = h.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return std::stoi(port) > 0 && std::stoi(port) <= 65535;
}

void Override(std::string& host, const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return;
  if (!IsPlainHost(value)) {
    throw NetError(kErrBadUrl, "platform::net::GatewayHosts",
                   std::string(variable) + " is not a host name with an optional port");
  }
  host = value;
}

}  // namespace

GatewayHosts BuiltInGatewayHosts() {
  return GatewayHosts{KJ_GATEWAY_SOAP_HOST_QVZ, KJ_GATEWAY_SOAP_HOST, KJ_GATEWAY_FORM_POST_HOST,
                      KJ_GATEWAY_QUERY_HOST};
}

GatewayHosts CurrentGatewayHosts() {
  GatewayHosts hosts = BuiltInGatewayHosts();
  for (std::string* h : {&hosts.soap_qvz, &hosts.soap_other, &hosts.form_post, &hosts.query}) {
    Override(*h, "KJ_GATEWAY_HOST");
  }
  Override(hosts.soap_qvz, "KJ_GATEWAY_SOAP_HOST_QVZ");
  Override(hosts.soap_other, "KJ_GATEWAY_SOAP_HOST");
  Override(hosts.form_post, "KJ_GATEWAY_FORM_POST_HOST");
  Override(hosts.query, "KJ_GATEWAY_QUERY_HOST");
  return hosts;
}

}  // namespace platform::net
