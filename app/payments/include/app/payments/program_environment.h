// The real program's GatewayEnvironment: the build's gateway kind and SOAP hosts, the company
// settings with their cipher, the error reporter and the audit log (all a_GlobalFunctions of the
// shell), the form-post and query hosts (platform/net, each overridable by its environment
// variable), and HTTPS posts through platform/net with certificate and host checks always on and
// bounded by time-outs.
//
// It holds nothing but its time-outs; a payment form may make one whenever it needs it. Like the
// shell procedures it calls, it belongs to the user-interface thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/payments/environment.h"

namespace a_PaymentFunctions {

// The whole seconds (1 to 600) an environment variable sets for a time-out a test or a site
// shortens; `fallback` when it is not set or is anything else.
std::chrono::milliseconds EnvironmentSeconds(const char* name, std::chrono::milliseconds fallback);

// How long the program waits for the gateway's answer to a charge: 90 seconds, or the whole
// seconds of KJ_GATEWAY_TIMEOUT_SECONDS (1 to 600) where a test or a site sets it. The charge
// ledger counts a request as possibly still on its way for this long and a margin after.
std::chrono::milliseconds ExchangeTimeout();

struct GatewayTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  // A card authorisation can take half a minute at a busy gateway; after this the user is told.
  std::chrono::milliseconds total{ExchangeTimeout()};
};

// One POST through platform/net. A failure to get a reply within the time-outs becomes
// kj::AppError with the transport's number, source and description.
HttpPostReply NetHttpPost(const HttpPostRequest& request, const GatewayTimeouts& timeouts);

// How long a streamed reply may take in all: 30 minutes, or the whole seconds of
// KJ_GATEWAY_LIST_SECONDS (1 to 600) where a test or a site sets it.
std::chrono::milliseconds ListReadDeadline();

// One POST through platform/net whose body goes to `consumer` as it arrives (HttpPostStream).
HttpPostReply NetHttpPostStream(const HttpPostRequest& request, const GatewayTimeouts& timeouts,
                                HttpPostStreamConsumer& consumer);

class ProgramGatewayEnvironment final : public GatewayEnvironment {
 public:
  explicit ProgramGatewayEnvironment(GatewayTimeouts timeouts = {}) : timeouts_(timeouts) {}

  kj::GatewayKind GatewayKind() override;
  std::string SoapHost(kj::GatewayKind gateway_kind) override;
  std::string FormPostHost() override;
  std::string QueryHost() override;
  std::string LookupGatewayUsername(const std::string& company) override;
  std::string LookupGatewayPassword(const std::string& company) override;
  std::string LookupMachineKey(const std::string& company) override;
  std::string CryptSetting(const std::string& value, const std::string& company) override;
  void ReportError(const std::string& message, const std::string& company, std::int32_t number,
                   const std::string& source) override;
  void WriteAuditLog(const std::string& company, const std::string& user,
                     const std::string& event_type, const std::string& result,
                     const std::string& origin, const std::string& affected_object) override;
  HttpPostReply HttpPost(const HttpPostRequest& request) override {
    return NetHttpPost(request, timeouts_);
  }
  HttpPostReply HttpPostStream(const HttpPostRequest& request,
                               HttpPostStreamConsumer& consumer) override {
    return NetHttpPostStream(request, timeouts_, consumer);
  }

 private:
  GatewayTimeouts timeouts_;
};

}  // namespace a_PaymentFunctions
