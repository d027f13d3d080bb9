#include "app/payments/card_fetch.h"

#include <string.h>

#include <exception>

#include "app/payments/post_string.h"
#include "app/shell/app_error.h"
#include "app/shell/brand_profile.h"
#include "report_failure.h"

namespace a_PaymentFunctions {

namespace {

constexpr char kSource[] = "a_PaymentFunctions";
constexpr std::int32_t kNoCardNumber = 20406;

}  // namespace

void WipeText(std::string& text) {
  // explicit_bzero is not removed as a dead store, unlike a plain memset before destruction.
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

std::string CreateCardDecryptionPostString(GatewayEnvironment& env, HistoryServices& services,
                                           const std::string& company,
                                           const std::string& transaction_id) {
  try {
    std::string body = CredentialPairs(env, company);
    body += "transaction_id=" + FormUrlEncode(transaction_id) + "&";
    if (kj::CustomerBuildProfileOf(services.CustomerBuildCode()).card_fetch_access_key) {
      body += "key=" + FormUrlEncode(services.HarnowAccessKey()) + "&";
    }
    body += MachineTokenPair(env, company);
    return body;
  } catch (...) {
    ReportFailure(env, "CreateCardDecryptionPostString", company, std::current_exception());
    return {};
  }
}

SecretText CardNumberFromFetchReply(std::string_view reply, bool* malformed) {
  SecretText result;
  std::size_t at = 0;
  while (at <= reply.size()) {
    std::size_t amp = reply.find('&', at);
    if (amp == std::string_view::npos) amp = reply.size();
    const std::string_view piece = reply.substr(at, amp - at);
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    if (name == "cc_number") {
      if (eq == std::string_view::npos) {
        if (malformed != nullptr) *malformed = true;
      } else {
        const std::string_view rest = piece.substr(eq + 1);
        result = SecretText(std::string(rest.substr(0, rest.find('='))));
      }
    }
    at = amp + 1;
  }
  return result;
}

CardFetchResult ReturnDecryptedCardNumber(GatewayEnvironment& env, HistoryServices& services,
                                          const std::string& company,
                                          const std::string& transaction_id) {
  CardFetchResult out;
  HttpPostReply reply;
  try {
    services.ShowSyncMessage("SYNC:  Lookup up credit card data.");
    HttpPostRequest request;
    request.url = "https://" + env.FormPostHost() + std::string(kCardFetchPath);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Connection", "close"}};
    request.body = CreateCardDecryptionPostString(env, services, company, transaction_id);
    if (request.body.empty()) {
      throw kj::AppError(kNoCardNumber, kSource, "the card fetch could not be built");
    }
    reply = env.HttpPost(request);
    WipeText(request.body);  // it carries the credentials
    if (reply.status != 200) {
      throw kj::AppError(kNoCardNumber, kSource,
                         "the gateway answered with HTTP status " + std::to_string(reply.status) +
                             " for transaction " + transaction_id);
    }
    bool malformed = false;
    out.card_number = CardNumberFromFetchReply(reply.text, &malformed);
    WipeText(reply.text);
    if (malformed) {
      throw kj::AppError(kNoCardNumber, kSource,
                         "the gateway's reply for transaction " + transaction_id +
                             " names cc_number without a value");
    }
    if (out.card_number.empty()) {
      throw kj::AppError(kNoCardNumber, kSource,
                         "the gateway's reply carries no card number for transaction " +
                             transaction_id);
    }
    out.ok = true;
    return out;
  } catch (...) {
    WipeText(reply.text);
    out.card_number = SecretText();
    ReportFailure(env, "ReturnDecryptedCardNumber", company, std::current_exception());
    return out;
  }
}

}  // namespace a_PaymentFunctions
