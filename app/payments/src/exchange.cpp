#include "app/payments/exchange.h"

#include <exception>

#include "app/payments/envelope.h"
#include "app/payments/post_string.h"
#include "platform/net/error.h"
#include "platform/net/http_client.h"
#include "report_failure.h"

namespace a_PaymentFunctions {

namespace {

constexpr char kErrorMarker[] = "error_response";

}  // namespace

namespace {

HttpPostRequest ProcessTransactionRequest(const SoapEndpoints& endpoints,
                                          std::string_view fragment) {
  HttpPostRequest request;
  request.url = endpoints.service_url;
  request.headers = {{"Content-Type", "text/xml"},
                     {"Connection", "close"},
                     {"SOAPAction", endpoints.soap_action}};
  request.body = BuildSoapEnvelope("ProcessTransaction", endpoints.namespace_uri, fragment);
  return request;
}

}  // namespace

HttpPostRequest BuildProcessTransactionRequest(GatewayEnvironment& env, std::string_view fragment) {
  return ProcessTransactionRequest(ProcessTransactionEndpoints(env), fragment);
}

ProcessTransactionResult ProcessTransactionExchange(GatewayEnvironment& env,
                                                    std::string_view fragment) {
  // The kind is read once, so endpoint, action, namespace and reply names all agree.
  const SoapEndpoints endpoints = ProcessTransactionEndpoints(env);
  ProcessTransactionResult result;
  result.http = env.HttpPost(ProcessTransactionRequest(endpoints, fragment));
  // The fields come from the reply's XML, which a reply not marked as XML does not have: it reads
  // as no fields at all, so it is never an approval.
  DecodedReply decoded;
  if (platform::net::IsXmlMediaType(result.http.content_type)) {
    decoded = ReadGatewayReply(result.http.text, endpoints.gateway_kind);
  }
  result.reply = decoded.reply;
  result.present = decoded.present;
  result.outcome = ClassifyReply(result.http, decoded, &result.unknown_reason);
  return result;
}

TransactionOutcome ClassifyReply(const HttpPostReply& http, const DecodedReply& decoded,
                                 std::string* unknown_reason) {
  const std::string status = "HTTP status " + std::to_string(http.status);
  std::string reason;
  if (!decoded.fault.empty()) {
    reason = "the gateway answered with a fault (" + status + "): " + decoded.fault;
  } else if (!decoded.result_found) {
    reason = "the gateway's reply could not be read (" + status + ")";
  } else if (decoded.reply.status_code.empty()) {
    reason = "the gateway's reply carries no status (" + status + ")";
  } else if (decoded.reply.status_code != "1") {
    return TransactionOutcome::kDeclined;
  } else if (decoded.reply.trans_id.empty()) {
    reason = "the gateway approved without a transaction id (" + status + ")";
  } else {
    return TransactionOutcome::kApproved;
  }
  if (unknown_reason != nullptr) *unknown_reason = reason;
  return TransactionOutcome::kUnknown;
}

bool RequestMayHaveArrived(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const platform::net::NetError& e) {
    return e.request_may_have_left();
  } catch (const HttpClientUnavailable&) {
    return false;
  } catch (const RequestNotSent&) {
    return false;
  } catch (...) {
    return true;
  }
}

HttpPostRequest BuildFormPostRequest(GatewayEnvironment& env, std::string body) {
  HttpPostRequest request;
  request.url = "https://" + env.FormPostHost() + std::string(kTransactPath);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Connection", "close"}};
  request.body = std::move(body);
  return request;
}

CredentialCheckOutcome CheckCredentialsOutcome(GatewayEnvironment& env, const std::string& company,
                                               const std::string& user_name,
                                               const std::string& password) {
  HttpPostReply reply;
  try {
    HttpPostRequest request;
    request.url = "https://" + env.QueryHost() + std::string(kQueryPath);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Connection", "close"}};
    request.body = "username=" + FormUrlEncode(user_name) + "&password=" +
                   FormUrlEncode(password) + "&report_type=mdf";
    reply = env.HttpPost(request);
  } catch (...) {
    ReportFailure(env, "CheckCredentials", company, std::current_exception());
    return CredentialCheckOutcome::kError;
  }

  CredentialCheckOutcome outcome = CredentialCheckOutcome::kValid;
  if (reply.status != 200) {
    // A gateway fault proves nothing about the credentials, so say what happened.
    env.ReportError("a_PaymentFunctions - Encountered error on CheckCredentials: the gateway "
                    "answered with HTTP status " + std::to_string(reply.status),
                    company, reply.status, "a_PaymentFunctions.CheckCredentials");
    outcome = CredentialCheckOutcome::kError;
  } else if (reply.text.empty()) {
    env.ReportError("a_PaymentFunctions - Encountered error on CheckCredentials: the gateway "
                    "sent an empty reply",
                    company, kj::kErrInternal, "a_PaymentFunctions.CheckCredentials");
    outcome = CredentialCheckOutcome::kError;
  } else if (reply.text.find(kErrorMarker) != std::string::npos) {
    outcome = CredentialCheckOutcome::kInvalid;
  }
  env.WriteAuditLog(company, env.LookupGatewayUsername(company),
                    "Validate Payment Gateway Credentials",
                    outcome == CredentialCheckOutcome::kValid ? "SUCCESS" : "FAILURE",
                    "SetupForm Form", "User=" + user_name);
  return outcome;
}

bool CheckCredentials(GatewayEnvironment& env, const std::string& company,
                      const std::string& user_name, const std::string& password) {
  return CheckCredentialsOutcome(env, company, user_name, password) ==
         CredentialCheckOutcome::kValid;
}

std::string BuildVoidRequest(GatewayEnvironment& env, const std::string& trans_id,
                             const std::string& company) {
  std::string fragment;
  AppendRequestElement(fragment, "TransactionType", "void");
  AppendRequestElement(fragment, "GatewayUserName", env.LookupGatewayUsername(company));
  AppendRequestElement(fragment, "GatewayPassword", env.LookupGatewayPassword(company));
  AppendRequestElement(fragment, "TransactionID", trans_id);
  AppendEngineAndBillingCodes(fragment, kj::GatewayProfileOf(env.GatewayKind()));
  return fragment;
}

std::string VoidAuth(GatewayEnvironment& env, const std::string& trans_id,
                     const std::string& company) {
  try {
    return ProcessTransactionExchange(env, BuildVoidRequest(env, trans_id, company))
        .reply.status_code;
  } catch (...) {
    ReportFailure(env, "VoidAuth", company, std::current_exception());
    return {};
  }
}

bool IsCustomerRecordLocked(const std::string& /*customer_name*/, const std::string& /*company*/,
                            bool /*flag*/) {
  return false;
}

}  // namespace a_PaymentFunctions
