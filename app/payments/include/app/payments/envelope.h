// SOAP envelopes of the gateway's two operations, the request fragment's element writer, and
// the plain-text element reader.
//
// A request fragment (`GatewayRequestXML`) is a flat run of elements with no root and no
// declaration. Values are XML-escaped when they are written into it (AppendRequestElement), so
// no entered or stored text can add or change an element; the envelope builders then insert the
// fragment unchanged.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/gateway_profile.h"

#include "app/payments/environment.h"

namespace a_PaymentFunctions {

// "https://" + host + path, for the gateway's fixed paths.
inline constexpr std::string_view kServicePath = "/kelapi/rox.asmx";
inline constexpr std::string_view kProcessTransactionActionPath = "/kelapi/ProcessTransaction";
inline constexpr std::string_view kTransactionAPIActionPath = "/kelapi/TransactionAPI";
inline constexpr std::string_view kNamespacePath = "/kelapi/";
inline constexpr std::string_view kTransactPath = "/api/transact.php";
inline constexpr std::string_view kQueryPath = "/api/query.php";

// Endpoint, SOAPAction and namespace of one SOAP call, all on the SOAP host of one gateway kind.
struct SoapEndpoints {
  kj::GatewayKind gateway_kind = kj::GatewayKind::kOl;
  std::string service_url;    // POST target
  std::string soap_action;    // SOAPAction header value, sent without quotes
  std::string namespace_uri;  // default namespace of the operation element
};

// Reads the gateway kind once and derives the three URLs of ProcessTransaction from its host.
SoapEndpoints ProcessTransactionEndpoints(GatewayEnvironment& env);

// Escapes a value for XML element content: "&", "<", ">" and a carriage return (which a parser
// would otherwise turn into a line feed). Quotes stay as they are; they are plain text there.
std::string XmlEscape(std::string_view value);

// Undoes XmlEscape and every other predefined or numeric character reference; an unknown or
// malformed reference is kept as it stands.
std::string XmlUnescape(std::string_view text);

// Every "&" of a free-text value as " and ": names and descriptions sent to the gateway.
std::string ReplaceAmpersands(std::string_view value);

// Appends <name>escaped value</name> to a request fragment.
void AppendRequestElement(std::string& fragment, std::string_view name, std::string_view value);

// The two elements every request ends with: "EngineCode" (kinds that have one) and "Billing_Code".
void AppendEngineAndBillingCodes(std::string& fragment, const kj::GatewayProfile& kind);

// The ProcessTransaction envelope around `fragment`, for the current gateway kind.
std::string CreateProcessTransactionEnvelope(GatewayEnvironment& env, std::string_view fragment);

// The TransactionAPI envelope; only gateway kind "QVZ" has the operation, every other kind gets
// an empty text.
std::string CreateTransactionAPIEnvelope(GatewayEnvironment& env, std::string_view fragment);

// The envelope of `operation` in `namespace_uri`, byte for byte as the gateway expects it, with
// the request fragment inside the operation's parameter element.
std::string BuildSoapEnvelope(std::string_view operation, std::string_view namespace_uri,
                              std::string_view fragment);

// The same envelope with `children` (elements written by AppendRequestElement) directly inside
// the operation element, as the gateway's utility operations take their arguments.
std::string BuildSoapOperationEnvelope(std::string_view operation, std::string_view namespace_uri,
                                       std::string_view children);

// The text between the first "<tag>" and the first "</tag>" after it (case-sensitive, no
// attributes), with every apostrophe removed; empty when "<tag>" does not occur. An opening tag
// without a closing tag is reported through env.ReportError and gives an empty text.
std::string ExtractXMLElement(GatewayEnvironment& env, std::string_view text,
                              std::string_view tag_name);

}  // namespace a_PaymentFunctions
