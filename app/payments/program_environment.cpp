#include "app/payments/program_environment.h"

#include "app/shell/build_constants.h"
#include "platform/net/gateway_hosts.h"
#include "platform/net/http_client.h"

namespace a_PaymentFunctions {

namespace {

kj::AppError FromNet(const platform::net::NetError& e) {
  return kj::AppError(e.number(), e.source(), e.description());
}

}  // namespace

HttpPostReply NetHttpPost(const HttpPostRequest& request, const GatewayTimeouts& timeouts) {
  platform::net::HttpOptions options = platform::net::DefaultHttpOptions();
  options.connect_timeout = timeouts.connect;
  options.total_timeout = timeouts.total;
  try {
    platform::net::HttpClient client(platform::net::MakeCurlTransport(options));
    client.Open("POST", request.url, false);
    for (const HttpHeader& h : request.headers) client.SetRequestHeader(h.name, h.value);
    client.Send(request.body);
    return {client.Status(), client.ResponseText()};
  } catch (const platform::net::NetError& e) {
    throw FromNet(e);
  }
}

std::string ProgramGatewayEnvironment::GatewayKind() { return a_GlobalFunctions::GatewayKind(); }

std::string ProgramGatewayEnvironment::SoapHost(std::string_view gateway_kind) {
  return a_GlobalFunctions::SoapHostFor(gateway_kind);
}

std::string ProgramGatewayEnvironment::FormPostHost() {
  try {
    return platform::net::FormPostHost();
  } catch (const platform::net::NetError& e) {
    throw FromNet(e);
  }
}

std::string ProgramGatewayEnvironment::QueryHost() {
  try {
    return platform::net::QueryHost();
  } catch (const platform::net::NetError& e) {
    throw FromNet(e);
  }
}

}  // namespace a_PaymentFunctions
