#include "app/testing/gateway_host.h"

#include <stdlib.h>

namespace kj::testing {

ScopedGatewayHost::ScopedGatewayHost(std::string_view host, std::string_view ca_file) {
  for (const char* v : kGatewayHostVariables) Set(v, host);
  if (!ca_file.empty()) Set("KJ_HTTPS_CA_FILE", ca_file);
}

ScopedGatewayHost::~ScopedGatewayHost() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first, it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first);
    }
  }
}

void ScopedGatewayHost::Set(const char* name, std::string_view value) {
  const char* before = ::getenv(name);
  saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
  ::setenv(name, std::string(value).c_str(), 1);
}

}  // namespace kj::testing
