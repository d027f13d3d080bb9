// The charge-once sequence both batch runs pay a row with (charge_sequence.h).
#include "app/batch/charge_sequence.h"

#include <exception>

#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/shell/postings_watch.h"

namespace kj::batch {
namespace {

using a_PaymentFunctions::GatewayReply;
using a_PaymentFunctions::TransactionOutcome;

// The request fragment; a failure is reported and the empty request goes out, which the gateway
// refuses.
std::string Fragment(a_PaymentFunctions::GatewayEnvironment& env, const ChargeOnce& row) {
  try {
    return WriteStoredRecordCharge(env, row.company, row.charge);
  } catch (...) {
    ReportHandledError(row.form, "BuildXML", row.company, std::current_exception());
  }
  return {};
}

// Reads what is owed with the charge on record. False: the row is left out, its line closed as
// not sent; a company file that cannot be read closes it the same way and throws.
bool StillOwed(ledger::ChargeLedger& book, RunProgress& progress, const BatchLogCSV& log,
               const ChargeOnce& row, std::int64_t id, const std::string& amount,
               ChargeOnceParts& parts) {
  const BatchLogLine not_sent{row.payer, row.method, amount, row.charge.record_id, "", "",
                              "",        "",         "",     "",                   "", ""};
  const auto leave_out = [&](const std::string& why) {
    RecordCharge(book, row.form, row.company, id, ledger::ChargeState::kNotSent, "", why);
    LogLeftOut(log, progress, not_sent, row.left_out_log, row.left_out_line, row.tail, why);
  };
  std::optional<std::string> not_owed;
  try {
    not_owed = parts.NotOwedNow();
  } catch (...) {
    leave_out("what is owed could not be read from the company file (" +
              AppErrorFrom(std::current_exception()).description() + ")");
    throw;
  }
  if (not_owed) leave_out(*not_owed);
  return !not_owed;
}

// An approved charge: the company-file entry, unless a reconciliation took the posting.
RowResult PostApproved(ledger::ChargeLedger& book, a_PaymentFunctions::GatewayEnvironment& env,
                       const sidedb::SideDatabase& side, const BatchLogCSV& log,
                       const ChargeOnce& row, std::int64_t id, const std::string& amount,
                       const GatewayReply& reply, BatchLogLine& line, ChargeOnceParts& parts) {
  RecordCharge(book, row.form, row.company, id, ledger::ChargeState::kApproved, reply.trans_id,
               "");
  if (!TakePosting(book, row.form, row.company, id)) {
    // A reconciliation took this charge's posting: it writes the entry.
    line.status_msg += " - recorded by a reconciliation";
    log.Append(line);
    parts.Audit(TransactionOutcome::kApproved, "Transaction ID=" + reply.trans_id, "");
    return RowResult::kPaid;
  }
  // Once the application fails to answer, the rest of this payer's postings are left.
  PostingsWatch watch;
  const std::optional<std::string> reference = parts.Post(reply, line);
  RowResult result = RowResult::kPaid;
  if (reference) {
    RecordPosted(book, row.form, row.company, id, *reference);
    parts.AfterPosted(*reference, reply);
  } else {
    result = RowResult::kNotRecorded;
    line.status_msg += row.not_recorded_suffix;
    RecordCharge(book, row.form, row.company, id, ledger::ChargeState::kNotPosted, "",
                 row.not_recorded_reason);
    side.WriteTransactionToSQLite("0", std::string(row.not_recorded_ref_type), reply.trans_id,
                                  row.company, "0", amount);
    if (watch.stalled()) {
      ReportStalledPosting(env, row.form, row.company, reply.trans_id, row.payer_noun);
    }
  }
  log.Append(line);
  parts.Audit(TransactionOutcome::kApproved, "Transaction ID=" + reply.trans_id, "");
  return result;
}

}  // namespace

RowResult RunChargeOnce(ledger::ChargeLedger& book, a_PaymentFunctions::GatewayEnvironment& env,
                        const sidedb::SideDatabase& side, RunProgress& progress,
                        const BatchLogCSV& log, const ChargeOnce& row, ChargeOnceParts& parts) {
  const std::string fragment = Fragment(env, row);
  const std::string amount = TwoDecimalAmount(row.charge.cents);

  {
    // What of the payer's money is in doubt, asked before anything is on record. A question
    // that cannot be answered leaves the row out and stops the run: nothing is sent on a guess.
    const BatchLogLine not_sent{row.payer, row.method, amount, row.charge.record_id, "", "",
                                "",        "",         "",     "",                   "", ""};
    std::optional<ChargeOnceParts::Held> held;
    try {
      held = parts.HeldFirst();
    } catch (...) {
      LogLeftOut(log, progress, not_sent, row.left_out_log, row.left_out_line, row.tail,
                 "what of its money is in doubt could not be read (" +
                     AppErrorFrom(std::current_exception()).description() + ")");
      throw;
    }
    if (held) {
      LogLeftOut(log, progress, not_sent, row.left_out_log, row.left_out_line, row.tail,
                 held->why);
      return held->open_charge ? RowResult::kHeld : RowResult::kLeftOut;
    }
  }
  // On record before it is sent; a ledger that cannot be written stops the run (nothing sent).
  const std::optional<std::int64_t> id = BeginCharge(book, row.intent, log, row.method, amount,
                                                     row.charge.record_id, progress);
  if (!id) return RowResult::kHeld;
  // What is owed, read again now that the charge is on record (a program that charged this
  // payer meanwhile has either recorded its entry or still holds the payer). A company file that
  // cannot be read stops the run: nothing is sent on a guess.
  if (!StillOwed(book, progress, log, row, *id, amount, parts)) return RowResult::kLeftOut;

  const ChargeAnswer answer = SendRecordedCharge(book, *id, row.form, env, fragment, row.company,
                                                 row.form_post, progress);
  const GatewayReply& reply = answer.reply;
  BatchLogLine line{row.payer,         row.method,       amount,          row.charge.record_id,
                    reply.status_code, reply.status_msg, reply.trans_id,  reply.auth_code,
                    reply.avs_code,    reply.avs_msg,    reply.cvv2_code, reply.cvv2_msg};

  if (answer.outcome == TransactionOutcome::kUnknown) {
    // The ledger's line holds the payer until the gateway's list or a person resolves it.
    RecordCharge(book, row.form, row.company, *id, ledger::ChargeState::kUnknown, reply.trans_id,
                 answer.unknown_reason);
    parts.Audit(answer.outcome, "", answer.unknown_reason);
    StopOnUnknownOutcome(side, log, line, row.company, amount, answer, progress, row.tail,
                         row.form, row.unknown_lead + " (" + answer.unknown_reason + ").  " +
                                       row.unknown_advice);
  }

  // The charge's row and, when approved, its hold: one commit, made before the posting.
  sidedb::SideDatabase::WriteTogether charge_rows(side, row.company);
  side.WriteTransactionToSQLite("0", std::string(row.sent_ref_type), reply.trans_id, row.company,
                                "0", amount);
  if (answer.outcome == TransactionOutcome::kDeclined) {
    RecordCharge(book, row.form, row.company, *id, ledger::ChargeState::kDeclined,
                 reply.trans_id, reply.status_msg);
    charge_rows.Commit();
    log.Append(line);
    parts.Audit(answer.outcome, "", "");
    return RowResult::kDeclined;
  }
  // Approved: the ledger holds the payer until the company-file entry exists.
  charge_rows.Commit();
  return PostApproved(book, env, side, log, row, *id, amount, reply, line, parts);
}

}  // namespace kj::batch
