// Points the program's gateway at a test's gateway (the loopback simulator, or a port that never
// answers) while the object lives: every gateway host setting (the two SOAP hosts, the form post
// and the query host) and the authority the program's HTTPS client trusts. What was set before
// is put back when the object ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kj::testing {

// The environment variables that name the program's gateway hosts.
inline constexpr const char* kGatewayHostVariables[] = {"KJ_QVZ_SOAP_HOST", "KJ_OTHER_SOAP_HOST",
                                                        "KJ_FORM_POST_HOST", "KJ_QUERY_HOST"};

class ScopedGatewayHost {
 public:
  // Every host at `host`; the HTTPS client trusts `ca_file` (empty: the CA setting is left as is).
  ScopedGatewayHost(std::string_view host, std::string_view ca_file);
  // The simulator's host and authority (anything with host() and ca_file()).
  template <class Gateway>
    requires requires(const Gateway& g) {
      g.host();
      g.ca_file();
    }
  explicit ScopedGatewayHost(const Gateway& gateway)
      : ScopedGatewayHost(std::string(gateway.host()), std::string(gateway.ca_file())) {}
  ~ScopedGatewayHost();
  ScopedGatewayHost(const ScopedGatewayHost&) = delete;
  ScopedGatewayHost& operator=(const ScopedGatewayHost&) = delete;

 private:
  void Set(const char* name, std::string_view value);

  // Each variable set, with the value it had before (none: it was unset).
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace kj::testing
