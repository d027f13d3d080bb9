// The gateway records a run could not post, kept in the side database for the next run.
//
// gatewaydata is emptied at the start of every run and the next run reads the gateway only from
// its own start date, so a sale, void or settlement that the company file refused (or that a
// failing step never reached) would be gone for good. The posting steps therefore keep such a
// record in a table of our own, heldrecords (the imported columns of gatewaydata; made when
// first needed, so the six tables keep their shape), and take it out once it is posted or has
// nothing left to post. An automatic run puts the held records back into gatewaydata before it
// imports, so they are retried first, and the import skips the same records when the gateway
// lists them again.
//
// A record is the import's: its transaction id and its ten action columns. Holding a record that
// is held already adds nothing. A record also keeps a person's review of it (the review columns
// of gatewaydata: customer, posting kind, payment method, new customer, item, skip) and the
// accounts the manual run posts it to, so a run that stops before posting it leaves everything
// needed to post it as the person chose; Restore gives the review back with the record.
//
//   HeldRecords held(db);                       // db: an open side database
//   held.HoldWhere("action_type='void'", {});   // every void row of gatewaydata
//   held.Release(row_id);                       // the record of gatewaydata row `row_id`
//
// Every statement throws the database component's failures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/database.h"

namespace kj::reconcile {

// The records a person skipped in a manual review are kept the same way, in a list of their own
// (kSkippedRecords): an automatic run leaves them out, a manual one shows them marked.
inline constexpr char kHeldRecords[] = "heldrecords";
inline constexpr char kSkippedRecords[] = "skippedrecords";
// The records a manual run listed for review that the person had not reviewed when Continue
// Sync began (kUnreviewedRecords). Continue Sync posts none of them, and a run that finishes
// leaves no trace of them; a Continue Sync that stops midway keeps the list, and the automatic
// run that follows leaves them out (its period reaches back over them, as the stopped run did
// not count) and empties the list when it finishes. A manual run lists them again.
inline constexpr char kUnreviewedRecords[] = "unreviewedrecords";

class HeldRecords {
 public:
  // Makes the table (kHeldRecords, kSkippedRecords or kUnreviewedRecords) when it is missing.
  explicit HeldRecords(platform::db::Database& db, std::string_view table = kHeldRecords);

  // Holds the gatewaydata rows that `condition` (a fixed text over gatewaydata's columns, with
  // "?" for `params`) selects.
  void HoldWhere(std::string_view condition, std::initializer_list<platform::db::Value> params);
  // Holds the reviewed gatewaydata rows that `condition` selects with their review and the
  // accounts the person's run posts them to (a record held already takes the review).
  void HoldReviewed(std::string_view condition, const std::string& ar_account,
                    const std::string& asset_account);
  // The accounts a held reviewed record of gatewaydata row `row_id` is posted to; empty when
  // none are kept.
  struct ReviewAccounts {
    std::string ar;
    std::string asset;
  };
  ReviewAccounts AccountsOf(std::int64_t row_id);
  // Holds the record of gatewaydata row `row_id`.
  void Hold(std::int64_t row_id);
  // The listed copy of the record of gatewaydata row `row_id` takes that row's columns as they
  // are now (its review, and the names and addresses the review window writes); nothing when
  // the list does not hold the record.
  void TakeRowOf(std::int64_t row_id);
  // Takes the record of gatewaydata row `row_id` out of the held ones.
  void Release(std::int64_t row_id);
  // Releases the gatewaydata rows that `condition` selects.
  void ReleaseWhere(std::string_view condition, std::initializer_list<platform::db::Value> params);
  // Whether a record of gateway transaction `transaction_id` whose action is one of the sales
  // step's (sale, offline, capture, refund, credit) is held.
  bool HoldsSaleOf(const platform::db::Value& transaction_id);

  // Copies every held record that gatewaydata does not hold into it, oldest first; the number
  // copied.
  std::int64_t Restore();

  // How many records (gateway actions) the list holds.
  std::int64_t Count();
  // How many gateway transactions they belong to: what a person counts as records.
  std::int64_t Transactions();
  // How many of them the list holds a sale, offline sale, capture, refund or credit of: the
  // transactions a manual review lists (its list shows those records only; the settlements
  // that join a kept review later are not among them).
  std::int64_t SaleTransactions();
  // How many of those transactions still have an entry to make: a listed sale, offline sale,
  // capture, refund or credit, or a listed void, return or settlement of a transaction the
  // company file has an entry of (a void or settlement of a sale never posted makes nothing).
  std::int64_t TransactionsToPost();
  // The gateway date texts (as the gateway wrote them) of the listed records whose action is
  // one of the sales step's.
  std::vector<std::string> SaleDates();
  // Holds the gatewaydata rows that `condition` selects (as HoldWhere, without parameters) and
  // that `other` does not hold.
  void HoldWhereNotIn(std::string_view condition, const HeldRecords& other);
  // Empties the list.
  void Clear();
  // Takes the gatewaydata rows the list holds out of gatewaydata; the number taken.
  std::int64_t LeaveOut();
  // Marks the gatewaydata rows the list holds as skipped (skip "X"); the number marked.
  std::int64_t MarkSkipped();

 private:
  platform::db::Database& db_;
  std::string table_;
};

// Marks run `batch_id` finished and empties the list of records a stopped manual run left
// unreviewed, in one transaction of the open side database `side`, so no stop between the two
// leaves the records out of one more run or the run unfinished with its list gone. A failure is
// reported as "a_PaymentFunctions - Encountered error on MarkRunFinished" and the run stays
// unfinished.
void CloseRun(platform::db::Database& side, std::int64_t batch_id, const std::string& company);

}  // namespace kj::reconcile
