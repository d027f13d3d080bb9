// Posting one record as a person's review says (manual linking): a received payment applied to
// the customer's open invoices, a sales receipt of an item, or a credit memo with its refund.
// Continue Sync posts its reviewed records with it, and so does an automatic run that finds a
// reviewed record held by a manual run that stopped before posting it: the record is posted as
// the person chose, never as a journal entry.
//
// What was posted is recorded with RecordPosted (posting.h): the transactions and sync-detail
// rows, the posted action and the release of the held record, in one database transaction.
// User-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/reconcile/posting.h"
#include "app/reconcile/sync_messages.h"
#include "app/shell/gateway_profile.h"

namespace platform::db {
class Database;
class RecordSet;
}  // namespace platform::db

namespace kj::reconcile {

// A gatewaydata row a person reviewed for posting: a posting kind and a customer (named, or one
// to create), not skipped.
inline constexpr char kReviewedRows[] =
    "(newcustomer='X' OR customername<>'') AND actiontype<>'' AND skip=''";

struct ReviewedOutcome {
  std::vector<PostedEntry> posted;  // in the order made
  // What the application refused ("payment", "sales receipt", "credit memo"); nothing was
  // posted then.
  std::string refused;
};

// The entries a reviewed record's posting makes that the company file already holds, by TxnID
// (empty: none): found by the memo "TransID: <id>" that the entry functions write, among the
// sales receipts (`receipt`), or the credit memos and refunds, dated `date`, whose total is
// `cents` and whose TxnID the side database's transactions table does not hold yet. A look-up
// the application refuses raises an AppError with its status.
struct MadeBefore {
  std::string receipt;
  std::string memo;
  std::string refund;
};
MadeBefore FindMadeBefore(platform::db::Database& side, const std::string& company,
                          const std::string& transaction_id, std::chrono::year_month_day date,
                          std::int64_t cents, bool receipt);

// "Already in the company file as the <kind> of Transaction ID:<id>, not made again."
std::string MadeBeforeLine(const std::string& kind, const std::string& id);

// Posts the reviewed gatewaydata row at `r` (`cents` its amount, read and checked by the caller;
// not zero) to `ar_account` and `asset_account`; a sales receipt as `brand` makes them (with or
// without a "G<id>" reference). A new customer is created first when the review asks for one
// that the customer copy does not hold. A sales receipt, credit memo or refund an earlier run
// made for the record (FindMadeBefore) is taken as made; a credit memo found without its refund
// gets its refund. Failures of the request layer (the application gone) reach the caller.
ReviewedOutcome PostReviewedRecord(const platform::db::RecordSet& r, platform::db::Database& side,
                                   const std::string& company, kj::GatewayKind kind,
                                   std::int64_t cents, const std::string& ar_account,
                                   const std::string& asset_account, const std::string& brand,
                                   SyncMessages& messages);

}  // namespace kj::reconcile
