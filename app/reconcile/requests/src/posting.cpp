// The posting steps' common parts: what a posting records, the look-up of a gateway
// transaction's record in the company file, and the gateway's dates and amounts.
#include "app/reconcile/posting.h"

#include "posting_internal.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "app/accounting/credits.h"
#include "app/accounting/customer_lookups.h"
#include "app/accounting/customer_writes.h"
#include "app/accounting/invoice_ranges.h"
#include "app/accounting/payment_postings.h"
#include "app/accounting/round_trip.h"
#include "app/accounting/txn_lookups.h"
#include "app/accounting/voids.h"
#include "app/ledger/charge_guard.h"
#include "app/ledger/charge_ledger.h"
#include "app/payments/regional.h"
#include "app/reconcile/customer_directory.h"
#include "app/reconcile/held_records.h"
#include "app/reconcile/reviewed_posting.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/gateway_profile.h"
#include "app/shell/log_format.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/shell/text_helpers.h"
#include "platform/db/database.h"
#include "platform/db/transaction.h"
#include "platform/sdk/error.h"
#include "platform/sdk/schema.h"
#include "platform/win/known_folders.h"

namespace kj::reconcile {

namespace sdk = platform::sdk;
namespace db = platform::db;
using namespace internal;

namespace internal {

// Keeps the rows that `condition` selects (with `params`) for the next run, when a failure stops
// a step before they were posted. A failure of the keeping itself leaves the step's own failure
// to be reported.
void KeepUnresolved(HeldRecords& held, const std::string& condition,
                    std::initializer_list<db::Value> params) {
  try {
    held.HoldWhere(condition, params);
  } catch (...) {
  }
}
// The list type is spelled out so that the call picks the overload above. A bare `{from_id}` would
// convert straight to the std::int64_t parameter and this function would call itself without end.
// The condition therefore needs exactly one placeholder, which takes `from_id`.
void KeepUnresolved(HeldRecords& held, const std::string& condition, std::int64_t from_id) {
  KeepUnresolved(held, condition, std::initializer_list<db::Value>{from_id});
}

}  // namespace internal

// Notes one gateway transaction as posted: one postedactions row for the action, one transactions
// row for each entry made in the company file, and the release of its held row. Call it once the
// company file has taken the posting, since from then on the row is no longer held for another
// run.
void RecordPosted(db::Database& side, HeldRecords& held, std::int64_t row_id,
                  const std::string& transid, const std::string& action, const std::string& amount,
                  const std::string& date, const std::vector<PostedEntry>& entries,
                  std::int64_t batch_id, bool detail) {
  side.Execute(kCreatePosted);
  // The records and the release belong to one transaction. Split apart, a stop in between could
  // release a row that has no record of its posting, or keep a row held that is already recorded
  // as posted.
  db::InImmediateTransaction(side, [&] {
    // `refnum` takes the first entry's TxnID only. With no entries it is stored empty, and the
    // loop below then adds no transactions rows, but the action is still recorded and the row
    // still released.
    side.Execute(
        "insert into postedactions(transid,action,amount,date,refnum) values(?,?,?,?,?)",
        {transid, action, amount, date, entries.empty() ? std::string() : entries.front().txn_id});
    for (const PostedEntry& e : entries) {
      // Each entry carries the whole amount of the gateway transaction, not a share of it: two
      // entries for a 50.00 sale are both written with 50.00, so summing these rows by `transid`
      // would count the money twice.
      sidedb::InsertTransactionRow(side, e.txn_id, e.reftype, transid, std::to_string(batch_id), amount);
      if (detail) {
        side.Execute("insert into syncdetaillog(batchid,action,record,identifier) values(?,?,?,?)",
                     {batch_id, "Add", e.reftype, e.txn_id});
      }
    }
    held.Release(row_id);
  });
}

namespace internal {

// Walks from one separator to the next. For ";a;;b" the first part is empty and skipped, "a" is
// kept, the gap between the double separators is skipped, and "b" runs to the end of the text,
// giving {"a", "b"}.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    // When no separator was left, `end` is the text's size, so `start` passes it and the loop
    // ends.
    start = end + 1;
  }
  return out;
}

// Each comparison yields 1 or 0, so the sums count the rows of either sort. A sum without grouping
// returns one row even when nothing matches, with nulls in it, so an unknown id is caught by the
// null test rather than by Eof.
bool BookedAsJournalOnly(db::Database& side, const std::string& id) {
  db::RecordSet kinds = side.OpenRecordset(
      "select sum(reftype='Journal') as journal, sum(reftype<>'Journal') as other "
      "from transactions where transid=?",
      {id});
  if (kinds.Eof()) return false;
  const db::Value& journal = kinds.Field("journal");
  const db::Value& other = kinds.Field("other");
  // Two Journal rows give 2 and 0, which is true; one Journal and one ReceivePayment give 1 and 1,
  // which is false, because a payment exists as well.
  return !journal.IsNull() && journal.Integer() > 0 && (other.IsNull() || other.Integer() == 0);
}

}  // namespace internal

