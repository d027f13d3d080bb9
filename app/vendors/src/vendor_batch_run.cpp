#include "app/vendors/vendor_batch_run.h"

#include <exception>
#include <functional>
#include <optional>

#include "app/accounting/payment_postings.h"
#include "app/batch/batch_loop.h"
#include "app/vendors/vendor_batch_bills.h"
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

constexpr char kNotPaidLog[] = "Not paid: ";
constexpr char kNotPaidLine[] = "Not Paid For ";

// A row whose bill the window did not know by its TxnID is paid as the one open bill of its
// vendor with its number: none, or several that could each be meant, pay nothing. Sets the
// row's bill, or answers why it is not paid. Throws when the company file cannot be read.
std::optional<std::string> FindBillByNumber(VendorBatchRow& row) {
  int open = 0;
  for (const BillNow& b : ReadBillsNow(row.vendor, row.bill_ref, "")) {
    if (b.open_cents <= 0) continue;
    ++open;
    row.bill = {b.txn_id, b.ap_account};
  }
  if (open == 1) return std::nullopt;
  row.bill = {};
  if (open == 0) return "no open bill " + row.bill_ref + " of this vendor is in the company file";
  return std::to_string(open) + " open bills " + row.bill_ref +
         " of this vendor are in the company file; which one is meant is not known";
}

// Why the row's bill is not paid, read from the company file just before the payment: the bill
// is gone, paid, or owes less than the row's amount. nullopt: it owes at least that much. Throws
// when the company file cannot be read.
std::optional<std::string> NotOwedNow(const VendorBatchRow& row) {
  const std::vector<BillNow> bills = ReadBillsNow(row.vendor, row.bill_ref, row.bill.txn_id);
  if (bills.empty()) return "bill " + row.bill_ref + " is no longer in the company file";
  const std::int64_t owed = bills.front().open_cents;
  if (owed >= row.cents) return std::nullopt;
  if (owed <= 0) return "bill " + row.bill_ref + " is paid";
  return "bill " + row.bill_ref + " owes " + kj::batch::TwoDecimalAmount(owed) +
         " now, less than the " + kj::batch::TwoDecimalAmount(row.cents) + " to pay";
}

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
  const kj::sidedb::SideDatabase::Hold held = side_.HoldOpen(s_.company);
  return kj::batch::RunBatchLoop(kVendorRunTexts, s_.company, env_, progress_, payer);
}

RowResult VendorBatchRun::ProcessPayment(const VendorBatchRow& listed,
                                         const kj::batch::BatchLogCSV& log) {
  VendorBatchRow row = listed;
  const std::string amount = kj::batch::TwoDecimalAmount(row.cents);
  kj::batch::BatchLogLine not_sent{row.vendor, "ACH", amount, row.vault_id, "", "",
                                   "",         "",    "",     "",           "", ""};
  // Leaves the row out with its log and message lines; on a failure to read the company file
  // the run stops, nothing sent.
  const auto check = [&](const std::function<std::optional<std::string>()>& read,
                         const std::function<void(const std::string&)>& not_sent_because) {
    std::optional<std::string> why;
    try {
      why = read();
    } catch (...) {
      const std::string failure = "what is owed could not be read from the company file (" +
                                  AppErrorFrom(std::current_exception()).description() + ")";
      not_sent_because(failure);
      kj::batch::LogLeftOut(log, progress_, not_sent, kNotPaidLog, kNotPaidLine, Tail(row),
                            failure);
      throw;
    }
    if (why) {
      not_sent_because(*why);
      kj::batch::LogLeftOut(log, progress_, not_sent, kNotPaidLog, kNotPaidLine, Tail(row), *why);
    }
    return !why;
  };
  if (row.bill.txn_id.empty() &&
      !check([&] { return FindBillByNumber(row); }, [](const std::string&) {})) {
    return RowResult::kLeftOut;
  }

  const kj::batch::StoredRecordCharge charge = ChargeOf(s_, row);
  std::string fragment;
  try {
    fragment = kj::batch::WriteStoredRecordCharge(env_, s_.company, charge);
  } catch (...) {
    // The payment goes out with what was built; the gateway refuses an empty request.
    ReportHandledError(kForm, "BuildXML", s_.company, std::current_exception());
  }
  ledger::ChargeIntent intent =
      kj::batch::StoredRecordIntent(env_.GatewayKind(), s_.company, row.vendor,
                                    "bill " + row.bill_ref, ledger::kPathVendorBatch, charge);
  // The bill itself, so a reconciliation that records this payment pays this bill.
  intent.bill_txn_id = row.bill.txn_id;
  intent.bill_ap_account = row.bill.ap_account;
  const std::optional<std::int64_t> id =
      kj::batch::BeginCharge(ledger_, intent, log, "ACH", amount, row.vault_id, progress_);
  if (!id) return RowResult::kHeld;
  // What the bill owes, read again now that the payment is on record (a program that paid this
  // vendor meanwhile has either recorded its bill payment or still holds the vendor).
  if (!check([&] { return NotOwedNow(row); },
             [&](const std::string& why) {
               kj::batch::RecordCharge(ledger_, kForm, s_.company, *id,
                                       ledger::ChargeState::kNotSent, "", why);
             })) {
    return RowResult::kLeftOut;
  }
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
  kj::sidedb::SideDatabase::WriteTogether payment_rows(side_, s_.company);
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
