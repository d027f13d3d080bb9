/*
 * Sends a payment fragment as a form post and reads the name=value reply. FormPostExchange builds
 * the body, posts it, shows the raw text to the caller's callback if there is one and passes it to
 * ReadFormPostReply, which cuts it at each "&" and feeds the pairs to ReadPiece. The parsed reply
 * and the HTTP result then go together to ClassifyReply, which gives the outcome.
 */
#include "app/engine/form_post.h"

#include "app/payments/post_string.h"
#include "app/payments/result_texts.h"
#include "app/shell/app_error.h"

namespace kj::engine {
namespace {

// The number of our own refusal to send.
constexpr std::int32_t kErrNoFormBody = 1001;

// Strips spaces only; tabs and line ends stay.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Unknown names are ignored, and a repeated name overwrites the earlier value.
void ReadPiece(std::string_view name, std::string_view value, FormPostReply& out) {
  a_PaymentFunctions::GatewayReply& r = out.reply;
  const std::string v(Trim(value));
  if (name == "response") {
    out.has_response = true;
    // Responses 1, 2 and 3 become status codes "1", "2" and "20"; another value counts as a
    // response but sets no code. APPROVAL stands until a later responsetext replaces it.
    if (v == "1") {
      r.status_msg = "APPROVAL";
      r.status_code = "1";
    } else if (v == "2") {
      r.status_code = "2";
    } else if (v == "3") {
      r.status_code = "20";
    }
  } else if (name == "responsetext") {
    r.status_msg = v;
  } else if (name == "authcode") {
    r.auth_code = v;
  } else if (name == "transactionid") {
    r.trans_id = v;
  } else if (name == "avsresponse") {
    r.avs_code = v;
    r.avs_msg = a_PaymentFunctions::ReturnAVSMessage(v);
  } else if (name == "cvvresponse") {
    r.cvv2_code = v;
    r.cvv2_msg = a_PaymentFunctions::ReturnCVVMessage(v);
  } else if (name == "orderid") {
    r.order_id = v;
  } else if (name == "customer_vault_id") {
    r.vault_id = v;
  }
}

}  // namespace

FormPostReply ReadFormPostReply(std::string_view text) {
  FormPostReply out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    const std::size_t eq = piece.find('=');
    // A piece without "=" names nothing the reply is read for.
    if (eq != std::string_view::npos) {
      std::string_view value = piece.substr(eq + 1);
      // "a=b=c" carries "b" as the value, as a split at every "=" reads it.
      value = value.substr(0, value.find('='));
      ReadPiece(piece.substr(0, eq), value, out);
    }
    // On the last piece amp is npos, and npos + 1 wraps to 0, so without this break the loop would
    // not advance.
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

a_PaymentFunctions::ProcessTransactionResult FormPostExchange(
    a_PaymentFunctions::GatewayEnvironment& env, const std::string& company,
    std::string_view fragment, const std::function<void(const std::string&)>& show_reply) {
  std::string body = a_PaymentFunctions::CreateOstrelPostString(env, fragment, company);
  // Nothing has been posted yet, which is what RequestNotSent tells the caller.
  if (body.empty()) {
    throw a_PaymentFunctions::RequestNotSent(kErrNoFormBody, "CreateOstrelPostString",
                   "the form-post body could not be made; nothing was sent");
  }
  a_PaymentFunctions::ProcessTransactionResult result;
  result.http = env.HttpPost(a_PaymentFunctions::BuildFormPostRequest(env, std::move(body)));
  if (show_reply) show_reply(result.http.text);
  const FormPostReply read = ReadFormPostReply(result.http.text);
  a_PaymentFunctions::DecodedReply decoded;
  decoded.reply = read.reply;
  // Tells ClassifyReply whether a response piece came at all, apart from what it said.
  decoded.result_found = read.has_response;
  result.reply = read.reply;
  result.outcome = a_PaymentFunctions::ClassifyReply(result.http, decoded, &result.unknown_reason);
  return result;
}

}  // namespace kj::engine
