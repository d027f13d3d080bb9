// The submit sequence every payment window shares, free of forms: send the request through
// ProcessTransaction, decide approved / declined / unknown, show the result box, and on approval
// write the side-database row and the audit line at once, run the window's postings, give the
// row its accounting reference and finish the window.
//
// Outcomes: a failure before the request could reach the gateway is reported ("<object> -
// Encountered error on ProcessMe: ...") and nothing else happens; a decline is shown, audited
// and leaves the window as it was. An unknown outcome (no readable reply after the request may
// have arrived) says that the card may have been charged, records the attempt (side-database row
// of type "Unknown", audit line "UNKNOWN" with what was received) and leaves the window as it
// was; sending the same request again then needs the user's yes.
//
// After an approval the side-database row and the SUCCESS audit line are written before
// anything else, so a charge is on record even if the accounting application then stalls or the
// program ends. Every later step runs even when one fails; a failing step is reported with the
// gateway's transaction id (AfterApproval).
//
// What differs per window comes in through three seams: PaymentWindow (what the sequence does
// to the window), PaymentSteps (its request, side-database type and postings) and PaymentTexts
// (the names it reports and audits under). The gateway environment and the side database are
// passed in. The sequence holds no state; user-interface thread only.
#pragma once

#include <cstddef>
#include <exception>
#include <set>
#include <string>
#include <string_view>

#include "app/payments/environment.h"
#include "app/payments/exchange.h"
#include "app/payments/gateway_reply.h"
#include "app/reconcile/side_database.h"
#include "app/shell/gateway_profile.h"

namespace kj::engine {

using a_PaymentFunctions::GatewayEnvironment;
using a_PaymentFunctions::GatewayReply;
using a_PaymentFunctions::TransactionOutcome;

// Requests whose outcome stayed unknown, kept as digests of the request text (never the text:
// it holds card data), so the same entries are not charged again without the user's word.
class UnknownOutcomes {
 public:
  bool Contains(std::string_view request) const;
  void Add(std::string_view request);
  void Remove(std::string_view request);

 private:
  std::set<std::size_t> digests_;
};

// What the sequence does to the window.
class PaymentWindow {
 public:
  virtual ~PaymentWindow() = default;
  // A Yes/No question; true for Yes.
  virtual bool Confirm(const std::string& text, const std::string& title) = 0;
  // The window's attempts with an unknown outcome; a window that outlives this object (a form)
  // keeps them itself.
  virtual UnknownOutcomes& Unknowns() { return unknowns_; }
  virtual void Hide() = 0;
  // A message box with an OK button.
  virtual void ShowMessage(const std::string& text, const std::string& title) = 0;
  // After a recorded approval: unload ("Process and Close") or clear and show again.
  virtual void Finish(bool close_after) = 0;

 private:
  UnknownOutcomes unknowns_;
};

// The names a window's payments are reported and audited under.
struct PaymentTexts {
  std::string_view object;  // error reports: "<object> - Encountered error on <procedure>: "
  std::string_view event;   // the audit line's event type
  std::string_view origin;  // the audit line's origin
  std::string_view procedure = "ProcessMe";  // the submit procedure's name in error reports
};

// What one submit works with: the services passed in and the window's names.
struct PaymentContext {
  GatewayEnvironment& gateway;
  const reconcile::SideDatabase& side;
  std::string brand;    // the result box's title starts with it
  std::string company;  // the company key
  PaymentTexts texts;
};

struct SubmitOutcome {
  bool sent = false;  // the request may have reached the gateway
  TransactionOutcome outcome = TransactionOutcome::kUnknown;
  std::string unknown_reason;
  GatewayReply reply;
  std::string posting_ref;  // the accounting transaction id of the recorded payment
  std::string customer;     // the customer the payment was recorded for
};

// What differs per payment.
class PaymentSteps {
 public:
  virtual ~PaymentSteps() = default;
  // The request fragment; a window reports its own failure to build it and answers "".
  virtual std::string Fragment() = 0;
  // Sends the fragment and reads the reply: ProcessTransaction unless the window's build posts
  // its form instead. Throws kj::AppError when no reply arrives.
  virtual a_PaymentFunctions::ProcessTransactionResult Send(GatewayEnvironment& env,
                                                            const std::string& fragment) {
    return a_PaymentFunctions::ProcessTransactionExchange(env, fragment);
  }
  // The side database's reference type of the posting the window will make.
  virtual std::string_view RefType() const = 0;
  // The amount as the side database keeps it.
  virtual std::string AmountText() const = 0;
  // The postings after an approval, once the result box was shown; each step through
  // AfterApproval. Answers the accounting reference of the recorded payment ("" when none).
  virtual std::string RecordApproval(const GatewayReply& reply, SubmitOutcome& out) = 0;
};

// "<object> - Encountered error on <procedure>: <prefix><description>" to the error reporter.
void ReportFailure(GatewayEnvironment& env, const PaymentTexts& texts, const std::string& company,
                   const std::string& procedure, const std::string& prefix,
                   const std::exception_ptr& failure);

// A step after an approval: its failure is reported with the gateway's transaction id, so the
// user learns which accepted charge is concerned, and the next step runs.
template <typename Step>
void AfterApproval(const PaymentContext& ctx, const std::string& trans_id,
                   const std::string& what_failed, Step&& step) {
  try {
    step();
  } catch (...) {
    ReportFailure(ctx.gateway, ctx.texts, ctx.company, std::string(ctx.texts.procedure),
                  "The payment was approved by the gateway (Transaction ID: " + trans_id +
                      ") but " + what_failed + ": ",
                  std::current_exception());
  }
}

// The ten result lines (each ended by CR LF) for the reply and gateway kind.
std::string ResultLines(const GatewayReply& reply, const GatewayProfile& kind);

// One submit; the close flag is set by "Process and Close".
SubmitOutcome SubmitPayment(const PaymentContext& ctx, PaymentSteps& steps, PaymentWindow& window,
                            bool close_after);

}  // namespace kj::engine
