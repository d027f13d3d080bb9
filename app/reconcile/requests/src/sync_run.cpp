#include "app/reconcile/sync_run.h"

#include <string_view>

#include "app/engine/books_guard.h"
#include "app/ledger/charge_guard.h"
#include "app/ledger/past_list.h"
#include "app/reconcile/customer_query.h"
#include "app/reconcile/held_records.h"
#include "app/reconcile/history_writer.h"
#include "app/reconcile/posting.h"
#include "app/shell/app_error.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/sidedb/kept_review.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace kj::reconcile {
namespace {

// The settle records of gatewaydata that belong to a settlement of which the kept review holds a
// settle record: the same processor batch, or for a settlement without one, the same date.
constexpr char kSettlementOfTheReview[] =
    "g.action_type='settle' and ((ifnull(g.processor_batch_id,'')<>'' and g.processor_batch_id "
    "in (select processor_batch_id from reviewrecords where action_type='settle' and "
    "ifnull(processor_batch_id,'')<>'')) or (ifnull(g.processor_batch_id,'')='' and g.date in "
    "(select date from reviewrecords where action_type='settle' and "
    "ifnull(processor_batch_id,'')='')))";

// The fetch's own line ("SYNC:  Reading data from Gateway.") goes where the run's lines go, so
// the window shows one sequence.
class RunHistoryServices final : public a_PaymentFunctions::HistoryServices {
 public:
  RunHistoryServices(a_PaymentFunctions::HistoryServices& target, SyncMessages& messages)
      : target_(target), messages_(messages) {}
  std::string LookupQVZAcctNum(const std::string& company) override {
    return target_.LookupQVZAcctNum(company);
  }
  std::string LookupQVZSecretKey(const std::string& company) override {
    return target_.LookupQVZSecretKey(company);
  }
  std::string CustomerBuildCode() override { return target_.CustomerBuildCode(); }
  std::string HarnowAccessKey() override { return target_.HarnowAccessKey(); }
  void ShowSyncMessage(const std::string& line) override { messages_.Show(line); }

 private:
  a_PaymentFunctions::HistoryServices& target_;
  SyncMessages& messages_;
};

// The gateway as the run reads it: a list that broke off, or a gateway that stopped answering,
// is reported with what it means for the run and what to do, not with the transport's words
// alone.
class RunGatewayEnvironment final : public a_PaymentFunctions::GatewayEnvironmentWrapper {
 public:
  explicit RunGatewayEnvironment(a_PaymentFunctions::GatewayEnvironment& target)
      : GatewayEnvironmentWrapper(target), target_(target) {}
  a_PaymentFunctions::HttpPostReply HttpPostStream(
      const a_PaymentFunctions::HttpPostRequest& request,
      a_PaymentFunctions::HttpPostStreamConsumer& consumer) override {
    return target_.HttpPostStream(request, consumer);
  }
  void ReportError(const std::string& message, const std::string& company, std::int32_t number,
                   const std::string& source) override {
    GatewayEnvironmentWrapper::ReportError(ReadFailureText(message, number), company, number,
                                           source);
  }

 private:
  a_PaymentFunctions::GatewayEnvironment& target_;
};

}  // namespace

std::string ReadFailureText(const std::string& report, std::int32_t number) {
  // libcurl's numbers: the transfer cut (partial file, nothing received, receive failure) or
  // timed out.
  const bool cut = number == 18 || number == 52 || number == 56;
  const bool hung = number == 28;
  static constexpr std::string_view kHead =
      "a_PaymentFunctions - Encountered error on BuildSyncArray";
  const std::size_t colon = report.find(": ");
  if ((!cut && !hung) || report.rfind(kHead, 0) != 0 || colon == std::string::npos) return report;
  return report.substr(0, colon + 2) +
         (hung ? "the gateway stopped answering before its transaction list was complete ("
               : "the gateway's transaction list broke off before its end (") +
         report.substr(colon + 2) +
         ").  The records read before that are kept, but no settlement is deposited until a "
         "run reads the whole list, and this run does not count as a sync: the window keeps "
         "its start date.  Start Sync again with that date when the gateway answers; that run "
         "reads the list whole and deposits each settlement once.";
}

namespace {

void LogStep(const std::string& logged, const std::string& company, std::string_view what) {
  a_GlobalFunctions::WriteVerboseLog(logged, company, 0, "Sync Process:  " + std::string(what));
}

}  // namespace

