#include "app/engine/submit.h"

#include <functional>

#include "app/shell/app_error.h"

namespace kj::engine {
namespace {

constexpr char kCrLf[] = "\r\n";

}  // namespace

bool UnknownOutcomes::Contains(std::string_view request) const {
  return digests_.contains(std::hash<std::string_view>{}(request));
}
void UnknownOutcomes::Add(std::string_view request) {
  digests_.insert(std::hash<std::string_view>{}(request));
}
void UnknownOutcomes::Remove(std::string_view request) {
  digests_.erase(std::hash<std::string_view>{}(request));
}

void ReportFailure(GatewayEnvironment& env, const PaymentTexts& texts, const std::string& company,
                   const std::string& procedure, const std::string& prefix,
                   const std::exception_ptr& failure) {
  const AppError e = AppErrorFrom(failure);
  env.ReportError(std::string(texts.object) + " - Encountered error on " + procedure + ": " +
                      prefix + e.description(),
                  company, e.number(), e.source());
}

std::string ResultLines(const GatewayReply& r, const GatewayProfile& kind) {
  std::string t;
  t += "STATUS_CODE: " + r.status_code + kCrLf;
  t += "STATUS_MSG: " + r.status_msg + kCrLf;
  t += "TRANS_ID: " + r.trans_id + kCrLf;
  t += "AUTH_CODE: " + r.auth_code + kCrLf;
  t += "AVS_CODE: " + r.avs_code + kCrLf;
  t += "AVS_MSG: " + r.avs_msg + kCrLf;
  t += "CVV2_CODE: " + r.cvv2_code + kCrLf;
  t += "CVV2_MSG: " + r.cvv2_msg + kCrLf;
  t += "INVOICE#: " + r.order_id + kCrLf;
  t += std::string(kind.reply_record_id) + ": " + r.vault_id + kCrLf;
  return t;
}

SubmitOutcome SubmitPayment(const PaymentContext& ctx, PaymentSteps& steps, PaymentWindow& window,
                            bool close_after) {
  SubmitOutcome out;
  GatewayEnvironment& env = ctx.gateway;
  const GatewayProfile& kind = GatewayProfileOf(env.GatewayKind());
  const std::string title = ctx.brand + " Transaction Results";
  const std::string fragment = steps.Fragment();
  if (window.Unknowns().Contains(fragment) &&
      !window.Confirm("The last attempt with these same entries has an unknown outcome: the card "
                      "or account may have been charged already.  Check the gateway's "
                      "transaction list before you try again." +
                          std::string(kCrLf) + kCrLf + "Send this transaction again?",
                      title)) {
    return out;
  }

  try {
    const a_PaymentFunctions::ProcessTransactionResult result = steps.Send(env, fragment);
    out.reply = result.reply;
    out.outcome = result.outcome;
    out.unknown_reason = result.unknown_reason;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!a_PaymentFunctions::RequestMayHaveArrived(AppErrorFrom(failure))) {
      // Refused before it could reach the gateway: nothing was charged; the window stays.
      ReportFailure(env, ctx.texts, ctx.company, std::string(ctx.texts.procedure), "", failure);
      return out;
    }
    out.outcome = TransactionOutcome::kUnknown;
    out.unknown_reason = "no reply from the gateway (" + AppErrorFrom(failure).description() + ")";
  }
  out.sent = true;

  const std::string lines = ResultLines(out.reply, kind);
  const std::string user = env.LookupGatewayUsername(ctx.company);
  const std::string event(ctx.texts.event);
  const std::string origin(ctx.texts.origin);
  if (out.outcome == TransactionOutcome::kUnknown) {
    // Not a decline: the charge may stand at the gateway. Keep the attempt where it can be
    // found and checked, and ask before the same entries are sent again.
    window.Unknowns().Add(fragment);
    ctx.side.WriteTransactionToSQLite("", std::string(reconcile::kRefTypeOutcomeUnknown),
                                      out.reply.trans_id, ctx.company, "0", steps.AmountText());
    env.WriteAuditLog(ctx.company, user, event, "UNKNOWN", origin,
                      "Outcome Unknown: " + out.unknown_reason);
    window.ShowMessage("The outcome of this transaction is unknown: " + out.unknown_reason +
                           ".  The card or account may have been charged.  Check the "
                           "gateway's transaction list before you try again." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
    return out;
  }
  window.Unknowns().Remove(fragment);
  if (out.outcome == TransactionOutcome::kDeclined) {
    env.WriteAuditLog(ctx.company, user, event, "FAILURE", origin, "Transaction Failure");
    window.ShowMessage("The transaction was NOT successful.  Please review below for details." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
    return out;
  }

  // Approved: on record at once (the accounting application may stall or the program end before
  // the postings), then every step runs, whatever the one before did.
  const std::int64_t row = ctx.side.RecordTransaction(
      "", std::string(steps.RefType()), out.reply.trans_id, ctx.company, "0", steps.AmountText());
  env.WriteAuditLog(ctx.company, user, event, "SUCCESS", origin,
                    "Transaction ID=" + out.reply.trans_id);
  try {
    window.Hide();
    window.ShowMessage("The transaction was successful.  Details are shown below." +
                           std::string(kCrLf) + kCrLf + lines,
                       title);
  } catch (...) {
    ReportFailure(env, ctx.texts, ctx.company, std::string(ctx.texts.procedure), "", std::current_exception());
  }
  out.posting_ref = steps.RecordApproval(out.reply, out);
  ctx.side.CompleteTransaction(row, out.posting_ref, ctx.company);
  try {
    window.Finish(close_after);
  } catch (...) {
    ReportFailure(env, ctx.texts, ctx.company, std::string(ctx.texts.procedure), "", std::current_exception());
  }
  return out;
}

}  // namespace kj::engine
