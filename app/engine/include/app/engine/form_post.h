// The form-post path of a sale: a build whose brand posts its form sends the request fragment as
// a name=value body to the transact endpoint instead of ProcessTransaction, and reads the
// name=value reply into the same GatewayReply the SOAP path gives, so the submit sequence, the
// result box and the postings do not know which path was taken.
//
// The reply is outside data: it is read in one pass, piece by piece, without copies of its own
// size per piece beyond the values kept.
//
// Pure apart from the exchange; user-interface thread only for the exchange.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/payments/environment.h"
#include "app/payments/exchange.h"
#include "app/payments/gateway_reply.h"

namespace kj::engine {

// A form-post reply read: the fields, and whether it carried a "response" piece at all.
struct FormPostReply {
  a_PaymentFunctions::GatewayReply reply;
  bool has_response = false;
};

// Splits `text` at "&" and each piece at its first "="; names compare exactly, values are
// trimmed of blanks, a later piece replaces an earlier one. "response" 1, 2 and 3 give the status
// codes "1" (and the message "APPROVAL"), "2" and "20"; another value gives none. The AVS and CVV
// codes get their texts from the gateway client's tables.
FormPostReply ReadFormPostReply(std::string_view text);

// Posts the fragment's form to the transact endpoint, hands the reply text to `show_reply` (the
// window shows it once), and reads it. The outcome follows the SOAP path's rule: approved with
// status "1" and a transaction id, declined with another status, unknown when the reply has no
// status. Throws kj::AppError when the body cannot be made (nothing was sent; already reported)
// or when no reply arrives.
a_PaymentFunctions::ProcessTransactionResult FormPostExchange(
    a_PaymentFunctions::GatewayEnvironment& env, const std::string& company,
    std::string_view fragment, const std::function<void(const std::string&)>& show_reply);

}  // namespace kj::engine
