#include "app/vendors/vendor_batch_run.h"

#include <exception>

#include "app/accounting/payment_postings.h"
#include "app/batch/batch_loop.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/shell/postings_watch.h"

namespace kj::vendors {
namespace {

using a_PaymentFunctions::TransactionOutcome;
using kj::batch::RowResult;

constexpr char kForm[] = "VendorBatch";
constexpr kj::batch::BatchRunTexts kVendorRunTexts{kForm, "Paid, Not Recorded For ", "Skipped ",
                                                   &kVendorBatchLog};

std::string Tail(const VendorBatchRow& row) {
  return "'" + row.vendor + "' - " + row.bill_ref + " - " + row.amount_text;
}

class VendorRows final : public kj::batch::RowPayer {
 public:
  VendorRows(const std::vector<VendorBatchRow>& rows,
             std::function<RowResult(const VendorBatchRow&, const kj::batch::BatchLogCSV&)> pay)
      : rows_(rows), pay_(std::move(pay)) {}
  std::size_t Count() const override { return rows_.size(); }
  std::string Tail(std::size_t i) const override { return vendors::Tail(rows_[i]); }
  RowResult Pay(std::size_t i, const kj::batch::BatchLogCSV& log) override {
    return pay_(rows_[i], log);
  }
  const std::map<std::string, std::string>& Held() const override { return held_; }
  std::map<std::string, std::string> held_;

 private:
  const std::vector<VendorBatchRow>& rows_;
  std::function<RowResult(const VendorBatchRow&, const kj::batch::BatchLogCSV&)> pay_;
};

}  // namespace

namespace {

// The bill is the order id, as the vendor window sends it.
kj::batch::StoredRecordCharge ChargeOf(const VendorRunSettings& s, const VendorBatchRow& row) {
  return {"credit", "check", row.vault_id, row.cents, s.description, "_KJAP", row.bill_ref};
}

}  // namespace

std::string BuildVendorBatchXML(a_PaymentFunctions::GatewayEnvironment& env,
                                const VendorRunSettings& s, const VendorBatchRow& row) {
  return kj::batch::WriteStoredRecordCharge(env, s.company, ChargeOf(s, row));
}

kj::batch::RunTotals VendorBatchRun::Run(const std::vector<VendorBatchRow>& rows) {
  VendorRows payer(rows, [this](const VendorBatchRow& row, const kj::batch::BatchLogCSV& log) {
    return ProcessPayment(row, log);
  });
  payer.held_ = s_.held;
  // One connection for the run's side-database rows; each commit costs one disk sync.
  const kj::reconcile::SideDatabase::Hold held = side_.HoldOpen(s_.company);
  return kj::batch::RunBatchLoop(kVendorRunTexts, s_.company, env_, progress_, payer);
}

RowResult VendorBatchRun::ProcessPayment(const VendorBatchRow& row,
                                         const kj::batch::BatchLogCSV& log) {
  const kj::batch::StoredRecordCharge charge = ChargeOf(s_, row);
  std::string fragment;
  try {
    fragment = kj::batch::WriteStoredRecordCharge(env_, s_.company, charge);
  } catch (...) {
    // The payment goes out with what was built; the gateway refuses an empty request.
    ReportHandledError(kForm, "BuildXML", s_.company, std::current_exception());
  }
  const std::string amount = kj::batch::TwoDecimalAmount(row.cents);
  ledger::ChargeIntent intent =
      kj::batch::StoredRecordIntent(env_.GatewayKind(), s_.company, row.vendor,
                                    "bill " + row.bill_ref, ledger::kPathVendorBatch, charge);
  // The bill itself, so a reconciliation that records this payment pays this bill.
  intent.bill_txn_id = row.bill.txn_id;
  intent.bill_ap_account = row.bill.ap_account;
  const std::optional<std::int64_t> id =
      kj::batch::BeginCharge(ledger_, intent, log, "ACH", amount, row.vault_id, progress_);
  if (!id) return RowResult::kHeld;
  const kj::batch::ChargeAnswer answer = kj::batch::SendRecordedCharge(ledger_,
      *id, kForm, env_, fragment, s_.company, /*form_post=*/false, progress_);
  const a_PaymentFunctions::GatewayReply& reply = answer.reply;
  kj::batch::BatchLogLine line{row.vendor,        "ACH",            amount,
                               row.vault_id,      reply.status_code, reply.status_msg,
                               reply.trans_id,    reply.auth_code,   reply.avs_code,
                               reply.avs_msg,     reply.cvv2_code,   reply.cvv2_msg};

  if (answer.outcome == TransactionOutcome::kUnknown) {
    kj::batch::RecordCharge(ledger_, kForm, s_.company, *id, ledger::ChargeState::kUnknown, reply.trans_id,
                            answer.unknown_reason);
    kj::batch::StopOnUnknownOutcome(
        side_, log, line, s_.company, amount, answer, progress_, Tail(row), kForm,
        "the outcome of the payment to '" + row.vendor + "' for bill " + row.bill_ref +
            " is unknown (" + answer.unknown_reason +
            ").  The vendor may have been paid: check the gateway's transaction list before "
            "paying this bill again.");
  }

  // The payment's row and, when paid, its hold: one commit, made before the bill payment.
  kj::reconcile::SideDatabase::WriteTogether payment_rows(side_, s_.company);
  side_.WriteTransactionToSQLite("0", std::string(kRefTypeVendorBatch), reply.trans_id,
                                 s_.company, "0", amount);
  if (answer.outcome == TransactionOutcome::kDeclined) {
    kj::batch::RecordCharge(ledger_, kForm, s_.company, *id, ledger::ChargeState::kDeclined,
                            reply.trans_id, reply.status_msg);
    payment_rows.Commit();
    log.Append(line);
    return RowResult::kDeclined;
  }

  // Paid at the gateway: the ledger holds the vendor until the bill payment exists.
  payment_rows.Commit();
  kj::batch::RecordCharge(ledger_, kForm, s_.company, *id, ledger::ChargeState::kApproved, reply.trans_id,
                          "");
  if (!kj::batch::TakePosting(ledger_, kForm, s_.company, *id)) {
    // A reconciliation took this payment's posting: it writes the bill payment.
    line.status_msg += " - recorded by a reconciliation";
    log.Append(line);
    return RowResult::kPaid;
  }
  PostingsWatch watch;
  const a_KJFunctions::BillPaymentResult paid = a_KJFunctions::GlobalCreatePayBill(
      s_.company, reply.trans_id, amount, row.vendor, s_.description, row.bill_ref, row.bill);
  RowResult result = RowResult::kPaid;
  if (paid.recorded) {
    kj::batch::RecordPosted(ledger_, kForm, s_.company, *id, paid.txn_id);
  } else {
    kj::batch::RecordCharge(ledger_, kForm, s_.company, *id, ledger::ChargeState::kNotPosted, "",
                            "the bill payment was not made");
    result = RowResult::kNotRecorded;
    line.status_msg += " - paid not recorded";
    side_.WriteTransactionToSQLite("0", std::string(kRefTypeVendorNotRecorded), reply.trans_id,
                                   s_.company, "0", amount);
    if (watch.stalled()) {
      kj::batch::ReportStalledPosting(env_, kForm, s_.company, reply.trans_id, "vendor");
    }
  }
  log.Append(line);
  return result;
}

}  // namespace kj::vendors
