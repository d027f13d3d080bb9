#include "app/engine/payer_doubts.h"

#include <algorithm>
#include <optional>

#include "app/accounting/credits.h"
#include "app/payments/regional.h"
#include "app/shell/text_helpers.h"
#include "app/sidedb/kept_review.h"
#include "app/sidedb/side_database.h"
#include "platform/db/database.h"
#include "platform/win/known_folders.h"

namespace kj::engine {
namespace {

constexpr char kCrLf[] = "\r\n";

bool HasTable(platform::db::Database& db, const char* name) {
  return db.OpenRecordset("select count(*) as n from sqlite_master where type='table' and name=?",
                          {name})
             .Field("n")
             .Integer() > 0;
}

std::string KeptReviewText(const std::string& customer, const KeptReviewSales& kept) {
  return std::to_string(kept.count) + " gateway sale" + (kept.count == 1 ? "" : "s") + " of " +
         (kept.cents_whole ? ledger::AmountText(kept.cents) + " in all"
                           : "at least " + ledger::AmountText(kept.cents)) +
         " linked to '" + customer +
         "' " + (kept.count == 1 ? "waits" : "wait") +
         " in the manual review kept from the reconciliation" +
         (kept.listed.empty() ? std::string() : " listed " + kept.listed) +
         ": once posted (Continue Sync) " + std::string(kept.count == 1 ? "it pays" : "they pay") +
         " the customer's invoices; post or discard that review first";
}

}  // namespace

KeptReviewSales KeptReviewSalesOf(const std::string& company, const std::string& customer) {
  KeptReviewSales kept;
  if (customer.empty()) return kept;
  const std::string path = sidedb::SideDatabase::ReturnSQLiteDBPath(company);
  if (!a_GlobalFunctions::FileExists(path)) return kept;
  // Read only: a file of an earlier version without the review's tables keeps no review.
  auto db = platform::db::Database::Open(platform::win::ToNativePath(path));
  if (!HasTable(db, sidedb::kReviewRun) || !HasTable(db, sidedb::kReviewRecords)) return kept;
  // (With both tables there, the review's own reader makes nothing.)
  const std::optional<sidedb::KeptReviewRun> run = sidedb::ReadKeptReview(db);
  if (!run) return kept;
  kept.listed = run->listed;
  // The customer's money: sales (and captures, offline sales) linked to it, not set to skip.
  // The file is outside data: the rows are counted in the database, and at most kReadRows of
  // them are read for the sum (a review holds a run's records, far fewer).
  constexpr int kReadRows = 10000;
  constexpr char kOurs[] =
      "from reviewrecords where lower(ifnull(customername,''))=lower(?) and "
      "ifnull(skip,'')<>'X' and action_type in ('sale','capture','offline') and "
      "ifnull(success,'1')<>'0'";
  const std::int64_t count =
      db.OpenRecordset(std::string("select count(*) as n ") + kOurs, {customer})
          .Field("n")
          .Integer();
  if (count <= 0) return kept;
  kept.count = static_cast<int>(std::min<std::int64_t>(count, 1 << 30));
  for (platform::db::RecordSet r = db.OpenRecordset(
           std::string("select ifnull(amount,'') as amount ") + kOurs + " limit " +
               std::to_string(kReadRows),
           {customer});
       !r.Eof(); r.MoveNext()) {
    const std::optional<std::int64_t> cents = kj::regional::GatewayCentsUnsigned(r.Text("amount"));
    if (cents) {
      kept.cents += *cents;
    } else {
      kept.cents_whole = false;  // an amount the file does not give: the sum says "at least"
    }
  }
  if (count > kReadRows) kept.cents_whole = false;
  return kept;
}

std::vector<std::string> InvoiceMoneyInDoubt(const std::string& company,
                                             const std::string& customer) {
  std::vector<std::string> doubts;
  if (customer.empty()) return doubts;
  const std::vector<a_KJFunctions::UnappliedCredit> credits =
      a_KJFunctions::LookupUnappliedCredits(company, customer);
  if (!credits.empty()) doubts.push_back(a_KJFunctions::UnappliedCreditText(customer, credits));
  const KeptReviewSales kept = KeptReviewSalesOf(company, customer);
  if (kept.count > 0) doubts.push_back(KeptReviewText(customer, kept));
  return doubts;
}

bool AskMoneyInDoubt(ledger::ChargeLedger& book, const ledger::GuardServices& services,
                     const DoubtQuestion& q, std::string* why_held) {
  if (!ledger::ClearPayer(book, services, q.company, q.payer, why_held, q.instrument)) {
    return false;
  }
  if (q.invoices_of.empty()) return true;
  for (const std::string& doubt : InvoiceMoneyInDoubt(q.company, q.invoices_of)) {
    if (services.ask && services.ask(doubt + "." + kCrLf + kCrLf + "Charge " + q.invoices_of +
                                     (q.amount.empty() ? std::string() : " " + q.amount) +
                                     " anyway?")) {
      continue;
    }
    if (why_held != nullptr) *why_held = doubt;
    return false;
  }
  return true;
}

}  // namespace kj::engine
