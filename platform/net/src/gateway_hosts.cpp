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

}  // namespace

std::string HostSetting(const std::string& built_in, const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return built_in;
  if (!IsPlainHost(value)) {
    throw NetError(kErrBadUrl, "platform::net::GatewayHosts",
                   std::string(variable) + " is not a host name with an optional port");
  }
  return value;
}

std::string BuiltInFormPostHost() { return KJ_FORM_POST_HOST; }
std::string BuiltInQueryHost() { return KJ_QUERY_HOST; }

std::string FormPostHost() { return HostSetting(KJ_FORM_POST_HOST, "KJ_FORM_POST_HOST"); }
std::string QueryHost() { return HostSetting(KJ_QUERY_HOST, "KJ_QUERY_HOST"); }

}  // namespace platform::net
