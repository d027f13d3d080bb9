#include "app/vendors/vendor_batch_run.h"

#include <exception>
#include <functional>
#include <optional>

#include "app/accounting/payment_postings.h"
#include "app/batch/batch_loop.h"
#include "app/batch/charge_sequence.h"
#include "app/vendors/vendor_batch_bills.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"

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

namespace {

// The vendor batch's own parts of the charge-once sequence: what the bill owes, and the bill
// payment against that bill.
class VendorParts final : public kj::batch::ChargeOnceParts {
 public:
  VendorParts(const VendorRunSettings& s, const VendorBatchRow& row) : s_(s), row_(row) {}

  std::optional<std::string> NotOwedNow() override { return vendors::NotOwedNow(row_); }

  std::optional<std::string> Post(const a_PaymentFunctions::GatewayReply& reply,
                                  kj::batch::BatchLogLine&) override {
    const a_KJFunctions::BillPaymentResult paid = a_KJFunctions::GlobalCreatePayBill(
        s_.company, reply.trans_id, kj::batch::TwoDecimalAmount(row_.cents), row_.vendor,
        s_.description, row_.bill_ref, row_.bill);
    if (!paid.recorded) return std::nullopt;
    return paid.txn_id;
  }

 private:
  const VendorRunSettings& s_;
  const VendorBatchRow& row_;
};

}  // namespace

RowResult VendorBatchRun::ProcessPayment(const VendorBatchRow& listed,
                                         const kj::batch::BatchLogCSV& log) {
  VendorBatchRow row = listed;
  // A row that does not name its bill's TxnID is paid as the one open bill with its number: none
  // or several leave it out, and a company file that cannot be read stops the run (nothing
  // recorded, nothing sent).
  if (row.bill.txn_id.empty()) {
    const kj::batch::BatchLogLine not_sent{row.vendor, "ACH", kj::batch::TwoDecimalAmount(row.cents),
                                           row.vault_id, "", "", "", "", "", "", "", ""};
    std::optional<std::string> why;
    try {
      why = FindBillByNumber(row);
    } catch (...) {
      const std::string failure = "what is owed could not be read from the company file (" +
                                  AppErrorFrom(std::current_exception()).description() + ")";
      kj::batch::LogLeftOut(log, progress_, not_sent, kNotPaidLog, kNotPaidLine, Tail(row),
                            failure);
      throw;
    }
    if (why) {
      kj::batch::LogLeftOut(log, progress_, not_sent, kNotPaidLog, kNotPaidLine, Tail(row), *why);
      return RowResult::kLeftOut;
    }
  }

  const kj::batch::StoredRecordCharge charge = ChargeOf(s_, row);
  ledger::ChargeIntent intent =
      kj::batch::StoredRecordIntent(env_.GatewayKind(), s_.company, row.vendor,
                                    "bill " + row.bill_ref, ledger::kPathVendorBatch, charge);
  // The bill itself, so a reconciliation that records this payment pays this bill.
  intent.bill_txn_id = row.bill.txn_id;
  intent.bill_ap_account = row.bill.ap_account;
  const kj::batch::ChargeOnce once{
      .form = kForm,
      .company = s_.company,
      .charge = charge,
      .intent = std::move(intent),
      .form_post = false,
      .payer = row.vendor,
      .method = "ACH",
      .tail = Tail(row),
      .left_out_log = kNotPaidLog,
      .left_out_line = kNotPaidLine,
      .unknown_lead = "the outcome of the payment to '" + row.vendor + "' for bill " +
                      row.bill_ref + " is unknown",
      .unknown_advice = "The vendor may have been paid: check the gateway's transaction list "
                        "before paying this bill again.",
      .sent_ref_type = kRefTypeVendorBatch,
      .not_recorded_ref_type = kRefTypeVendorNotRecorded,
      .not_recorded_suffix = " - paid not recorded",
      .not_recorded_reason = "the bill payment was not made",
      .payer_noun = "vendor",
  };
  VendorParts parts(s_, row);
  return kj::batch::RunChargeOnce(ledger_, env_, side_, progress_, log, once, parts);
}

}  // namespace kj::vendors
