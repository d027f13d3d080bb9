// The gateway exchanges: the ProcessTransaction SOAP call every payment, void and stored-record
// change makes, the credential check by query, the authorisation void and the record-lock test.
//
// Every exchange is one synchronous POST through GatewayEnvironment::HttpPost, which bounds it by
// its time-outs; a reply that does not arrive in time fails like an unreachable host.
#pragma once

#include <string>
#include <string_view>

#include "app/payments/environment.h"
#include "app/payments/gateway_reply.h"

namespace a_PaymentFunctions {

struct ProcessTransactionResult {
  HttpPostReply http;   // the raw reply, for callers that log it
  GatewayReply reply;   // its elements; all empty when the reply is not the expected SOAP shape
};

// Builds the POST of a ProcessTransaction call: endpoint of the current gateway kind, the
// envelope around `fragment`, headers Content-Type, Connection and SOAPAction in that order.
HttpPostRequest BuildProcessTransactionRequest(GatewayEnvironment& env, std::string_view fragment);

// Reads the reply elements from a SOAP reply text. The result element is found by position:
// the document's node 1 (node 0 being the XML declaration), then three times the first child
// (envelope, body, operation response, result). Nothing here fails: a reply that is not XML or
// lacks a node gives empty fields.
GatewayReply DecodeGatewayReply(std::string_view reply_text, std::string_view gateway_kind);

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
