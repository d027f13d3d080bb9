// What the customer and the vendor batch runs share: the loop over the selection with its
// message lines, pauses, totals and error report; the charge of one stored record at the
// gateway; and the handling of a charge whose outcome is unknown. Each run brings what is its
// own as a RowPayer (how a row is named in the message window and how it is paid) and a
// BatchRunTexts (the form it reports under, its log's shape, its wording).
//
//   RunTotals t = RunBatchLoop(texts, company, env, progress, payer);
//
// The rows are the payer's, taken once when the run starts; the loop only counts them.
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/batch/batch_log.h"
#include "app/batch/batch_run.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/environment.h"
#include "app/payments/exchange.h"
#include "app/payments/gateway_reply.h"
#include "app/sidedb/side_database.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/log_format.h"

namespace kj::batch {

enum class RowResult {
  kPaid,         // approved and recorded in the company file: a success
  kDeclined,     // a failure
  kNotRecorded,  // approved at the gateway, not recorded in the company file: a failure
  kSkipped,      // not sent (the customer's record is locked): a failure
  kHeld,         // not sent (the payer has an open charge in the ledger): a failure
  kLeftOut,      // not sent (read again just before the charge, less or nothing is owed): a
                 // failure
};

struct BatchRunTexts {
  const char* form;              // "BatchForm": "<form> - Encountered error on RunBatch_Click: "
  const char* not_recorded;      // the result line's start for kNotRecorded
  const char* skipped;           // the result line's start for kSkipped
  const BatchLogFormat* log;
};

class RowPayer {
 public:
  virtual ~RowPayer() = default;
  virtual std::size_t Count() const = 0;
  // How the message window names the row after "Processing ": "'<name>' - <amount>".
  virtual std::string Tail(std::size_t row) const = 0;
  // Pays one row and writes its log line; throws to stop the run.
  virtual RowResult Pay(std::size_t row, const BatchLogCSV& log) = 0;
  // The payers left out of the selection because of an open charge, with why; the loop logs
  // them before the first row.
  virtual const std::map<std::string, std::string>& Held() const {
    static const std::map<std::string, std::string> none;
    return none;
  }
};

// Creates the log, then for each row: its "Processing " line, a pause, the payment, its result
// line, a pause; then the log-file line and the totals. A failure anywhere is reported under
// the form's RunBatch_Click and ends the run without totals (completed stays false).
RunTotals RunBatchLoop(const BatchRunTexts& texts, const std::string& company,
                       a_PaymentFunctions::GatewayEnvironment& env, RunProgress& progress,
                       RowPayer& payer);

// The request that charges (or credits) a stored payment record, as both batch runs send it:
// TransactionType, the company's credentials, PaymentType, the kind's record-id element, Amount,
// OrderDescription ("&" as " and "), OrderID (when there is one), EngineCode (kinds that have
// one) and Billing_Code (the kind's code and `billing_suffix`). Values are XML-escaped.
//
// The order id is what the gateway's transaction list gives back as sent, so a charge whose
// outcome is unknown can be found there under every gateway kind (kind QVZ lists no stored-record
// id): the vendor batch sends the bill, as the vendor window does; the customer batch, whose
// charge pays a balance, sends `BatchOrderId`.
struct StoredRecordCharge {
  std::string_view transaction_type;  // "sale", "credit"
  std::string_view payment_type;      // "creditcard", "check"
  std::string record_id;
  std::int64_t cents = 0;
  std::string description;
  std::string_view billing_suffix;  // "_KJ", "_KJAP"
  std::string order_id;             // empty: none sent
};
std::string WriteStoredRecordCharge(a_PaymentFunctions::GatewayEnvironment& env,
                                    const std::string& company, const StoredRecordCharge& charge);

// The longest order id the gateway takes.
inline constexpr std::size_t kMaxOrderIdLength = 40;

// The order id of a customer batch charge: the stored record and the day of the charge,
// "<record>-YYYYMMDD". A balance charged again on the same day carries the same id, so the
// gateway's own duplicate test still sees a repeat as before; empty when it would be longer than
// the gateway takes.
std::string BatchOrderId(const std::string& record_id, const LogDateTime& day);

// The ledger's intent of a batch charge: the payer named in the gateway's list as the windows'
// stored-record charges are (by the order id under kind QVZ, else by the stored record); its
// instrument the record and, when the company file keeps them, the last four digits of its card
// or account.
ledger::ChargeIntent StoredRecordIntent(kj::GatewayKind kind, const std::string& company,
                                        const std::string& payer, const std::string& pays,
                                        std::string_view path, const StoredRecordCharge& charge,
                                        const std::string& last_four = {});

// "1234.50" for 123450 cents: the amount as the runs send, log and record it.
std::string TwoDecimalAmount(std::int64_t cents);

// What the gateway made of one charge.
struct ChargeAnswer {
  a_PaymentFunctions::GatewayReply reply;
  a_PaymentFunctions::TransactionOutcome outcome =
      a_PaymentFunctions::TransactionOutcome::kUnknown;
  std::string unknown_reason;
};

// Sends the fragment through ProcessTransaction, or by the form post when `form_post` (its reply
// shown through `progress`). A failure before the request could reach the gateway is thrown on
// (nothing was charged); a failure after it may have arrived is an unknown outcome.
ChargeAnswer SendStoredRecordCharge(a_PaymentFunctions::GatewayEnvironment& env,
                                    std::string_view fragment, const std::string& company,
                                    bool form_post, RunProgress& progress);

// The held payer's line: "Not charged again: <why>" in the log and "Held For '<payer>'" on top of the
// message window.
void LogHeldPayer(const BatchLogCSV& log, RunProgress& progress, const std::string& payer,
                  const std::string& why);

// A row left out because, read again just before its charge, less than its amount (or nothing)
// is owed: its log line (the row's fields, the status message "<log_start><why>") and
// "<line_start><tail>: <why>" on top of the message window.
void LogLeftOut(const BatchLogCSV& log, RunProgress& progress, BatchLogLine line,
                const std::string& log_start, const std::string& line_start,
                const std::string& tail, const std::string& why);

// Commits the charge's intent to the run's ledger (`book`, the program's in the program). Nothing (the row's held line logged) when
// the payer has an open charge; throws ledger::LedgerError when the ledger cannot be written,
// which stops the run before anything is sent.
std::optional<std::int64_t> BeginCharge(ledger::ChargeLedger& book,
                                        const ledger::ChargeIntent& intent, const BatchLogCSV& log,
                                        const std::string& method, const std::string& amount,
                                        const std::string& record_id, RunProgress& progress);

// SendStoredRecordCharge for a charge committed as `id`: a failure before the request could
// reach the gateway is recorded as not sent and thrown on.
ChargeAnswer SendRecordedCharge(ledger::ChargeLedger& book, std::int64_t id, const char* form,
                                a_PaymentFunctions::GatewayEnvironment& env,
                                std::string_view fragment, const std::string& company,
                                bool form_post, RunProgress& progress);

// The charge's outcome and posting in the ledger. A failure is reported under `form` and the run
// goes on: the line stays open and holds its payer, which is the safe side.
void RecordCharge(ledger::ChargeLedger& book, const char* form, const std::string& company, std::int64_t id,
                  ledger::ChargeState state, const std::string& trans_id,
                  const std::string& reason);
void RecordPosted(ledger::ChargeLedger& book, const char* form, const std::string& company, std::int64_t id,
                  const std::string& reference);

// Takes the writing of an approved charge's posting for this run (ledger::ClaimPosting). False
// when another program (a reconciliation) took it: that one writes the entry, the run does not.
// A ledger that cannot be used is reported under `form` and the run posts (the money moved).
bool TakePosting(ledger::ChargeLedger& book, const char* form, const std::string& company, std::int64_t id);

// The one box of a charge whose postings met a stalled accounting application (the helpers
// that met it logged their failures without a box): approved at the gateway as `trans_id`,
// not recorded in the company file, the payer held. Reported under `form`.
void ReportStalledPosting(a_PaymentFunctions::GatewayEnvironment& env, const char* form,
                          const std::string& company, const std::string& trans_id,
                          std::string_view payer_noun);

// A charge whose outcome is unknown: a transactions row of type "Unknown", the log line with
// "Outcome unknown: <reason>" as its status message, the line "Outcome Unknown For <tail>", and
// the run stops with `stop_message` (thrown as kj::AppError under `form`).
[[noreturn]] void StopOnUnknownOutcome(const sidedb::SideDatabase& side, const BatchLogCSV& log,
                                       BatchLogLine line, const std::string& company,
                                       const std::string& amount, const ChargeAnswer& answer,
                                       RunProgress& progress, const std::string& tail,
                                       const char* form, const std::string& stop_message);

}  // namespace kj::batch
