#include "app/payments/program_environment.h"

#include <algorithm>
#include <cstdlib>

#include "app/shell/build_constants.h"
#include "app/shell/cipher.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "platform/net/gateway_hosts.h"
#include "platform/net/http_client.h"

namespace a_PaymentFunctions {

std::chrono::milliseconds EnvironmentSeconds(const char* name,
                                             std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end == '\0' && seconds >= 1 && seconds <= 600) return std::chrono::seconds(seconds);
  }
  return fallback;
}

std::chrono::milliseconds ExchangeTimeout() {
  return EnvironmentSeconds("KJ_GATEWAY_TIMEOUT_SECONDS", std::chrono::seconds(90));
}

HttpPostReply NetHttpPost(const HttpPostRequest& request, const GatewayTimeouts& timeouts) {
  platform::net::HttpOptions options = platform::net::DefaultHttpOptions();
  options.connect_timeout = timeouts.connect;
  options.total_timeout = timeouts.total;
  // A NetError passes as it is: the program's handlers report any library failure with its
  // number, source and description (kj::AppErrorFrom). Only a client that cannot be made is
  // told apart, so the credential check reports it instead of calling the credentials invalid.
  try {
    platform::net::HttpClient client(platform::net::MakeCurlTransport(options));
    client.Open("POST", request.url, false);
    for (const HttpHeader& h : request.headers) client.SetRequestHeader(h.name, h.value);
    client.Send(request.body);
    return {client.Status(), client.ResponseText(), client.ResponseContentType()};
  } catch (const platform::net::NetError& e) {
    if (e.number() == platform::net::kErrNoClient) {
      throw HttpClientUnavailable(e.source(), e.description());
    }
    throw;
  }
}

std::chrono::milliseconds ListReadDeadline() {
  return EnvironmentSeconds("KJ_GATEWAY_LIST_SECONDS", std::chrono::minutes(30));
}

HttpPostReply NetHttpPostStream(const HttpPostRequest& request, const GatewayTimeouts& timeouts,
                                HttpPostStreamConsumer& consumer) {
  platform::net::HttpOptions options = platform::net::DefaultHttpOptions();
  options.connect_timeout = timeouts.connect;
  platform::net::StreamLimits limits;
  limits.deadline = ListReadDeadline();
  // A stall is told from a slow line by the exchange's own time-out.
  limits.stall_timeout = std::max<std::chrono::milliseconds>(timeouts.total, std::chrono::seconds(1));
  class Forward final : public platform::net::StreamConsumer {
   public:
    explicit Forward(HttpPostStreamConsumer& to) : to_(to) {}
    void Head(const platform::net::HttpResponse& head) override {
      to_.Head(head.status, head.content_type);
    }
    void Piece(std::string_view piece) override { to_.Piece(piece); }

   private:
    HttpPostStreamConsumer& to_;
  } forward(consumer);
  try {
    platform::net::HttpClient client(platform::net::MakeCurlTransport(options));
    client.Open("POST", request.url, false);
    for (const HttpHeader& h : request.headers) client.SetRequestHeader(h.name, h.value);
    client.SendStreaming(request.body, limits, forward);
    return {client.Status(), std::string(), client.ResponseContentType()};
  } catch (const platform::net::NetError& e) {
    if (e.number() == platform::net::kErrNoClient) {
      throw HttpClientUnavailable(e.source(), e.description());
    }
    throw;
  }
}

HttpPostReply GatewayEnvironment::HttpPostStream(const HttpPostRequest& request,
                                                 HttpPostStreamConsumer& consumer) {
  HttpPostReply reply = HttpPost(request);
  consumer.Head(reply.status, reply.content_type);
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t at = 0; at < reply.text.size(); at += kPiece) {
    consumer.Piece(std::string_view(reply.text).substr(at, kPiece));
  }
  reply.text.clear();
  return reply;
}

kj::GatewayKind ProgramGatewayEnvironment::GatewayKind() {
  return a_GlobalFunctions::GatewayKind();
}

std::string ProgramGatewayEnvironment::SoapHost(kj::GatewayKind gateway_kind) {
  return a_GlobalFunctions::SoapHostFor(gateway_kind);
}

std::string ProgramGatewayEnvironment::FormPostHost() {
  return platform::net::FormPostHost();
}

std::string ProgramGatewayEnvironment::QueryHost() {
  return platform::net::QueryHost();
}

std::string ProgramGatewayEnvironment::LookupGatewayUsername(const std::string& company) {
  return a_GlobalFunctions::LookupGatewayUsername(company);
}

std::string ProgramGatewayEnvironment::LookupGatewayPassword(const std::string& company) {
  return a_GlobalFunctions::LookupGatewayPassword(company);
}

std::string ProgramGatewayEnvironment::LookupMachineKey(const std::string& company) {
  return a_GlobalFunctions::LookupMachineKey(company);
}

std::string ProgramGatewayEnvironment::CryptSetting(const std::string& value,
                                                    const std::string& company) {
  return a_GlobalFunctions::CryptSetting(value, company);
}

void ProgramGatewayEnvironment::ReportError(const std::string& message, const std::string& company,
                                            std::int32_t number, const std::string& source) {
  a_GlobalFunctions::ReportError(message, company, number, source);
}

void ProgramGatewayEnvironment::WriteAuditLog(const std::string& company, const std::string& user,
                                              const std::string& event_type,
                                              const std::string& result, const std::string& origin,
                                              const std::string& affected_object) {
  a_GlobalFunctions::WriteAuditLog(company, user, event_type, result, origin, affected_object);
}

}  // namespace a_PaymentFunctions