namespace {

SyncRunOutcome ReadInto(const SyncRunChoices& c, const sidedb::SideDatabase& side,
                        SyncMessages& messages, a_PaymentFunctions::GatewayEnvironment& env,
                        a_PaymentFunctions::HistoryServices& services,
                        kj::ledger::ChargeLedger& ledger, bool manual) {
  // The first steps log without a message; from the sync-log step on the start date is logged.
  std::string logged;
  auto step = [&](std::string_view what) { LogStep(logged, c.company, what); };
  SyncRunOutcome outcome;

  step("Create / Open Database #1 PRIOR");
  const std::string side_path = side.CreateSQLiteDB(c.company);
  // A side database that cannot be used was reported when it was opened: nothing is read or
  // posted without one.
  if (side_path.empty()) {
    outcome.no_side_database = true;
    return outcome;
  }
  platform::db::Database db = platform::db::Database::Open(platform::win::ToNativePath(side_path));
  step("Create / Open Database #1 AFTER");
  messages.Show("Preparing database.   Batch ID: ");

  step("CLEAR DB");
  for (const char* sql :
       {"delete from workarea", "delete from gatewaydata", "delete from kjcustomers"}) {
    db.Execute(sql);
  }
  // What an earlier run could not post goes first; the import skips it when listed again.
  // Counted as the window counts it: gateway transactions, not their actions, those that still
  // have an entry to make.
  if (HeldRecords held(db); held.Restore() > 0) {
    if (const std::int64_t n = held.TransactionsToPost(); n > 0) {
      messages.Show("SYNC:  Retrying " + std::to_string(n) +
                    (n == 1 ? " gateway transaction" : " gateway transactions") +
                    " not posted by an earlier run.");
    }
  }

  logged = c.start_date;
  step("WRITE SYNC START DATE");
  // Counted as a sync only once it finishes (RunSync, or the manual list's Continue Sync): the
  // row and its unfinished note are one write.
  outcome.batch_id =
      side.BeginRun(c.start_date, kj::FormatGeneralDate(kj::LogNow()), "Automatic", c.company);
  messages.Show("Beginning Sync Process.  Batch ID: " + std::to_string(outcome.batch_id));

  step("WRITE CUSTOMERS");
  WriteKJCustomersToSQLite(c.company, side, messages);

  // Where the charge ledger cannot vouch for the recent past (made afresh, put back from an
  // older copy), the gateway's list of those days is read into it first: a sale the company file
  // does not hold becomes its payer's open line, which the sales step posts as the payment of
  // what it paid. A list that cannot be read leaves the ledger unvouched, and the sales step
  // holds the sales as it does for a ledger it cannot read. The list since the ledger's newest
  // line is read too, as at every program's start: a ledger put back together with its count
  // (or with the whole data root) agrees with the count, and only the list shows the program's
  // sales it lacks. Imported without their lines, those sales would be booked as sales of nobody
  // (a journal entry), and the payers they paid would be charged again.
  ReadTheLedgersPast(ledger, env, c.company, messages);

  step("BUILD ARRAY");
  RunHistoryServices run_services(services, messages);
  RunGatewayEnvironment run_env(env);
  ReconcileHistoryWriter writer(side, messages, ledger);
  const bool fetched = a_PaymentFunctions::ReadGatewayHistory(run_env, run_services, writer,
                                                              c.company, c.start_date);
  outcome.gateway_read = fetched && writer.last_import_complete();
  if (!outcome.gateway_read) side.MarkGatewayReadFailed(outcome.batch_id, c.company);

  // A record a person skipped in a manual review is posted only by a person: an automatic run
  // leaves it out, a manual one lists it marked.
  HeldRecords skipped(db, kSkippedRecords);
  if (manual) {
    skipped.MarkSkipped();
  } else if (const std::int64_t left_out = skipped.LeaveOut(); left_out > 0) {
    const std::string date = GoBackDate(skipped, env.GatewayKind());
    messages.Show("SYNC:  " + std::to_string(left_out) +
                  " records skipped in a manual review are left out; a manual run " +
                  (date.empty() ? std::string("lists them.")
                                : "with a start date of " + date + " or earlier lists them."));
  }
  // What a stopped manual run had listed for review and nobody reviewed is not posted behind
  // the person's back either: the finished manual run would not have posted it.
  if (!manual) {
    if (const std::int64_t left_out = HeldRecords(db, kUnreviewedRecords).LeaveOut();
        left_out > 0) {
      messages.Show("SYNC:  " + std::to_string(left_out) +
                    " records a stopped manual run listed for review are left out; a manual run "
                    "lists them.");
    }
    // A manual review not yet posted keeps its records: they are the person's to post. What
    // the gateway lists of its transactions after the listing (a void, a settlement) is the
    // review's too, and so is the rest of every settlement one of them is in: posted after the
    // review's sales, each deposit is made once with all its lines, as the run without a pause
    // makes it.
    HeldRecords review(db, sidedb::kReviewRecords);
    if (sidedb::ReadKeptReview(db)) {
      review.HoldWhere("g.transaction_id in (select transaction_id from " +
                           std::string(sidedb::kReviewRecords) + ")",
                       {});
      review.HoldWhere(kSettlementOfTheReview, {});
    }
    if (review.LeaveOut() > 0) {
      messages.Show("SYNC:  The records of " + std::to_string(review.SaleTransactions()) +
                    " gateway transactions listed in a manual review not yet posted are left "
                    "out; Manual Linking reopens the review.");
    }
  }
  return outcome;
}

}  // namespace

