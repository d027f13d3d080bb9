#include "app/payments/credential_check.h"

#include "app/shell/gateway_profile.h"
#include "app/shell/text_helpers.h"
#include "platform/net/http_client.h"
#include "platform/net/xml_dom.h"
#include "platform/base/text.h"

namespace a_PaymentFunctions {

namespace {

std::string Url(const std::string& host, std::string_view path) {
  return "https://" + host + std::string(path);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

// Whether a text that reads as a number (kj::IsNumericText) is non-zero: some digit of its
// mantissa (or of its "&H"/"&O" literal) is not 0.
bool NumberIsNonZero(std::string_view t) {
  const std::size_t amp = t.find('&');
  if (amp != std::string_view::npos && amp + 1 < t.size() &&
      (Lower(t[amp + 1]) == 'h' || Lower(t[amp + 1]) == 'o')) {
    for (char c : t.substr(amp + 2)) {
      if (c != '0' && c != ' ') return true;
    }
    return false;
  }
  for (char c : t) {
    if (Lower(c) == 'e' || Lower(c) == 'd') break;  // the exponent cannot make zero non-zero
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

}  // namespace

SoapEndpoints CredentialCheckEndpoints(GatewayEnvironment& env, kj::GatewayKind gateway_kind) {
  SoapEndpoints e;
  e.gateway_kind = gateway_kind;
  const std::string host = env.SoapHost(gateway_kind);
  e.service_url = Url(host, kGatewayUtilitiesPath);
  e.soap_action = Url(host, kCredentialCheckActionPath);
  e.namespace_uri = Url(host, kNamespacePath);
  return e;
}

HttpPostRequest BuildCredentialCheckRequest(GatewayEnvironment& env, kj::GatewayKind gateway_kind,
                                            const GatewayCredentials& credentials) {
  const SoapEndpoints e = CredentialCheckEndpoints(env, gateway_kind);
  const std::string prefix(kj::GatewayProfileOf(gateway_kind).credential_prefix);
  std::string children;
  AppendRequestElement(children, prefix + "APIKey", credentials.api_key);
  AppendRequestElement(children, prefix + "GatewayUsername", credentials.user_name);
  AppendRequestElement(children, prefix + "AccountNumber", credentials.account_number);
  AppendRequestElement(children, prefix + "GatewayPassword", credentials.password);
  HttpPostRequest request;
  request.url = e.service_url;
  request.headers = {
      {"Content-Type", "text/xml"}, {"Connection", "close"}, {"SOAPAction", e.soap_action}};
  request.body = BuildSoapOperationEnvelope("CredentialCheck", e.namespace_uri, children);
  return request;
}

std::optional<bool> CredentialCheckTruth(std::string_view text) {
  const std::string_view t = Trimmed(text);
  if (kj::base::EqualsNoCase(t, "true")) return true;
  if (kj::base::EqualsNoCase(t, "false")) return false;
  if (t.empty() || !kj::IsNumericText(t)) return std::nullopt;
  return NumberIsNonZero(t);
}

bool DecodeCredentialCheckReply(std::string_view reply_text) {
  platform::net::XmlDocument doc;
  if (!doc.LoadXml(reply_text)) return false;
  const platform::net::XmlNode result =
      doc.SelectSingleNode("//CredentialCheckResponse/CredentialCheckResult");
  if (!result) return false;
  return CredentialCheckTruth(result.Text()).value_or(false);
}

bool CredentialCheckExchange(GatewayEnvironment& env, kj::GatewayKind gateway_kind,
                             const GatewayCredentials& credentials) {
  try {
    const HttpPostReply reply =
        env.HttpPost(BuildCredentialCheckRequest(env, gateway_kind, credentials));
    // Only a reply marked as XML is read as XML; an HTTP error page or a SOAP fault has no
    // result node and so answers false.
    if (!platform::net::IsXmlMediaType(reply.content_type)) return false;
    return DecodeCredentialCheckReply(reply.text);
  } catch (const HttpClientUnavailable&) {
    // Without a client nothing was asked: that goes to the Update's handler, not "invalid".
    throw;
  } catch (...) {
    // The check's own failures only mean "not confirmed"; the form says so to the user.
    return false;
  }
}

}  // namespace a_PaymentFunctions
