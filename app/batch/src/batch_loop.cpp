#include "app/batch/batch_loop.h"

#include <cstdio>
#include <exception>

#include "app/engine/form_post.h"
#include "app/engine/submit.h"
#include "app/payments/envelope.h"
#include "app/payments/regional.h"
#include "app/shell/app_error.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "platform/sdk/error.h"
#include "platform/win/known_folders.h"

namespace kj::batch {
namespace {

constexpr char kCrLf[] = "\r\n";

}  // namespace

std::string TwoDecimalAmount(std::int64_t cents) { return kj::regional::GatewayAmount(cents); }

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
  if (!c.order_id.empty()) AppendRequestElement(x, "OrderID", c.order_id);
  if (!kind.engine_code.empty()) AppendRequestElement(x, "EngineCode", kind.engine_code);
  AppendRequestElement(x, "Billing_Code", std::string(kind.code) + std::string(c.billing_suffix));
  return x;
}

std::string BatchOrderId(const std::string& record_id, const LogDateTime& day) {
  char date[16];
  std::snprintf(date, sizeof date, "-%04d%02d%02d", day.year, day.month, day.day);
  std::string id = record_id + date;
  if (record_id.empty() || id.size() > kMaxOrderIdLength) return {};
  return id;
}

ledger::ChargeIntent StoredRecordIntent(kj::GatewayKind kind, const std::string& company,
                                        const std::string& payer, const std::string& pays,
                                        std::string_view path, const StoredRecordCharge& charge,
                                        const std::string& last_four) {
  engine::PaymentEntries e;
  e.method = charge.payment_type == "check" ? engine::PaymentMethodKind::kCheck
                                            : engine::PaymentMethodKind::kCard;
  e.stored = {false, true, charge.record_id, last_four};
  e.amount_cents = charge.cents;
  if (!charge.order_id.empty()) e.order_id = charge.order_id;
  ledger::ChargeIntent intent = engine::ChargeIntentFor(e, payer, pays, path, kind);
  intent.company = company;
  return intent;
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
    for (const auto& [payer, why] : payer.Held()) {
      LogHeldPayer(log, progress, payer, why);
      ++t.held;
    }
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
        case RowResult::kHeld:
          ++t.failures;
          ++t.held;
          break;
        case RowResult::kLeftOut:
          ++t.failures;
          ++t.left_out;
          break;
      }
      progress.Pause();
    }
    // The file as this system names it, where a person finds it (the report window names the
    // folder the same way).
    progress.Line("A log file has been created at " +
                  platform::win::ToNativePath(log.path()).string());
    progress.Line("The Batch Has Completed." + std::string(kCrLf) +
                  "Total Records: " + std::to_string(t.records) + kCrLf +
                  "Total Successes: " + std::to_string(t.successes) + kCrLf +
                  "Total Failures: " + std::to_string(t.failures) +
                  (t.held > 0 ? kCrLf + std::string("Total Held (an earlier charge is "
                                                    "unresolved): ") +
                                    std::to_string(t.held)
                              : std::string()) +
                  (t.left_out > 0 ? kCrLf + std::string("Total Left Out (less or nothing owed "
                                                        "now): ") +
                                        std::to_string(t.left_out)
                                  : std::string()));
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
  ChargeAnswer a;
  try {
    // The same readers as the payment windows': one per reply kind.
    const a_PaymentFunctions::ProcessTransactionResult r =
        form_post ? engine::FormPostExchange(
                        env, company, fragment,
                        [&](const std::string& text) { progress.ShowReply(text); })
                  : a_PaymentFunctions::ProcessTransactionExchange(env, fragment);
    a.reply = r.reply;
    a.outcome = r.outcome;
    a.unknown_reason = r.unknown_reason;
  } catch (...) {
    if (!a_PaymentFunctions::RequestMayHaveArrived(std::current_exception())) {
      throw;  // nothing was charged
    }
    a.unknown_reason =
        "no reply from the gateway (" + AppErrorFrom(std::current_exception()).description() + ")";
  }
  return a;
}

void LogHeldPayer(const BatchLogCSV& log, RunProgress& progress, const std::string& payer,
                  const std::string& why) {
  BatchLogLine line;
  line.customer = payer;
  line.status_msg = "Not charged again: " + why;
  log.Append(line);
  progress.Line("Held For '" + payer + "': " + why);
}

