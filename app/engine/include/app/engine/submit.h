// The submit sequence every payment window shares, free of forms: send the request through
// ProcessTransaction, decide approved / declined / unknown, show the result box, and on approval
// write the side-database row and the audit line at once, run the window's postings, give the
// row its accounting reference and finish the window.
//
// A sale of an existing customer is first checked in the company file (PaymentSteps::Target): an
// invoice or sales receipt the customer does not hold is refused in a box. Nothing is sent
// otherwise, and a look-up that fails sends nothing either.
//
// Every charge goes through the charge ledger (app/ledger): before anything is sent, what of the
// payer's money is in doubt is asked in one place (AskMoneyInDoubt, payer_doubts.h): its open
// charges are resolved (ClearPayer: the gateway's transaction list first, the company file
// for an approved charge's posting (GuardWithBooks), then the user, whose default answer is No),
// and a charge for invoices asks about the customer's credits and kept-review sales,
// a sale like one approved a short while ago from any company file of the same gateway account
// asks once (AskBeforeRepeat), and the charge's intent is committed; a payer still held, or a
// ledger that cannot be written, sends nothing (said in one box). The outcome updates the intent.
//
// Outcomes: a failure before the request could reach the gateway is reported ("<object> -
// Encountered error on ProcessMe: ...") and nothing else happens; a decline is shown, audited
// and leaves the window as it was. An unknown outcome (no readable reply after the request may
// have arrived) says that the card may have been charged, records the attempt (side-database row
// of type "Unknown", audit line "UNKNOWN" with what was received, the ledger's line "unknown")
// and leaves the window as it was; the payer is held until it is resolved.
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
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/entries.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/environment.h"
#include "app/payments/exchange.h"
#include "app/payments/gateway_reply.h"
#include "app/sidedb/side_database.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/postings_watch.h"