// Works in a session the caller has already opened. The key is "G" plus the gateway id, the same
// reference number the posting steps write, which is how a posting made by an earlier run or by
// hand is recognised.
std::optional<GatewayRecord> FindGatewayRecord(a_KJFunctions::Session& s, const std::string& id) {
  const auto found = a_KJFunctions::FindTxnByRefNumber(
      s, "G" + id,
      {sdk::RequestKind::kJournalEntryQuery, sdk::RequestKind::kReceivePaymentQuery,
       sdk::RequestKind::kSalesReceiptQuery, sdk::RequestKind::kBillPaymentQuery},
      "FindGatewayRecord");
  if (!found) return std::nullopt;
  // The first text is wording for people, as in AlreadyPostedLine; the second is a reference type
  // as the transactions rows spell it, so "Journal" must stay equal to what BookedAsJournalOnly
  // compares with.
  switch (found->kind) {
    case sdk::RequestKind::kJournalEntryQuery:
      return GatewayRecord{"journal entry", "Journal", found->txn_id};
    case sdk::RequestKind::kReceivePaymentQuery:
      return GatewayRecord{"received payment", "ReceivePayment", found->txn_id};
    case sdk::RequestKind::kSalesReceiptQuery:
      return GatewayRecord{"sales receipt", "SalesReceipt", found->txn_id};
    // Of the four kinds asked for above, only the bill payment is left here. A kind added to that
    // list needs its own case, or it would be named a bill payment.
    default:
      return GatewayRecord{"bill payment", "BillPayment", found->txn_id};
  }
}

namespace internal {

// A const at namespace scope is private to its source unless declared extern; the other posting
// sources link to this one.
extern const std::set<std::string, std::less<>> kPaymentRefTypes;
const std::set<std::string, std::less<>> kPaymentRefTypes = {
    "ReceivePayment", "SalesReceipt", "Manual-RP", "Manual-SR", "Batch"};

// Compares characters directly, so the result depends on no locale and a negative char is
// harmless, which std::isdigit does not promise.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to `max` digits at `pos` (at least one); advances `pos`.
std::optional<int> Digits(std::string_view text, std::size_t& pos, std::size_t min,
                          std::size_t max) {
  int value = 0;
  std::size_t n = 0;
  while (pos < text.size() && n < max && IsDigit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++n;
  }
  // `min` sets how many digits are required. On failure `pos` has still moved past the digits
  // read, so a caller has to give up on the text rather than try another form from there.
  if (n < min) return std::nullopt;
  return value;
}

// Reports a refusal of the application under `procedure`, with its status and message.
void ReportRefusal(std::string_view procedure, const std::string& company,
                   const std::string& what, const sdk::Response& response) {
  kj::ReportHandledError(
      kObject, procedure, company,
      std::make_exception_ptr(kj::AppError(
          response.status_code(), "Tessaro",
          "Tessaro did not " + what + ": " + response.status_message() +
              " The gateway transaction is left to be posted by the next run.")));
}

void ReportProblem(std::string_view procedure, const std::string& company,
                   const std::string& description) {
  kj::ReportHandledError(kObject, procedure, company,
                         std::make_exception_ptr(kj::AppError(0, kObject, description)));
}

db::Database OpenSide(const std::string& path) {
  // An empty path counts as a failed set-up of the side database and is raised here, before
  // anything tries to open it.
  if (path.empty()) throw kj::AppError(0, kObject, "the side database could not be opened");
  return db::Database::Open(platform::win::ToNativePath(path));
}

}  // namespace internal

// For callers without a session: opens one for this single look-up, ends it on success, and has it
// closed if the look-up throws.
std::optional<GatewayRecord> FindGatewayRecord(const std::string& company,
                                               const std::string& id) {
  a_KJFunctions::Session s(company);
  return a_KJFunctions::ClosingOnFailure(s, [&] {
    s.Open();
    std::optional<GatewayRecord> found = FindGatewayRecord(s, id);
    s.End();
    return found;
  });
}

std::string AlreadyPostedLine(const GatewayRecord& found, const std::string& id) {
  return "Already in the company file as " + found.kind + " G" + id +
         ", not posted again.  Transaction ID:" + id;
}

// Both tests must hold: the failure's kind is unavailable and its number is one of the three
// connection errors. Any other failure belongs to its step, and WithSessionHandler reports it
// there instead of leaving it to the run.
bool IsApplicationGone(const std::exception_ptr& failure) {
  const kj::AppError e = kj::AppErrorFrom(failure);
  if (e.kind() != kj::base::StatusKind::kUnavailable) return false;
  for (const sdk::SdkErrc gone :
       {sdk::SdkErrc::kNotConnected, sdk::SdkErrc::kTransport, sdk::SdkErrc::kNoProcessor}) {
    if (e.number32() == static_cast<std::int32_t>(gone)) return true;
  }
  return false;
}