void LogLeftOut(const BatchLogCSV& log, RunProgress& progress, BatchLogLine line,
                const std::string& log_start, const std::string& line_start,
                const std::string& tail, const std::string& why) {
  line.status_msg = log_start + why;
  log.Append(line);
  progress.Line(line_start + tail + ": " + why);
}

std::optional<std::int64_t> BeginCharge(ledger::ChargeLedger& book,
                                        const ledger::ChargeIntent& intent, const BatchLogCSV& log,
                                        const std::string& method, const std::string& amount,
                                        const std::string& record_id, RunProgress& progress) {
  const std::int64_t id = book.Begin(intent);
  if (id > 0) return id;
  BatchLogLine line{intent.payer, method, amount, record_id, "", "", "", "", "", "", "", ""};
  line.status_msg = "Not charged: an earlier charge for this payer or its payment method is unresolved";
  log.Append(line);
  progress.Line("Held For '" + intent.payer +
                "': an earlier charge for it or its payment method is unresolved");
  return std::nullopt;
}

ChargeAnswer SendRecordedCharge(ledger::ChargeLedger& book, std::int64_t id, const char* form,
                                a_PaymentFunctions::GatewayEnvironment& env,
                                std::string_view fragment, const std::string& company,
                                bool form_post, RunProgress& progress) {
  try {
    return SendStoredRecordCharge(env, fragment, company, form_post, progress);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    RecordCharge(book, form, company, id, ledger::ChargeState::kNotSent, "",
                 AppErrorFrom(failure).description());
    std::rethrow_exception(failure);
  }
}

void RecordCharge(ledger::ChargeLedger& book, const char* form, const std::string& company, std::int64_t id,
                  ledger::ChargeState state, const std::string& trans_id,
                  const std::string& reason) {
  try {
    if (!book.Record(id, state, trans_id, reason)) {
      ReportHandledError(form, "ProcessPayment", company,
                         std::make_exception_ptr(AppError(
                             0, form, ledger::LateOutcomeText(id, ledger::StateName(state),
                                                              trans_id))));
    }
  } catch (...) {
    ReportHandledError(form, "ProcessPayment", company, std::current_exception());
  }
}

void RecordPosted(ledger::ChargeLedger& book, const char* form, const std::string& company, std::int64_t id,
                  const std::string& reference) {
  try {
    if (!book.Posted(id, reference)) {
      ReportHandledError(form, "ProcessPayment", company,
                         std::make_exception_ptr(AppError(
                             0, form, ledger::LateOutcomeText(id, "posted", reference))));
    }
  } catch (...) {
    ReportHandledError(form, "ProcessPayment", company, std::current_exception());
  }
}

bool TakePosting(ledger::ChargeLedger& book, const char* form, const std::string& company, std::int64_t id) {
  try {
    return book.ClaimPosting(id, ledger::Claimant::kSender);
  } catch (...) {
    ReportHandledError(form, "ProcessPayment", company, std::current_exception());
    return true;
  }
}

void ReportStalledPosting(a_PaymentFunctions::GatewayEnvironment& env, const char* form,
                          const std::string& company, const std::string& trans_id,
                          std::string_view payer_noun) {
  env.ReportError(std::string(form) + " - Encountered error on ProcessPayment: " +
                      engine::StalledPostingText(trans_id, payer_noun),
                  company, static_cast<std::int32_t>(platform::sdk::SdkErrc::kTimedOut), form);
}

void StopOnUnknownOutcome(const sidedb::SideDatabase& side, const BatchLogCSV& log,
                          BatchLogLine line, const std::string& company, const std::string& amount,
                          const ChargeAnswer& answer, RunProgress& progress,
                          const std::string& tail, const char* form,
                          const std::string& stop_message) {
  // Not a decline: the charge may stand at the gateway. On record, and the run stops.
  side.WriteTransactionToSQLite("0", std::string(sidedb::kRefTypeOutcomeUnknown),
                                answer.reply.trans_id, company, "0", amount);
  line.status_msg = "Outcome unknown: " + answer.unknown_reason;
  log.Append(line);
  progress.Line("Outcome Unknown For " + tail);
  throw AppError(kErrInternal, form, stop_message);
}

}  // namespace kj::batch