namespace kj::engine {

class SaleReference;

using a_PaymentFunctions::GatewayEnvironment;
using a_PaymentFunctions::GatewayReply;
using a_PaymentFunctions::TransactionOutcome;

// What the sequence does to the window.
class PaymentWindow {
 public:
  virtual ~PaymentWindow() = default;
  // A Yes/No question whose default answer (Enter) is No; true for Yes.
  virtual bool Confirm(const std::string& text, const std::string& title) = 0;
  virtual void Hide() = 0;
  // A message box with an OK button.
  virtual void ShowMessage(const std::string& text, const std::string& title) = 0;
  // After a recorded approval: unload ("Process and Close") or clear and show again.
  virtual void Finish(bool close_after) = 0;
};

// The names a window's payments are reported and audited under.
struct PaymentTexts {
  std::string_view object;  // error reports: "<object> - Encountered error on <procedure>: "
  std::string_view event;   // the audit line's event type
  std::string_view origin;  // the audit line's origin
  std::string_view procedure = "ProcessMe";  // the submit procedure its failures are reported under
};

// What one submit works with: the services passed in and the window's names.
struct PaymentContext {
  GatewayEnvironment& gateway;
  const sidedb::SideDatabase& side;
  // Where the charge is committed before it is sent (the program's: ChargeLedger::Program()).
  ledger::ChargeLedger& ledger;
  std::string brand;    // the result box's title starts with it
  std::string company;  // the company key
  PaymentTexts texts;
  // Set by the first posting step the accounting application did not answer in time: the
  // steps after it are left (each would wait its own time-out) and the charge is kept as
  // charged, not posted.
  mutable bool postings_stalled = false;
};

struct SubmitOutcome {
  bool sent = false;  // the request may have reached the gateway
  TransactionOutcome outcome = TransactionOutcome::kUnknown;
  std::string unknown_reason;
  GatewayReply reply;
  std::string posting_ref;  // the accounting transaction id of the recorded payment
  std::string customer;     // the customer the payment was recorded for
  std::int64_t ledger_id = 0;  // the charge's line in the ledger (0: none was committed)
  bool held = false;           // not sent: the payer has an open charge
};

// The customer of the company file a sale charges and what it pays, for the checks made there
// before anything is sent (SubmitPayment): the chosen invoice or sales receipt must be that
// customer's own, and a customer charged for invoices while a payment "G<id>" of its own stands
// unapplied is asked about first.
struct SaleTarget {
  std::string customer;
  ApplyMethod method = ApplyMethod::kOpenInvoices;
  std::string invoice;        // the chosen invoice (a specific invoice)
  std::string sales_receipt;  // the chosen receipt (an existing receipt)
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
  // The charge as the ledger keeps it (the sequence fills in the company).
  virtual ledger::ChargeIntent Intent() const = 0;
  // The postings after an approval, once the result box was shown; each step through
  // AfterApproval. Answers the accounting reference of the recorded payment ("" when none).
  virtual std::string RecordApproval(const GatewayReply& reply, SubmitOutcome& out) = 0;
  // Whether the postings recorded the payment in the company file (else the ledger keeps the
  // charge as charged, not posted).
  virtual bool PostingMade(const std::string& posting_ref) const { return !posting_ref.empty(); }
  // The customer of the company file the sale charges; none for a payment that is not a sale of
  // an existing customer (a vendor's, a new customer's).
  virtual std::optional<SaleTarget> Target() const { return std::nullopt; }
  // The reference the window keeps for the sale (none where the order id is not the window's to
  // choose), and the step that gives the entries a renewed order id.
  virtual SaleReference* Reference() { return nullptr; }
  virtual void SetOrderId(const std::string& order_id) { (void)order_id; }
};

// "<object> - Encountered error on <procedure>: <prefix><description>" to the error reporter.
void ReportFailure(GatewayEnvironment& env, const PaymentTexts& texts, const std::string& company,
                   const std::string& procedure, const std::string& prefix,
                   const std::exception_ptr& failure);

// Whether a failure is a time-out (the accounting application not answering within its time-out,
// or any other party a step waited on): the step's outcome is not known.
bool IsStall(const std::exception_ptr& failure);

// A step after an approval: its failure is reported with the gateway's transaction id, so the
// user learns which accepted charge is concerned, and the next step runs. Once a step met a
// stalled application the later ones are left (SubmitPayment says so in one box).
// A helper that catches the time-out itself (and reports it in the error log only) marks the
// postings' watch (kj::PostingsWatch): the step counts as stalled all the same.
template <typename Step>
void AfterApproval(const PaymentContext& ctx, const std::string& trans_id,
                   const std::string& what_failed, Step&& step) {
  if (ctx.postings_stalled || kj::PostingsWatch::CurrentStalled()) {
    ctx.postings_stalled = true;
    return;
  }
  try {
    step();
    if (kj::PostingsWatch::CurrentStalled()) ctx.postings_stalled = true;
  } catch (...) {
    if (IsStall(std::current_exception()) || kj::PostingsWatch::CurrentStalled()) {
      ctx.postings_stalled = true;
      return;
    }
    ReportFailure(ctx.gateway, ctx.texts, ctx.company, std::string(ctx.texts.procedure),
                  "The payment was approved by the gateway (Transaction ID: " + trans_id +
                      ") but " + what_failed + ": ",
                  std::current_exception());
  }
}

// The ledger's intent of a payment of these entries: the payer, the amount, what it pays, the
// path, and how the gateway's transaction list names the payer (the stored record's id, or the
// last four digits of the card or account; none for an encrypted swipe). Where the kind's list
// names no stored-record id (QVZ), a stored-record charge is named there by the order id it
// sends (the invoice, receipt or bill), which the list gives back as sent, when it is letters,
// digits and hyphens only (the list drops apostrophes and escapes markup). A card swiped
// through a plain reader is named by its number's digest under the key of `book` (the
// program's ledger when none is given; throws LedgerError when the key cannot be had).
ledger::ChargeIntent ChargeIntentFor(const PaymentEntries& entries, const std::string& payer,
                                     const std::string& pays, std::string_view path,
                                     kj::GatewayKind kind, ledger::ChargeLedger* book = nullptr);

// The one box of a payment whose postings met a stalled application: approved at the gateway
// (`trans_id`), not recorded in the company file, and the payer ("customer", "vendor") held.
std::string StalledPostingText(const std::string& trans_id, std::string_view payer_noun);

// The audit line of a request's outcome, one rule for every path that sends one (the payment
// windows through SubmitPayment, both batch runs, the stored-record window): the user is the
// company's gateway user name; the result "SUCCESS" with `approved` as its object, "FAILURE"
// with the audit's `declined` object, or "UNKNOWN" with "Outcome Unknown: " and `unknown_reason`.
struct OutcomeAudit {
  std::string_view event;   // "Process Transaction", "Process Batch Transaction"...
  std::string_view origin;  // "<form> Form"
  std::string_view declined = "Transaction Failure";
};
void WriteOutcomeAudit(GatewayEnvironment& env, const std::string& company,
                       const OutcomeAudit& audit, TransactionOutcome outcome,
                       const std::string& approved, const std::string& unknown_reason = "");

// The ten result lines (each ended by CR LF) for the reply and gateway kind.
std::string ResultLines(const GatewayReply& reply, const GatewayProfile& kind);

// One submit; the close flag is set by "Process and Close".
SubmitOutcome SubmitPayment(const PaymentContext& ctx, PaymentSteps& steps, PaymentWindow& window,
                            bool close_after);

}  // namespace kj::engine
