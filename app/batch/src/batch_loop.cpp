#include "app/batch/batch_loop.h"

#include <exception>

#include "app/payments/envelope.h"
#include "app/payments/post_string.h"
#include "app/shell/app_error.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"

namespace kj::batch {
namespace {

constexpr char kCrLf[] = "\r\n";

}  // namespace

std::string TwoDecimalAmount(std::int64_t cents) {
  const bool negative = cents < 0;
  const std::uint64_t v =
      negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string frac = std::to_string(v % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return (negative ? "-" : "") + std::to_string(v / 100) + "." + frac;
}

std::string WriteStoredRecordCharge(a_PaymentFunctions::GatewayEnvironment& env,
                                    const std::string& company, const StoredRecordCharge& c) {
  using a_PaymentFunctions::AppendRequestElement;
  const GatewayProfile& kind = GatewayProfileOf(env.GatewayKind());
  std::string x;
  AppendRequestElement(x, "TransactionType", c.transaction_type);
  AppendRequestElement(x, "GatewayUserName", env.LookupGatewayUsername(company));
  AppendRequestElement(x, "GatewayPassword", env.LookupGatewayPassword(company));
  AppendRequestElement(x, "PaymentType", c.payment_type);
  AppendRequestElement(x, kind.request_record_id, c.record_id);
  AppendRequestElement(x, "Amount", TwoDecimalAmount(c.cents));
  AppendRequestElement(x, "OrderDescription", a_PaymentFunctions::ReplaceAmpersands(c.description));
  if (!kind.engine_code.empty()) AppendRequestElement(x, "EngineCode", kind.engine_code);
  AppendRequestElement(x, "Billing_Code", std::string(kind.code) + std::string(c.billing_suffix));
  return x;
}

RunTotals RunBatchLoop(const BatchRunTexts& texts, const std::string& company,
                       a_PaymentFunctions::GatewayEnvironment& env, RunProgress& progress,
                       RowPayer& payer) {
  RunTotals t;
  try {
    const BatchLogCSV log =
        BatchLogCSV::Create(a_GlobalFunctions::LookupLogDir(company), company, LogNow(), *texts.log);
    t.log_path = log.path();
    progress.Begin();
    for (std::size_t i = 0; i < payer.Count(); ++i) {
      const std::string tail = payer.Tail(i);
      progress.Line("Processing " + tail);
      progress.Pause();
      ++t.records;
      RowResult result;
      {
        // Each setting is read once per record: a change made between records still takes effect
        // at the next one.
        const a_GlobalFunctions::ScopedSettingsReads reads;
        result = payer.Pay(i, log);
      }
      switch (result) {
        case RowResult::kPaid:
          ++t.successes;
          progress.Line("Success For " + tail);
          break;
        case RowResult::kDeclined:
          ++t.failures;
          progress.Line("Failure For " + tail);
          break;
        case RowResult::kNotRecorded:
          ++t.failures;
          ++t.not_posted;
          progress.Line(texts.not_recorded + tail);
          break;
        case RowResult::kSkipped:
          ++t.failures;
          progress.Line(texts.skipped + tail);
          break;
      }
      progress.Pause();
    }
    progress.Line("A log file has been created at " + log.path());
    progress.Line("The Batch Has Completed." + std::string(kCrLf) +
                  "Total Records: " + std::to_string(t.records) + kCrLf +
                  "Total Successes: " + std::to_string(t.successes) + kCrLf +
                  "Total Failures: " + std::to_string(t.failures));
    t.completed = true;
  } catch (...) {
    const AppError e = AppErrorFrom(std::current_exception());
    env.ReportError(std::string(texts.form) +
                        " - Encountered error on RunBatch_Click: " + e.description(),
                    company, e.number(), e.source());
  }
  return t;
}

ChargeAnswer SendStoredRecordCharge(a_PaymentFunctions::GatewayEnvironment& env,
                                    std::string_view fragment, const std::string& company,
                                    bool form_post, RunProgress& progress) {
  using a_PaymentFunctions::TransactionOutcome;
  ChargeAnswer a;
  try {
    if (form_post) {
      const std::string body =
          a_PaymentFunctions::CreateOstrelPostString(env, std::string(fragment), company);
      const a_PaymentFunctions::HttpPostReply http =
          env.HttpPost(a_PaymentFunctions::BuildFormPostRequest(env, body));
      a.reply = ReadOstrelPostReply(http.text);
      progress.ShowReply(http.text);
      if (http.status != 200) {
        a.unknown_reason = "HTTP status " + std::to_string(http.status);
      } else {
        a.outcome =
            a.reply.Approved() ? TransactionOutcome::kApproved : TransactionOutcome::kDeclined;
      }
    } else {
      const a_PaymentFunctions::ProcessTransactionResult r =
          a_PaymentFunctions::ProcessTransactionExchange(env, fragment);
      a.reply = r.reply;
      a.outcome = r.outcome;
      a.unknown_reason = r.unknown_reason;
    }
  } catch (...) {
    const AppError e = AppErrorFrom(std::current_exception());
    if (!a_PaymentFunctions::RequestMayHaveArrived(e)) throw;  // nothing was charged
    a.unknown_reason = "no reply from the gateway (" + e.description() + ")";
  }
  return a;
}

void StopOnUnknownOutcome(const reconcile::SideDatabase& side, const BatchLogCSV& log,
                          BatchLogLine line, const std::string& company, const std::string& amount,
                          const ChargeAnswer& answer, RunProgress& progress,
                          const std::string& tail, const char* form,
                          const std::string& stop_message) {
  // Not a decline: the charge may stand at the gateway. On record, and the run stops.
  side.WriteTransactionToSQLite("0", std::string(reconcile::kRefTypeOutcomeUnknown),
                                answer.reply.trans_id, company, "0", amount);
  line.status_msg = "Outcome unknown: " + answer.unknown_reason;
  log.Append(line);
  progress.Line("Outcome Unknown For " + tail);
  throw AppError(kErrInternal, form, stop_message);
}

}  // namespace kj::batch