std::string NothingToPostLine(const std::string& id) {
  return "Amount is 0.00, nothing to post.  Transaction ID:" + id;
}

// Only reports. `held` is a count for the text, so the rows must have been kept for the next run
// before this is called.
void ReportApplicationLost(std::string_view object, std::string_view procedure,
                           const std::string& company, const std::string& description,
                           std::int64_t held, SyncMessages& messages) {
  const std::string text = "the accounting application cannot be reached (" + description +
                           "); the run is stopped, and " + std::to_string(held) +
                           " gateway transactions are held for the next run, which posts them "
                           "first.  Open the company file in Tessaro and start a run again.";
  messages.Show("SYNC:  Stopped: " + text);
  kj::ReportHandledError(object, procedure, company,
                         std::make_exception_ptr(kj::AppError(
                             kj::base::StatusKind::kUnavailable, 0, std::string(object), text)));
}

namespace internal {

std::optional<std::chrono::year_month_day> DateOfDigits(kj::HistoryDates form,
                                                        std::string_view text) {
  std::size_t pos = 0;
  std::optional<int> y, m, d;
  if (form == kj::HistoryDates::kMonthDayYear) {
    m = Digits(text, pos, 1, 2);
    // The size test has to come before `text[pos++]`, which reads the separator and steps over it
    // in one go.
    if (!m || pos >= text.size() || text[pos++] != '/') return std::nullopt;
    d = Digits(text, pos, 1, 2);
    if (!d || pos >= text.size() || text[pos++] != '/') return std::nullopt;
    y = Digits(text, pos, 4, 4);
    // Text after the year, such as a time, is ignored, but a fifth digit is refused: "3/7/2024
    // 10:15" is March 7, 2024, while "3/7/20245" is no date.
    if (!y || (pos < text.size() && IsDigit(text[pos]))) return std::nullopt;
  } else {
    // Fixed widths with no separators: "20240315101500" reads as 2024, 03 and 15, and the time
    // after them is left unread. DayBefore relies on this for the ledger's time stamps.
    y = Digits(text, pos, 4, 4);
    m = y ? Digits(text, pos, 2, 2) : std::nullopt;
    d = m ? Digits(text, pos, 2, 2) : std::nullopt;
    if (!d) return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*y),
                                         std::chrono::month(static_cast<unsigned>(*m)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  // The digits may still name no real day: 20230229 is refused here, 20240229 passes.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace internal

std::optional<std::chrono::year_month_day> PostingDate(kj::GatewayKind kind,
                                                       std::string_view text) {
  return DateOfDigits(kj::GatewayProfileOf(kind).history_dates, text);
}

// The earliest date among the list's sales, written as MM/DD/YYYY whatever form the gateway uses;
// empty when no sale has a readable date. Unreadable dates are passed over and do not stop the
// search.
std::string GoBackDate(HeldRecords& list, kj::GatewayKind kind) {
  std::optional<std::chrono::sys_days> earliest;
  for (const std::string& text : list.SaleDates()) {
    if (const auto d = PostingDate(kind, text)) {
      if (!earliest || std::chrono::sys_days{*d} < *earliest) earliest = std::chrono::sys_days{*d};
    }
  }
  if (!earliest) return {};
  const std::chrono::year_month_day d{*earliest};
  char out[16];
  std::snprintf(out, sizeof out, "%02u/%02u/%04d", static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()), static_cast<int>(d.year()));
  return out;
}

std::optional<std::int64_t> PostingAmountCents(std::string_view amount, bool* inexact) {
  // The direction comes from the action type, not the sign.
  return kj::regional::GatewayCentsUnsigned(amount, inexact);
}

Posting::Posting(const sidedb::SideDatabase& side, SyncMessages& messages, std::string company,
                 kj::GatewayKind kind, kj::ledger::ChargeLedger& ledger)
    : side_(side),
      messages_(messages),
      company_(std::move(company)),
      kind_(kind),
      ledger_(ledger) {
  brand_ = a_GlobalFunctions::BrandName();
}

std::string Posting::Database() const { return side_.CreateSQLiteDB(company_); }

// Returns true each time the application is gone, telling the caller not to report the failure
// itself. Only the first description is kept, so later failures do not replace the one that came
// first.
bool Posting::NoteApplicationLost(const std::exception_ptr& failure) {
  if (!IsApplicationGone(failure)) return false;
  if (application_lost_.empty()) application_lost_ = kj::AppErrorFrom(failure).description();
  return true;
}

// Holds rows from the whole gatewaydata table: voids, returned checks, settles above zero and, if
// asked, sales-type rows with an amount. A settle of "0.00" is not held. Unlike in KeepUnresolved,
// a failure here reaches the caller.
void Posting::HoldWhatIsToPost(bool with_sales) {
  db::Database side = OpenSide(Database());
  HeldRecords(side).HoldWhere((with_sales ? std::string("(") + kSalesRows + ") or " : "") +
                                  kVoidRows + " or (" + kSettleRows + ")",
                              {});
}


}  // namespace kj::reconcile