void ReadTheLedgersPast(kj::ledger::ChargeLedger& ledger,
                        a_PaymentFunctions::GatewayEnvironment& env, const std::string& company,
                        SyncMessages& messages) {
  try {
    const std::string found =
        kj::ledger::VouchForThePast(ledger, kj::engine::GuardWithBooks(env, nullptr), company);
    if (!found.empty()) messages.Show("SYNC:  " + found);
  } catch (...) {
    // Told once by the sales step, which holds what it cannot tell the payer of.
  }
}

SyncRunOutcome ReadIntoSideDatabase(const SyncRunChoices& c, const sidedb::SideDatabase& side,
                                    SyncMessages& messages,
                                    a_PaymentFunctions::GatewayEnvironment& env,
                                    a_PaymentFunctions::HistoryServices& services,
                                    kj::ledger::ChargeLedger& ledger) {
  return ReadInto(c, side, messages, env, services, ledger, true);
}

namespace {

// The records held for the next run, as a person counts them: gateway transactions, those the
// next run still has an entry to make for.
std::int64_t HeldTransactions(const sidedb::SideDatabase& side, const std::string& company) {
  platform::db::Database db =
      platform::db::Database::Open(platform::win::ToNativePath(side.CreateSQLiteDB(company)));
  return HeldRecords(db).TransactionsToPost();
}

}  // namespace

SyncRunOutcome RunSync(const SyncRunChoices& c, const sidedb::SideDatabase& side,
                       SyncMessages& messages, a_PaymentFunctions::GatewayEnvironment& env,
                       a_PaymentFunctions::HistoryServices& services,
                       kj::ledger::ChargeLedger& ledger) {
  SyncRunOutcome outcome;
  try {
    outcome = ReadInto(c, side, messages, env, services, ledger, false);
  } catch (...) {
    // The accounting application gone before the postings (the customer copy): the same one
    // report as at any later step.
    if (!IsApplicationGone(std::current_exception())) throw;
    ReportApplicationLost("GatewaySyncForm", "RunSync", c.company,
                          kj::AppErrorFrom(std::current_exception()).description(),
                          HeldTransactions(side, c.company), messages);
    return outcome;
  }
  if (outcome.no_side_database) return outcome;
  auto step = [&](std::string_view what) { LogStep(c.start_date, c.company, what); };
  const kj::GatewayKind kind = env.GatewayKind();
  step("START AUTOMATIC MODE");
  messages.Show("SYNC:  Automatic Mode Started.  Batch ID: " + std::to_string(outcome.batch_id));
  Posting posting(side, messages, c.company, kind, ledger);
  if (!c.brand.empty()) posting.UseBrand(c.brand);
  // Until each is posted: a run that dies midway leaves the rest held for the next.
  posting.HoldWhatIsToPost();
  // The accounting application gone: the run ends at once, with one report.
  auto stopped = [&] {
    if (posting.application_lost().empty()) return false;
    ReportApplicationLost("GatewaySyncForm", "RunSync", c.company, posting.application_lost(),
                          HeldTransactions(side, c.company), messages);
    return true;
  };
  step("START SALES");
  messages.Show("SYNC:  Processing Sales, Refunds and Credits.");
  posting.ProcessSales(outcome.batch_id,
                       {c.revenue_account, c.asset_account, c.link_to_customer == 1});
  if (stopped()) return outcome;
  step("START REFUNDS");
  messages.Show("SYNC:  Processing Voids, Returns and Late Returns.");
  posting.ProcessVoids(outcome.batch_id);
  if (stopped()) return outcome;
  step("START SETTLEMENTS");
  messages.Show("SYNC:  Processing Settlements.");
  posting.ProcessSettlesOuter(outcome.batch_id, c.bank_account);
  if (stopped()) return outcome;
  step("END");
  {
    // The records a stopped manual run left for review were left out of this finished run.
    platform::db::Database db =
        platform::db::Database::Open(platform::win::ToNativePath(side.CreateSQLiteDB(c.company)));
    CloseRun(db, outcome.batch_id, c.company);
  }
  outcome.finished = true;
  messages.Show("SYNC:  AUTOMATIC PROCESS COMPLETE.");
  return outcome;
}

}  // namespace kj::reconcile
