// The batch run: the loop over the selection, one customer's charge, and its records.
#include "app/batch/batch_run.h"

#include <exception>
#include <functional>
#include <map>

#include "app/accounting/credits.h"
#include "app/accounting/invoice_ranges.h"
#include "app/accounting/vault_id.h"
#include "app/batch/batch_log.h"
#include "app/batch/batch_loop.h"
#include "app/batch/batch_queries.h"
#include "app/engine/submit.h"
#include "app/payments/envelope.h"
#include "app/payments/exchange.h"
#include "app/payments/post_string.h"
#include "app/payments/result_texts.h"
#include "app/shell/app_error.h"
#include "app/shell/brand_profile.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/shell/postings_watch.h"

namespace kj::batch {
namespace {

using a_PaymentFunctions::GatewayReply;
using a_PaymentFunctions::TransactionOutcome;

constexpr engine::OutcomeAudit kAudit{"Process Batch Transaction", "BatchForm Form"};

bool IsCheckMethod(const std::string& method) {
  return method == "Check" || method == "ACH" || method == "EFT" || method == "E-Check";
}

bool HoldsDate(const std::string& text) { return a_KJFunctions::ParseFormDate(text).has_value(); }

// Why the row is not to be charged, read from the company file just before its charge: the
// customer is gone, or owes less than the row's amount, or nothing, or holds a credit of the
// program's own payments that no invoice took. nullopt: it owes at least
// that much. What is owed is the customer's balance and, when the checked date filter decides
// the payment's application (as the posting applies it), no more than the open balances of the
// invoices in that range. Throws when the company file cannot be read.
std::optional<std::string> NotOwedNow(const RunSettings& s, const BatchRow& row) {
  const std::optional<std::int64_t> balance = ReadCustomerBalance(s.company, row.customer);
  if (!balance) return "'" + row.customer + "' is no longer in the company file";
  std::int64_t owed = *balance;
  std::string measure = "its balance is ";
  std::optional<std::int64_t> in_range;
  const InvoiceWindow& w = s.window;
  if (w.by_invoice_date) {
    if (HoldsDate(w.start_date) || HoldsDate(w.end_date)) {
      in_range = a_KJFunctions::ReturnInvoiceBalanceBetweenDateRange(row.customer, w.start_date,
                                                                     w.end_date)
                     .value_or(0);
    }
  } else if (w.by_due_date) {
    if (HoldsDate(w.start_due) || HoldsDate(w.end_due)) {
      in_range = a_KJFunctions::ReturnInvoiceBalanceBetweenDueDateRange(row.customer, w.start_due,
                                                                        w.end_due)
                     .value_or(0);
    }
  }
  if (in_range && *in_range < owed) {
    owed = *in_range;
    measure = "its invoices in the date range owe ";
  }
  if (owed >= row.cents) {
    // Money the customer paid that no invoice took (a found sale whose invoices were paid
    // meanwhile): the balance already counts it, but charging the card again before a person has
    // refunded or applied it would take that money a second time. Left out, and said so.
    const std::vector<a_KJFunctions::UnappliedCredit> credits =
        a_KJFunctions::LookupUnappliedCredits(s.company, row.customer);
    if (!credits.empty()) return a_KJFunctions::UnappliedCreditText(row.customer, credits);
    return std::nullopt;
  }
  if (owed <= 0) return "nothing is owed now (" + measure + TwoDecimalAmount(owed) + ")";
  return measure + TwoDecimalAmount(owed) + " now, less than the " +
         TwoDecimalAmount(row.cents) + " to charge";
}


}  // namespace

namespace {

StoredRecordCharge ChargeOf(const RunSettings& s, const BatchRow& row) {
  return {"sale", IsCheckMethod(row.method) ? "check" : "creditcard", row.vault_id, row.cents,
          s.description, "_KJ", BatchOrderId(row.vault_id, LogNow())};
}

}  // namespace

std::string BuildXML(a_PaymentFunctions::GatewayEnvironment& env, const RunSettings& s,
                     const BatchRow& row) {
  return WriteStoredRecordCharge(env, s.company, ChargeOf(s, row));
}

namespace {

constexpr char kNotChargedLog[] = "Not charged: ";
constexpr char kNotChargedLine[] = "Not Charged For ";

constexpr BatchRunTexts kCustomerRunTexts{"BatchForm", "Charged, Not Posted For ",
                                          "Customer Record Locked.  Skipping ",
                                          &kCustomerBatchLog};

// The selected customers as the shared loop pays them.
class CustomerRows final : public RowPayer {
 public:
  CustomerRows(const std::vector<BatchRow>& rows,
               std::function<RowResult(const BatchRow&, const BatchLogCSV&)> pay)
      : rows_(rows), pay_(std::move(pay)) {}
  std::size_t Count() const override { return rows_.size(); }
  std::string Tail(std::size_t i) const override {
    return "'" + rows_[i].customer + "' - " + rows_[i].amount_text;
  }
  const std::map<std::string, std::string>& Held() const override { return held_; }
  std::map<std::string, std::string> held_;
  RowResult Pay(std::size_t i, const BatchLogCSV& log) override { return pay_(rows_[i], log); }

