// The batch run: the loop over the selection, one customer's charge, and its records.
#include "app/batch/batch_run.h"

#include <exception>
#include <functional>
#include <map>

#include "app/accounting/invoice_ranges.h"
#include "app/accounting/vault_id.h"
#include "app/batch/batch_log.h"
#include "app/batch/batch_loop.h"
#include "app/batch/batch_queries.h"
#include "app/batch/charge_sequence.h"
#include "app/batch/unposted_charges.h"
#include "app/engine/payer_doubts.h"
#include "app/engine/submit.h"
#include "app/payments/envelope.h"
#include "app/payments/exchange.h"
#include "app/payments/post_string.h"
#include "app/payments/result_texts.h"
#include "app/shell/brand_profile.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"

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
// customer is gone, or owes less than the row's amount, or nothing. nullopt: it owes at least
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
  if (owed >= row.cents) return std::nullopt;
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

namespace {

// The customer batch's own parts of the charge-once sequence: what the customer owes, the
// received payment (after saving the stored record the gateway answers, where the brand's
// gateway does), its side-database row, and the outcome audit.
class CustomerParts final : public ChargeOnceParts {
 public:
  CustomerParts(const RunSettings& s, const BatchRow& row,
                a_PaymentFunctions::GatewayEnvironment& env, const sidedb::SideDatabase& side,
                ledger::ChargeLedger& book, std::string instrument)
      : s_(s), row_(row), env_(env), side_(side), book_(book), instrument_(std::move(instrument)) {}

  // The question every charging path asks (engine::AskMoneyInDoubt), with nobody to answer:
  // an open charge of the customer, a credit no invoice took, sales of a kept manual review
  // that would pay its invoices. Left out, and said so in the log.
  std::optional<Held> HeldFirst() override {
    const engine::DoubtQuestion question{s_.company, row_.customer, instrument_, row_.customer,
                                         TwoDecimalAmount(row_.cents)};
    engine::HeldFor held;
    if (engine::AskMoneyInDoubt(book_, BatchGuard(env_, false), question, &held)) {
      return std::nullopt;
    }
    return Held{held.why, held.open_charge};
  }

  std::optional<std::string> NotOwedNow() override { return batch::NotOwedNow(s_, row_); }

  std::optional<std::string> Post(const GatewayReply& reply, BatchLogLine& line) override {
    if (kj::GatewayProfileOfBrand(s_.brand).batch_saves_record_id) {
      try {
        a_KJFunctions::UpdateVaultIDOrThrow(env_.GatewayKind(), reply.vault_id, row_.customer,
                                            s_.company, false);
      } catch (...) {
        line.status_msg += " - stored record not saved";
        ReportHandledError("BatchForm", "ProcessPayment", s_.company, std::current_exception());
      }
    }
    PostingRequest posting{s_.company,     reply.trans_id, row_.customer,      row_.method,
                           row_.cents,     s_.description, s_.ar_account, s_.deposit_account,
                           s_.window};
    std::string receipt = CreateReceivePayment(posting);
    if (receipt.empty()) return std::nullopt;
    return receipt;
  }

  void AfterPosted(const std::string& receipt, const GatewayReply& reply) override {
    side_.WriteTransactionToSQLite(receipt, "Batch", reply.trans_id, s_.company, "0",
                                   TwoDecimalAmount(row_.cents));
  }

  void Audit(TransactionOutcome outcome, const std::string& detail,
             const std::string& reason) override {
    engine::WriteOutcomeAudit(env_, s_.company, kAudit, outcome, detail, reason);
  }

 private:
  const RunSettings& s_;
  const BatchRow& row_;
  a_PaymentFunctions::GatewayEnvironment& env_;
  const sidedb::SideDatabase& side_;
  ledger::ChargeLedger& book_;
  std::string instrument_;
};

}  // namespace

RowResult BatchRun::ProcessPayment(const BatchRow& row, const BatchLogCSV& log) {
  const StoredRecordCharge charge = ChargeOf(s_, row);
  ChargeOnce once{
      .form = "BatchForm",
      .company = s_.company,
      .charge = charge,
      .intent = StoredRecordIntent(env_.GatewayKind(), s_.company, row.customer,
                                   s_.window.by_invoice_date || s_.window.by_due_date
                                       ? "invoices in the date range"
                                       : "balance",
                                   s_.path, charge, row.last_four),
      .form_post = kj::BrandProfileOf(s_.brand).form_post,
      .payer = row.customer,
      .method = row.method,
      .tail = "'" + row.customer + "' - " + row.amount_text,
      .left_out_log = kNotChargedLog,
      .left_out_line = kNotChargedLine,
      .unknown_lead = "the outcome of the charge for '" + row.customer + "' is unknown",
      .unknown_advice = "The card or account may have been charged: check the gateway's "
                        "transaction list before charging this customer again.",
      .sent_ref_type = "Batch",
      .not_recorded_ref_type = kRefTypeNotPosted,
      .not_recorded_suffix = " - charged, not posted",
      .not_recorded_reason = "the received payment was not made",
      .payer_noun = "customer",
  };
  CustomerParts parts(s_, row, env_, side_, ledger_, once.intent.instrument);
  return RunChargeOnce(ledger_, env_, side_, progress_, log, once, parts);
}

}  // namespace kj::batch
