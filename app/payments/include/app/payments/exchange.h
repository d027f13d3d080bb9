// The gateway exchanges: the ProcessTransaction SOAP call every payment, void and stored-record
// change makes, the credential check by query, the authorisation void and the record-lock test.
//
// Every exchange is one synchronous POST through GatewayEnvironment::HttpPost, which bounds it by
// its time-outs; a reply that does not arrive in time fails like an unreachable host.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "app/payments/environment.h"
#include "app/payments/gateway_reply.h"
#include "app/shell/gateway_profile.h"

namespace a_PaymentFunctions {

// What a charge came to. Only a readable reply decides: an approval carries its transaction id,
// a decline a status other than "1". Anything else (no reply after the request may have
// arrived, a reply that cannot be read, a SOAP fault, an approval without an id) is unknown:
// the card may have been charged, and the same request must not simply be sent again.
enum class TransactionOutcome { kApproved, kDeclined, kUnknown };

struct ProcessTransactionResult {
  HttpPostReply http;   // the raw reply, for callers that log it
  GatewayReply reply;   // its elements; all empty when the reply is not the expected SOAP shape
  // The reply elements that were there (an element present but empty is there): windows that
  // list only what the gateway sent tell "missing" from "empty" by it.
  std::set<std::string, std::less<>> present;
  TransactionOutcome outcome = TransactionOutcome::kUnknown;
  std::string unknown_reason;  // for kUnknown: what was received (HTTP status, fault text)
};

// A decoded reply and what the decoding found: whether the result element was there, and the
// fault text of a SOAP fault.
struct DecodedReply {
  GatewayReply reply;
  bool result_found = false;
  std::string fault;
  std::set<std::string, std::less<>> present;  // the result's child elements that were read
};
DecodedReply ReadGatewayReply(std::string_view reply_text, kj::GatewayKind gateway_kind);

// The outcome of a reply that arrived, with the reason when it is unknown.
TransactionOutcome ClassifyReply(const HttpPostReply& http, const DecodedReply& decoded,
                                 std::string* unknown_reason);

// A request the program refused to send (its body could not be made): nothing left.
class RequestNotSent : public kj::AppError {
 public:
  using kj::AppError::AppError;
};

// False only when the failure is known to come before any byte of the request was written: the
// HTTP layer says so (no such host, no connection, certificate refused, bad address), the
// client could not be made, or the program refused to send (RequestNotSent). True for every
// other failure, whatever its number: a connection closed without a reply, a time-out, a reply
// too large, a lack of memory while the reply was read.
bool RequestMayHaveArrived(const std::exception_ptr& failure);

// Builds the POST of a ProcessTransaction call: endpoint of the current gateway kind, the
// envelope around `fragment`, headers Content-Type, Connection and SOAPAction in that order.
HttpPostRequest BuildProcessTransactionRequest(GatewayEnvironment& env, std::string_view fragment);

// Reads the reply elements from a SOAP reply text. The result element is found by position:
// the document element (the envelope), then three times the first child (body, operation
// response, result); the XML declaration may be there or not. Nothing here fails: a reply that is not XML or
// lacks a node gives empty fields.
GatewayReply DecodeGatewayReply(std::string_view reply_text, kj::GatewayKind gateway_kind);

// Sends `fragment` through ProcessTransaction and decodes the reply. Throws kj::AppError when
// no reply arrives; the caller's own handler reports it. Whatever the HTTP status, the reply is
// decoded, and only STATUS_CODE "1" means success.
ProcessTransactionResult ProcessTransactionExchange(GatewayEnvironment& env,
                                                    std::string_view fragment);

// The POST of a form-post transaction (body from CreateOstrelPostString): the transact endpoint
// on the form-post host, headers Content-Type and Connection in that order.
HttpPostRequest BuildFormPostRequest(GatewayEnvironment& env, std::string body);

enum class CredentialCheckOutcome {
  kValid,    // HTTP 200 without the error marker
  kInvalid,  // a reply arrived but does not confirm the credentials
  kError,    // no reply (host unreachable, time-out); reported, no audit line
};

// The credential check by report query at the query host: "valid" only on HTTP 200 whose text
// does not hold "error_response". Writes the audit line for every reply that arrived.
CredentialCheckOutcome CheckCredentialsOutcome(GatewayEnvironment& env, const std::string& company,
                                               const std::string& user_name,
                                               const std::string& password);

// True when the credentials are valid; false for invalid credentials and for any failure.
bool CheckCredentials(GatewayEnvironment& env, const std::string& company,
                      const std::string& user_name, const std::string& password);

// The request fragment of a void: TransactionType "void", the company's gateway credentials,
// the transaction id, EngineCode (not for kind "QVZ") and Billing_Code; values XML-escaped.
std::string BuildVoidRequest(GatewayEnvironment& env, const std::string& trans_id,
                             const std::string& company);

// Voids an authorisation; returns the reply's STATUS_CODE ("1" when accepted), or an empty text
// when the reply has none or the exchange failed (the failure is reported).
std::string VoidAuth(GatewayEnvironment& env, const std::string& trans_id,
                     const std::string& company);

// The record-lock test run before a transaction. The accounting application locks records for
// itself; the transaction always proceeds, so this answers "not locked" for every argument.
bool IsCustomerRecordLocked(const std::string& customer_name, const std::string& company,
                            bool flag);

}  // namespace a_PaymentFunctions
