// The real program's side of GatewayEnvironment, as far as the shell and platform/net give it:
// the build's gateway kind and SOAP hosts (a_GlobalFunctions), the form-post and query hosts
// (platform/net, each overridable by its environment variable), and HTTPS posts through
// platform/net with certificate and host checks always on.
//
// The company settings, the error reporter and the audit log are left to a derived class.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/payments/environment.h"

namespace a_PaymentFunctions {

struct GatewayTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  // A card authorisation can take half a minute at a busy gateway; after this the user is told.
  std::chrono::milliseconds total{std::chrono::seconds(90)};
};

// One POST through platform/net. A failure to get a reply within the time-outs becomes
// kj::AppError with the transport's number, source and description.
HttpPostReply NetHttpPost(const HttpPostRequest& request, const GatewayTimeouts& timeouts);

class ProgramGatewayEnvironment : public GatewayEnvironment {
 public:
  explicit ProgramGatewayEnvironment(GatewayTimeouts timeouts = {}) : timeouts_(timeouts) {}

  std::string GatewayKind() override;
  std::string SoapHost(std::string_view gateway_kind) override;
  std::string FormPostHost() override;
  std::string QueryHost() override;
  HttpPostReply HttpPost(const HttpPostRequest& request) override {
    return NetHttpPost(request, timeouts_);
  }

 private:
  GatewayTimeouts timeouts_;
};

}  // namespace a_PaymentFunctions
