// The batch run: the loop over the selection, one customer's charge, and its records.
#include "app/batch/batch_run.h"

#include <exception>

#include "app/accounting/vault_id.h"
#include "app/batch/batch_log.h"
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

constexpr char kCrLf[] = "\r\n";
constexpr char kEvent[] = "Process Batch Transaction";
constexpr char kOrigin[] = "BatchForm Form";

// "1234.50" for 123450 cents.
std::string PlainAmount(std::int64_t cents) {
  const bool negative = cents < 0;
  const std::uint64_t v =
      negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string frac = std::to_string(v % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return (negative ? "-" : "") + std::to_string(v / 100) + "." + frac;
}

bool IsCheckMethod(const std::string& method) {
  return method == "Check" || method == "ACH" || method == "EFT" || method == "E-Check";
}

std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The failure that stops the run, reported once by Run.
class StopRun : public AppError {
 public:
  using AppError::AppError;
};

}  // namespace

std::string BuildXML(a_PaymentFunctions::GatewayEnvironment& env, const RunSettings& s,
                     const BatchRow& row) {
  using a_PaymentFunctions::AppendRequestElement;
  const GatewayProfile& kind = GatewayProfileOf(env.GatewayKind());
  std::string x;
  AppendRequestElement(x, "TransactionType", "sale");
  AppendRequestElement(x, "GatewayUserName", env.LookupGatewayUsername(s.company));
  AppendRequestElement(x, "GatewayPassword", env.LookupGatewayPassword(s.company));
  AppendRequestElement(x, "PaymentType", IsCheckMethod(row.method) ? "check" : "creditcard");
  AppendRequestElement(x, kind.request_record_id, row.vault_id);
  AppendRequestElement(x, "Amount", PlainAmount(row.cents));
  AppendRequestElement(x, "OrderDescription", a_PaymentFunctions::ReplaceAmpersands(s.description));
  a_PaymentFunctions::AppendEngineAndBillingCodes(x, kind);
  return x;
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

RunTotals BatchRun::Run(const std::vector<BatchRow>& rows) {
  RunTotals t;
  try {
    const BatchLogCSV log =
        BatchLogCSV::Create(a_GlobalFunctions::LookupLogDir(s_.company), s_.company, LogNow());
    t.log_path = log.path();
    // One connection for the run's side-database rows; each commit costs one disk sync.
    const reconcile::SideDatabase::Hold held = side_.HoldOpen(s_.company);
    progress_.Begin();
    for (const BatchRow& row : rows) {
      const std::string tail = "'" + row.customer + "' - " + row.amount_text;
      progress_.Line("Processing " + tail);
      progress_.Pause();
      ++t.records;
      if (a_PaymentFunctions::IsCustomerRecordLocked(row.customer, s_.company, false)) {
        ++t.failures;
        progress_.Line("Customer Record Locked.  Skipping " + tail);
      } else {
        switch (ProcessPayment(row, log)) {
          case RowResult::kPosted:
            ++t.successes;
            progress_.Line("Success For " + tail);
            break;
          case RowResult::kDeclined:
            ++t.failures;
            progress_.Line("Failure For " + tail);
            break;
          case RowResult::kNotPosted:
            ++t.failures;
            ++t.not_posted;
            progress_.Line("Charged, Not Posted For " + tail);
            break;
        }
      }
      progress_.Pause();
    }
    progress_.Line("A log file has been created at " + log.path());
    progress_.Line("The Batch Has Completed." + std::string(kCrLf) +
                   "Total Records: " + std::to_string(t.records) + kCrLf +
                   "Total Successes: " + std::to_string(t.successes) + kCrLf +
                   "Total Failures: " + std::to_string(t.failures));
    t.completed = true;
  } catch (...) {
    const AppError e = AppErrorFrom(std::current_exception());
    env_.ReportError("BatchForm - Encountered error on RunBatch_Click: " + e.description(),
                     s_.company, e.number(), e.source());
  }
  return t;
}

BatchRun::RowResult BatchRun::ProcessPayment(const BatchRow& row, const BatchLogCSV& log) {
  std::string fragment;
  try {
    fragment = BuildXML(env_, s_, row);
  } catch (...) {
    // The charge goes out with what was built; the gateway refuses an empty request.
    ReportHandledError("BatchForm", "BuildXML", s_.company, std::current_exception());
  }
  const std::string amount = PlainAmount(row.cents);
  const std::string user = env_.LookupGatewayUsername(s_.company);

  GatewayReply reply;
  TransactionOutcome outcome = TransactionOutcome::kUnknown;
  std::string unknown_reason;
  try {
    if (s_.brand == "Ostrel Merchants") {
      const std::string body =
          a_PaymentFunctions::CreateOstrelPostString(env_, fragment, s_.company);
      const a_PaymentFunctions::HttpPostReply http =
          env_.HttpPost(a_PaymentFunctions::BuildFormPostRequest(env_, body));
      reply = ReadOstrelPostReply(http.text);
      progress_.ShowReply(http.text);
      if (http.status != 200) {
        unknown_reason = "HTTP status " + std::to_string(http.status);
      } else {
        outcome = reply.Approved() ? TransactionOutcome::kApproved : TransactionOutcome::kDeclined;
      }
    } else {
      const a_PaymentFunctions::ProcessTransactionResult r =
          a_PaymentFunctions::ProcessTransactionExchange(env_, fragment);
      reply = r.reply;
      outcome = r.outcome;
      unknown_reason = r.unknown_reason;
    }
  } catch (...) {
    const AppError e = AppErrorFrom(std::current_exception());
    if (!a_PaymentFunctions::RequestMayHaveArrived(e)) throw;  // nothing was charged
    unknown_reason = "no reply from the gateway (" + e.description() + ")";
  }

  BatchLogLine line{row.customer,      row.method,       amount,          row.vault_id,
                    reply.status_code, reply.status_msg, reply.trans_id,  reply.auth_code,
                    reply.avs_code,    reply.avs_msg,    reply.cvv2_code, reply.cvv2_msg};

  if (outcome == TransactionOutcome::kUnknown) {
    // Not a decline: the charge may stand at the gateway. On record, and the run stops.
    side_.WriteTransactionToSQLite("0", std::string(reconcile::kRefTypeOutcomeUnknown),
                                   reply.trans_id, s_.company, "0", amount);
    line.status_msg = "Outcome unknown: " + unknown_reason;
    log.Append(line);
    env_.WriteAuditLog(s_.company, user, kEvent, "UNKNOWN", kOrigin,
                       "Outcome Unknown: " + unknown_reason);
    progress_.Line("Outcome Unknown For '" + row.customer + "' - " + row.amount_text);
    throw StopRun(kErrInternal, "BatchForm",
                  "the outcome of the charge for '" + row.customer + "' is unknown (" +
                      unknown_reason +
                      ").  The card or account may have been charged: check the gateway's "
                      "transaction list before charging this customer again.");
  }

  // The charge's row and, when approved, its hold: one commit, made before the posting.
  reconcile::SideDatabase::WriteTogether charge_rows(side_, s_.company);
  side_.WriteTransactionToSQLite("0", "Batch", reply.trans_id, s_.company, "0", amount);
  if (outcome == TransactionOutcome::kDeclined) {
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
      a_KJFunctions::UpdateVaultID(reply.vault_id, row.customer, s_.company, false);
    } catch (...) {
      ReportHandledError("BatchForm", "ProcessPayment", s_.company, std::current_exception());
    }
  }
  PostingRequest posting{s_.company,     reply.trans_id, row.customer,       row.method, row.cents,
                         s_.description, s_.ar_account,  s_.deposit_account, s_.window};
  const std::string receipt = CreateReceivePayment(posting);
  RowResult result = RowResult::kPosted;
  if (receipt.empty()) {
    result = RowResult::kNotPosted;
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
