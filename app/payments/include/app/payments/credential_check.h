// The gateway's SOAP CredentialCheck: asks the gateway's utility service whether a set of
// credentials (API key, user name, account number, password) is valid, before the set-up form
// stores them. Gateway kind "QVZ" names the four elements plainly ("APIKey", ...), the other
// kinds with a "v" in front ("vAPIKey", ...). The values are sent exactly as given (untrimmed)
// and XML-escaped, so no entered text can add or change an element.
//
// The answer is true only when the gateway confirms the credentials. Every failure of the
// exchange (no connection, an HTTP error, a reply that is not XML, no result node, a result that
// is neither a truth value nor a number) answers false, unreported and unlogged: the set-up form
// then tells the user that the credentials conflict with the gateway's.
//
// User-interface thread, like the environment it posts through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/payments/envelope.h"
#include "app/payments/environment.h"
#include "app/shell/gateway_profile.h"

namespace a_PaymentFunctions {

inline constexpr std::string_view kGatewayUtilitiesPath = "/kelapi/GatewayUtilities.asmx";
inline constexpr std::string_view kCredentialCheckActionPath = "/kelapi/CredentialCheck";

struct GatewayCredentials {
  std::string api_key;  // the "Secret Key"
  std::string user_name;
  std::string account_number;
  std::string password;
};

// POST target, SOAPAction and namespace of CredentialCheck on the SOAP host of `gateway_kind`.
SoapEndpoints CredentialCheckEndpoints(GatewayEnvironment& env, kj::GatewayKind gateway_kind);

// The whole POST: envelope with the kind's element names, headers Content-Type "text/xml",
// Connection "close" and SOAPAction, in that order.
HttpPostRequest BuildCredentialCheckRequest(GatewayEnvironment& env, kj::GatewayKind gateway_kind,
                                            const GatewayCredentials& credentials);

// The truth value of a result text: "true"/"false" in any letter case, or a number (non-zero is
// true); nothing for any other text.
std::optional<bool> CredentialCheckTruth(std::string_view text);

// The answer of a reply text: the first CredentialCheckResponse/CredentialCheckResult element
// (matched by name in any namespace) read as a truth value; false when there is none.
bool DecodeCredentialCheckReply(std::string_view reply_text);

// Posts the check and reads the answer: true only when a reply marked as XML confirms the
// credentials; false after any failure of the exchange, except HttpClientUnavailable, which
// passes to the caller.
bool CredentialCheckExchange(GatewayEnvironment& env, kj::GatewayKind gateway_kind,
                             const GatewayCredentials& credentials);

}  // namespace a_PaymentFunctions