 private:
  const std::vector<BatchRow>& rows_;
  std::function<RowResult(const BatchRow&, const BatchLogCSV&)> pay_;
};

}  // namespace

RunTotals BatchRun::Run(const std::vector<BatchRow>& rows) {
  CustomerRows payer(rows, [this](const BatchRow& row, const BatchLogCSV& log) {
    if (a_PaymentFunctions::IsCustomerRecordLocked(row.customer, s_.company, false)) {
      return RowResult::kSkipped;
    }
    return ProcessPayment(row, log);
  });
  payer.held_ = s_.held;
  // One connection for the run's side-database rows; each commit costs one disk sync.
  const sidedb::SideDatabase::Hold held = side_.HoldOpen(s_.company);
  return RunBatchLoop(kCustomerRunTexts, s_.company, env_, progress_, payer);
}

RowResult BatchRun::ProcessPayment(const BatchRow& row, const BatchLogCSV& log) {
  const StoredRecordCharge charge = ChargeOf(s_, row);
  std::string fragment;
  try {
    fragment = WriteStoredRecordCharge(env_, s_.company, charge);
  } catch (...) {
    // The charge goes out with what was built; the gateway refuses an empty request.
    ReportHandledError("BatchForm", "BuildXML", s_.company, std::current_exception());
  }
  const std::string amount = TwoDecimalAmount(row.cents);

  // On record before it is sent; a ledger that cannot be written stops the run (nothing sent).
  const ledger::ChargeIntent intent = StoredRecordIntent(
      env_.GatewayKind(), s_.company, row.customer,
      s_.window.by_invoice_date || s_.window.by_due_date ? "invoices in the date range"
                                                         : "balance",
      s_.path, charge, row.last_four);
  const std::optional<std::int64_t> id = BeginCharge(ledger_, intent, log, row.method, amount, row.vault_id,
                                                     progress_);
  if (!id) return RowResult::kHeld;
  // What is owed, read again now that the charge is on record (a program that charged this
  // customer meanwhile has either posted its payment or still holds the customer). A company
  // file that cannot be read stops the run: nothing is sent on a guess.
  const std::string tail = "'" + row.customer + "' - " + row.amount_text;
  BatchLogLine not_sent{row.customer, row.method, amount, row.vault_id, "", "",
                        "",           "",         "",     "",           "", ""};
  std::optional<std::string> not_owed;
  try {
    not_owed = NotOwedNow(s_, row);
  } catch (...) {
    const std::string why = "what is owed could not be read from the company file (" +
                            AppErrorFrom(std::current_exception()).description() + ")";
    RecordCharge(ledger_, "BatchForm", s_.company, *id, ledger::ChargeState::kNotSent, "", why);
    LogLeftOut(log, progress_, not_sent, kNotChargedLog, kNotChargedLine, tail, why);
    throw;
  }
  if (not_owed) {
    RecordCharge(ledger_, "BatchForm", s_.company, *id, ledger::ChargeState::kNotSent, "",
                 *not_owed);
    LogLeftOut(log, progress_, not_sent, kNotChargedLog, kNotChargedLine, tail, *not_owed);
    return RowResult::kLeftOut;
  }
  const ChargeAnswer answer = SendRecordedCharge(ledger_,
      *id, "BatchForm", env_, fragment, s_.company, kj::BrandProfileOf(s_.brand).form_post, progress_);
  const GatewayReply& reply = answer.reply;

  BatchLogLine line{row.customer,      row.method,       amount,          row.vault_id,
                    reply.status_code, reply.status_msg, reply.trans_id,  reply.auth_code,
                    reply.avs_code,    reply.avs_msg,    reply.cvv2_code, reply.cvv2_msg};

  if (answer.outcome == TransactionOutcome::kUnknown) {
    // The ledger's line holds the customer until the gateway's list or a person resolves it.
    RecordCharge(ledger_, "BatchForm", s_.company, *id, ledger::ChargeState::kUnknown, reply.trans_id,
                 answer.unknown_reason);
    engine::WriteOutcomeAudit(env_, s_.company, kAudit, answer.outcome, "",
                              answer.unknown_reason);
    StopOnUnknownOutcome(side_, log, line, s_.company, amount, answer, progress_,
                         "'" + row.customer + "' - " + row.amount_text, "BatchForm",
                         "the outcome of the charge for '" + row.customer + "' is unknown (" +
                             answer.unknown_reason +
                             ").  The card or account may have been charged: check the "
                             "gateway's transaction list before charging this customer again.");
  }

  // The charge's row and, when approved, its hold: one commit, made before the posting.
  sidedb::SideDatabase::WriteTogether charge_rows(side_, s_.company);
  side_.WriteTransactionToSQLite("0", "Batch", reply.trans_id, s_.company, "0", amount);
  if (answer.outcome == TransactionOutcome::kDeclined) {
    RecordCharge(ledger_, "BatchForm", s_.company, *id, ledger::ChargeState::kDeclined, reply.trans_id,
                 reply.status_msg);
    charge_rows.Commit();
    log.Append(line);
    engine::WriteOutcomeAudit(env_, s_.company, kAudit, answer.outcome, "");
    return RowResult::kDeclined;
  }

  // Approved: the ledger holds the customer until the received payment exists.
  charge_rows.Commit();
  RecordCharge(ledger_, "BatchForm", s_.company, *id, ledger::ChargeState::kApproved, reply.trans_id, "");
  if (!TakePosting(ledger_, "BatchForm", s_.company, *id)) {
    // A reconciliation took this charge's posting: it writes the received payment.
    line.status_msg += " - recorded by a reconciliation";
    log.Append(line);
    engine::WriteOutcomeAudit(env_, s_.company, kAudit, answer.outcome,
                              "Transaction ID=" + reply.trans_id);
    return RowResult::kPaid;
  }
  // Once the application fails to answer, the rest of this customer's postings are left.
  PostingsWatch watch;
  if (kj::GatewayProfileOfBrand(s_.brand).batch_saves_record_id) {
    try {
      a_KJFunctions::UpdateVaultIDOrThrow(env_.GatewayKind(), reply.vault_id, row.customer,
                                          s_.company, false);
    } catch (...) {
      line.status_msg += " - stored record not saved";
      ReportHandledError("BatchForm", "ProcessPayment", s_.company, std::current_exception());
    }
  }
  PostingRequest posting{s_.company,     reply.trans_id, row.customer,       row.method, row.cents,
                         s_.description, s_.ar_account,  s_.deposit_account, s_.window};
  const std::string receipt = CreateReceivePayment(posting);
  RowResult result = RowResult::kPaid;
  if (receipt.empty()) {
    result = RowResult::kNotRecorded;
    line.status_msg += " - charged, not posted";
    RecordCharge(ledger_, "BatchForm", s_.company, *id, ledger::ChargeState::kNotPosted, "",
                 "the received payment was not made");
    side_.WriteTransactionToSQLite("0", std::string(kRefTypeNotPosted), reply.trans_id, s_.company,
                                   "0", amount);
    if (watch.stalled()) ReportStalledPosting(env_, "BatchForm", s_.company, reply.trans_id, "customer");
  } else {
    RecordPosted(ledger_, "BatchForm", s_.company, *id, receipt);
    side_.WriteTransactionToSQLite(receipt, "Batch", reply.trans_id, s_.company, "0", amount);
  }
  log.Append(line);
  engine::WriteOutcomeAudit(env_, s_.company, kAudit, answer.outcome,
                            "Transaction ID=" + reply.trans_id);
  return result;
}

}  // namespace kj::batch
