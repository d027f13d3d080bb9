// The batch run: the loop over the selection, one customer's charge, and its records.
#include "app/batch/batch_run.h"

#include <exception>
#include <functional>

#include "app/accounting/vault_id.h"
#include "app/batch/batch_log.h"
#include "app/batch/batch_loop.h"
#include "app/batch/unposted_charges.h"
#include "app/payments/envelope.h"
#include "app/payments/exchange.h"
#include "app/payments/post_string.h"
#include "app/payments/result_texts.h"
#include "app/shell/app_error.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"

namespace kj::batch {
namespace {

using a_PaymentFunctions::GatewayReply;
using a_PaymentFunctions::TransactionOutcome;

constexpr char kEvent[] = "Process Batch Transaction";
constexpr char kOrigin[] = "BatchForm Form";

bool IsCheckMethod(const std::string& method) {
  return method == "Check" || method == "ACH" || method == "EFT" || method == "E-Check";
}

std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string BuildXML(a_PaymentFunctions::GatewayEnvironment& env, const RunSettings& s,
                     const BatchRow& row) {
  return WriteStoredRecordCharge(
      env, s.company,
      {"sale", IsCheckMethod(row.method) ? "check" : "creditcard", row.vault_id, row.cents,
       s.description, "_KJ"});
}

GatewayReply ReadOstrelPostReply(std::string_view text) {
  GatewayReply r;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t amp = text.find('&', start);
    const std::string_view piece =
        text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view name = piece.substr(0, eq);
      std::string_view rest = piece.substr(eq + 1);
      rest = rest.substr(0, rest.find('='));
      const std::string value = Trim(rest);
      if (name == "response") {
        if (value == "1") {
          r.status_msg = "APPROVAL";
          r.status_code = "1";
        } else if (value == "2") {
          r.status_code = "2";
        } else if (value == "3") {
          r.status_code = "20";
        }
      } else if (name == "responsetext") {
        r.status_msg = value;
      } else if (name == "authcode") {
        r.auth_code = value;
      } else if (name == "transactionid") {
        r.trans_id = value;
      } else if (name == "avsresponse") {
        r.avs_code = value;
        r.avs_msg = a_PaymentFunctions::ReturnAVSMessage(value);
      } else if (name == "cvvresponse") {
        r.cvv2_code = value;
        r.cvv2_msg = a_PaymentFunctions::ReturnCVVMessage(value);
      } else if (name == "customer_vault_id") {
        r.vault_id = value;
      }
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return r;
}

namespace {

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
  // One connection for the run's side-database rows; each commit costs one disk sync.
  const reconcile::SideDatabase::Hold held = side_.HoldOpen(s_.company);
  return RunBatchLoop(kCustomerRunTexts, s_.company, env_, progress_, payer);
}

RowResult BatchRun::ProcessPayment(const BatchRow& row, const BatchLogCSV& log) {
  std::string fragment;
  try {
    fragment = BuildXML(env_, s_, row);
  } catch (...) {
    // The charge goes out with what was built; the gateway refuses an empty request.
    ReportHandledError("BatchForm", "BuildXML", s_.company, std::current_exception());
  }
  const std::string amount = TwoDecimalAmount(row.cents);
  const std::string user = env_.LookupGatewayUsername(s_.company);

  const ChargeAnswer answer =
      SendStoredRecordCharge(env_, fragment, s_.company, s_.brand == "Ostrel Merchants", progress_);
  const GatewayReply& reply = answer.reply;

  BatchLogLine line{row.customer,      row.method,       amount,          row.vault_id,
                    reply.status_code, reply.status_msg, reply.trans_id,  reply.auth_code,
                    reply.avs_code,    reply.avs_msg,    reply.cvv2_code, reply.cvv2_msg};

  if (answer.outcome == TransactionOutcome::kUnknown) {
    env_.WriteAuditLog(s_.company, user, kEvent, "UNKNOWN", kOrigin,
                       "Outcome Unknown: " + answer.unknown_reason);
    StopOnUnknownOutcome(side_, log, line, s_.company, amount, answer, progress_,
                         "'" + row.customer + "' - " + row.amount_text, "BatchForm",
                         "the outcome of the charge for '" + row.customer + "' is unknown (" +
                             answer.unknown_reason +
                             ").  The card or account may have been charged: check the "
                             "gateway's transaction list before charging this customer again.");
  }

  // The charge's row and, when approved, its hold: one commit, made before the posting.
  reconcile::SideDatabase::WriteTogether charge_rows(side_, s_.company);
  side_.WriteTransactionToSQLite("0", "Batch", reply.trans_id, s_.company, "0", amount);
  if (answer.outcome == TransactionOutcome::kDeclined) {
    charge_rows.Commit();
    log.Append(line);
    env_.WriteAuditLog(s_.company, user, kEvent, "FAILURE", kOrigin, "Transaction Failure");
    return RowResult::kDeclined;
  }

  // Approved. Open until the received payment exists, so no later run charges it again.
  const UnpostedCharges unposted(side_);
  const std::int64_t open_row = unposted.Open(s_.company, row.customer, reply.trans_id, amount);
  charge_rows.Commit();
  if (s_.brand == "Cindral") {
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
    side_.WriteTransactionToSQLite("0", std::string(kRefTypeNotPosted), reply.trans_id, s_.company,
                                   "0", amount);
  } else {
    const reconcile::SideDatabase::WriteTogether posted_rows(side_, s_.company);
    unposted.MarkPosted(s_.company, open_row, receipt);
    side_.WriteTransactionToSQLite(receipt, "Batch", reply.trans_id, s_.company, "0", amount);
  }
  log.Append(line);
  env_.WriteAuditLog(s_.company, user, kEvent, "SUCCESS", kOrigin,
                     "Transaction ID=" + reply.trans_id);
  return result;
}

}  // namespace kj::batch
