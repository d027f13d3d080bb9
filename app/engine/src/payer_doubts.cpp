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
  const sidedb::SideDatabase side = sidedb::ProgramSideDatabase();
  // A company without a side database keeps no review (none is made for the question).
  if (!side.sync_available() ||
      !a_GlobalFunctions::FileExists(sidedb::SideDatabase::ReturnSQLiteDBPath(company))) {
    return kept;
  }
  // Opened as the reconciliation opens it: a file of another build is made whole first, and one
  // that cannot be used throws (its description names the file and what to do).
  const std::string path = side.OpenWhole(company);
  if (path.empty()) return kept;
  auto db = platform::db::Database::Open(platform::win::ToNativePath(path));
  const std::optional<sidedb::KeptReviewRun> run = sidedb::ReadKeptReview(db);
  if (!run) return kept;
  kept.listed = run->listed;
  // The customer's money: sales (and captures, offline sales) whose posting would pay it, not
  // set to skip. A row linked to a new customer pays the customer of the name the posting gives
  // it (the company, else first and last name, apostrophes taken out) when that name is held
  // already. The file is outside data: the rows are counted in the database, and at most
  // kReadRows of them are read for the sum (a review holds a run's records, far fewer).
  constexpr int kReadRows = 10000;
  const std::string ours =
      std::string("from reviewrecords where lower(") + sidedb::kReviewedPayeeSql +
      ")=lower(?) and ifnull(skip,'')<>'X' and action_type in ('sale','capture','offline') and "
      "ifnull(success,'1')<>'0'";
  const std::int64_t count =
      db.OpenRecordset("select count(*) as n " + ours, {customer}).Field("n").Integer();
  if (count <= 0) return kept;
  kept.count = static_cast<int>(std::min<std::int64_t>(count, 1 << 30));
  for (platform::db::RecordSet r = db.OpenRecordset(
           "select ifnull(amount,'') as amount " + ours + " limit " + std::to_string(kReadRows),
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

std::vector<MoneyInDoubt> InvoiceMoneyInDoubt(const std::string& company,
                                              const std::string& customer) {
  std::vector<MoneyInDoubt> doubts;
  if (customer.empty()) return doubts;
  const std::vector<a_KJFunctions::UnappliedCredit> credits =
      a_KJFunctions::LookupUnappliedCredits(company, customer);
  if (!credits.empty()) {
    doubts.push_back({a_KJFunctions::UnappliedCreditText(customer, credits),
                      std::string(credits.size() == 1 ? "Refund that credit or apply it"
                                                      : "Refund those credits or apply them") +
                          " (the company file shows it as the customer's) before charging '" +
                          customer + "'s invoices."});
  }
  const KeptReviewSales kept = KeptReviewSalesOf(company, customer);
  if (kept.count > 0) {
    doubts.push_back({KeptReviewText(customer, kept),
                      "Post that review (Manual Linking, Continue Sync) or discard it before "
                      "charging '" + customer + "'s invoices."});
  }
  return doubts;
}

bool AskMoneyInDoubt(ledger::ChargeLedger& book, const ledger::GuardServices& services,
                     const DoubtQuestion& q, HeldFor* held) {
  std::string why;
  if (!ledger::ClearPayer(book, services, q.company, q.payer, &why, q.instrument)) {
    if (held != nullptr) {
      *held = {why,
               std::string("Resolve that charge (check the gateway's transaction list and the "
                           "company file) before ") +
                   (q.credit ? "paying '" : "charging '") + q.payer + "' again.",
               true};
    }
    return false;
  }
  if (q.invoices_of.empty()) return true;
  std::vector<MoneyInDoubt> doubts;
  try {
    doubts = InvoiceMoneyInDoubt(q.company, q.invoices_of);
  } catch (const sidedb::UnusableSideFile& e) {
    // The kept review cannot be read: what it would pay is not known, so nothing is charged.
    if (held != nullptr) {
      std::string text = e.description();
      while (!text.empty() && text.back() == '.') text.pop_back();
      *held = {"a manual review kept from the reconciliation, which would pay '" + q.invoices_of +
                   "'s invoices once posted, cannot be looked for. " + text,
               "Nothing of '" + q.invoices_of + "' is charged until the side database can be "
               "read.",
               false};
    }
    return false;
  }
  for (const MoneyInDoubt& doubt : doubts) {
    if (services.ask && services.ask(doubt.text + "." + kCrLf + kCrLf + "Charge " +
                                     q.invoices_of +
                                     (q.amount.empty() ? std::string() : " " + q.amount) +
                                     " anyway?")) {
      continue;
    }
    if (held != nullptr) *held = {doubt.text, doubt.what_to_do, false};
    return false;
  }
  return true;
}

}  // namespace kj::engine
