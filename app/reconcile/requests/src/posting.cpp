#include "app/reconcile/posting.h"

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

namespace {

constexpr char kObject[] = "a_PaymentFunctions";

constexpr const char* kCreatePosted = kCreatePostedActions;

// The gatewaydata rows the sales step posts.
constexpr char kSalesRows[] =
    "(action_type='sale' or action_type='offline' or action_type='capture' or "
    "action_type='refund' or action_type='credit') and amount<>''";
constexpr char kVoidRows[] =
    "(action_type='void' OR action_type='check_return' OR  action_type='check_late_return')";
constexpr char kSettleRows[] = "action_type='settle' and CAST(amount AS REAL)>0";
// A deposit the settlement step is about to ask for: the group, the payments' lines
// ("TxnID/TxnLineID" joined by ";") and the gateway ids it flags settled (joined by ";"). Noted
// before the request and taken out with the deposit's record, so a run that stops in between
// leaves what the next run needs to recognise the deposit in the company file.
constexpr char kCreateDepositIntents[] =
    "create table if not exists depositintents(id INTEGER PRIMARY KEY AUTOINCREMENT, groupkey, "
    "lines, settled, noted)";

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
void KeepUnresolved(HeldRecords& held, const std::string& condition, std::int64_t from_id) {
  KeepUnresolved(held, condition, std::initializer_list<db::Value>{from_id});
}

}  // namespace

void RecordPosted(db::Database& side, HeldRecords& held, std::int64_t row_id,
                  const std::string& transid, const std::string& action, const std::string& amount,
                  const std::string& date, const std::vector<PostedEntry>& entries,
                  std::int64_t batch_id, bool detail) {
  side.Execute(kCreatePosted);
  db::InImmediateTransaction(side, [&] {
    side.Execute(
        "insert into postedactions(transid,action,amount,date,refnum) values(?,?,?,?,?)",
        {transid, action, amount, date, entries.empty() ? std::string() : entries.front().txn_id});
    for (const PostedEntry& e : entries) {
      sidedb::InsertTransactionRow(side, e.txn_id, e.reftype, transid, std::to_string(batch_id), amount);
      if (detail) {
        side.Execute("insert into syncdetaillog(batchid,action,record,identifier) values(?,?,?,?)",
                     {batch_id, "Add", e.reftype, e.txn_id});
      }
    }
    held.Release(row_id);
  });
}

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<GatewayRecord> FindGatewayRecord(a_KJFunctions::Session& s, const std::string& id) {
  const auto found = a_KJFunctions::FindTxnByRefNumber(
      s, "G" + id,
      {sdk::RequestKind::kJournalEntryQuery, sdk::RequestKind::kReceivePaymentQuery,
       sdk::RequestKind::kSalesReceiptQuery, sdk::RequestKind::kBillPaymentQuery},
      "FindGatewayRecord");
  if (!found) return std::nullopt;
  switch (found->kind) {
    case sdk::RequestKind::kJournalEntryQuery:
      return GatewayRecord{"journal entry", "Journal", found->txn_id};
    case sdk::RequestKind::kReceivePaymentQuery:
      return GatewayRecord{"received payment", "ReceivePayment", found->txn_id};
    case sdk::RequestKind::kSalesReceiptQuery:
      return GatewayRecord{"sales receipt", "SalesReceipt", found->txn_id};
    default:
      return GatewayRecord{"bill payment", "BillPayment", found->txn_id};
  }
}

namespace {

const std::set<std::string, std::less<>> kPaymentRefTypes = {
    "ReceivePayment", "SalesReceipt", "Manual-RP", "Manual-SR", "Batch"};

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
  if (path.empty()) throw kj::AppError(0, kObject, "the side database could not be opened");
  return db::Database::Open(platform::win::ToNativePath(path));
}

// Runs `body`; a run-time failure closes the session (not ended first) and is reported under
// `procedure`, but for the application gone, which `posting` notes for its run to report once.
template <typename Body>
void WithSessionHandler(std::string_view procedure, const std::string& company, Body&& body,
                        Posting& posting) {
  a_KJFunctions::Session session(company);
  try {
    body(session);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      if (session.manager()) session.CloseForHandler();
    } catch (...) {
    }
    if (!posting.NoteApplicationLost(failure)) {
      kj::ReportHandledError(kObject, procedure, company, failure);
    }
  }
}

}  // namespace

std::optional<GatewayRecord> FindGatewayRecord(const std::string& company,
                                               const std::string& id) {
  a_KJFunctions::Session s(company);
  try {
    s.Open();
    std::optional<GatewayRecord> found = FindGatewayRecord(s, id);
    s.End();
    return found;
  } catch (...) {
    try {
      if (s.manager()) s.CloseForHandler();
    } catch (...) {
    }
    throw;
  }
}

std::string AlreadyPostedLine(const GatewayRecord& found, const std::string& id) {
  return "Already in the company file as " + found.kind + " G" + id +
         ", not posted again.  Transaction ID:" + id;
}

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

namespace {

std::optional<std::chrono::year_month_day> DateOfDigits(kj::HistoryDates form,
                                                        std::string_view text) {
  std::size_t pos = 0;
  std::optional<int> y, m, d;
  if (form == kj::HistoryDates::kMonthDayYear) {
    m = Digits(text, pos, 1, 2);
    if (!m || pos >= text.size() || text[pos++] != '/') return std::nullopt;
    d = Digits(text, pos, 1, 2);
    if (!d || pos >= text.size() || text[pos++] != '/') return std::nullopt;
    y = Digits(text, pos, 4, 4);
    if (!y || (pos < text.size() && IsDigit(text[pos]))) return std::nullopt;
  } else {
    y = Digits(text, pos, 4, 4);
    m = y ? Digits(text, pos, 2, 2) : std::nullopt;
    d = m ? Digits(text, pos, 2, 2) : std::nullopt;
    if (!d) return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*y),
                                         std::chrono::month(static_cast<unsigned>(*m)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

std::optional<std::chrono::year_month_day> PostingDate(kj::GatewayKind kind,
                                                       std::string_view text) {
  return DateOfDigits(kj::GatewayProfileOf(kind).history_dates, text);
}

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

bool Posting::NoteApplicationLost(const std::exception_ptr& failure) {
  if (!IsApplicationGone(failure)) return false;
  if (application_lost_.empty()) application_lost_ = kj::AppErrorFrom(failure).description();
  return true;
}

void Posting::HoldWhatIsToPost(bool with_sales) {
  db::Database side = OpenSide(Database());
  HeldRecords(side).HoldWhere((with_sales ? std::string("(") + kSalesRows + ") or " : "") +
                                  kVoidRows + " or (" + kSettleRows + ")",
                              {});
}

namespace {

// The imported columns a charge's payer can be named by (the ledger's match elements).
const std::set<std::string, std::less<>> kPayerColumns = {"customerid", "cc_number",
                                                          "check_account", "order_id"};

// The day before a ledger time ("YYYYMMDDhhmmss"): the list is read from then on.
std::optional<std::chrono::sys_days> DayBefore(const std::string& stamp) {
  const auto date = DateOfDigits(kj::HistoryDates::kYearMonthDay, stamp);
  if (!date) return std::nullopt;
  return std::chrono::sys_days{*date} - std::chrono::days{1};
}

// The invoice a ledger line paid ("invoice 1001"); empty when it names none.
std::string InvoiceOf(const kj::ledger::ChargeEntry& e) {
  constexpr std::string_view kInvoice = "invoice ";
  return e.pays.starts_with(kInvoice) ? e.pays.substr(kInvoice.size()) : std::string();
}

// An open invoice of the customer as the company file holds it now.
struct OpenInvoice {
  std::string txn_id;
  std::int64_t open_cents = 0;
};
// The customer's invoice numbered `ref` and what is open on it; nothing when the customer has
// none of that number (an invoice of another customer may share it).
std::optional<OpenInvoice> CustomersInvoice(a_KJFunctions::Session& s, const std::string& customer,
                                            const std::string& ref) {
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    auto& q = set.Append(sdk::RequestKind::kInvoiceQuery);
    q.fields().Add("RefNumber", ref);
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "ProcessSales");
  return a_KJFunctions::SdkCall([&]() -> std::optional<OpenInvoice> {
    const sdk::Response& r = rs.at(0);
    if (r.status_code() != 0 || !r.list()) return std::nullopt;
    for (const sdk::Record& invoice : *r.list()) {
      if (invoice.Get("RefNumber").value_or("") != ref ||
          invoice.GetRef("CustomerRef").value_or("") != customer) {
        continue;
      }
      return OpenInvoice{invoice.Get("TxnID").value_or(""),
                         invoice.GetCents("BalanceRemaining").value_or(0)};
    }
    return std::nullopt;
  });
}

// The customer's open invoices as the company file holds them now, oldest first (by date, then
// in the file's order), as an automatic application takes them.
std::vector<OpenInvoice> CustomersOpenInvoices(a_KJFunctions::Session& s,
                                               const std::string& customer) {
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    auto& q = set.Append(sdk::RequestKind::kInvoiceQuery);
    q.fields().Child("EntityFilter").Add("FullName", customer);
    q.fields().SetInt("PaidStatus", sdk::values::kNotPaidOnly);
    for (const char* e : {"TxnID", "TxnDate", "BalanceRemaining", "CustomerRef"}) q.Include(e);
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "ProcessSales");
  std::vector<std::pair<std::string, OpenInvoice>> dated;
  a_KJFunctions::SdkCall([&] {
    const sdk::Response& r = rs.at(0);
    if (r.status_code() != 0 || !r.list()) return;
    for (const sdk::Record& invoice : *r.list()) {
      const std::int64_t open = invoice.GetCents("BalanceRemaining").value_or(0);
      if (open <= 0 || invoice.GetRef("CustomerRef").value_or("") != customer) continue;
      dated.push_back({invoice.Get("TxnDate").value_or(""),
                       OpenInvoice{invoice.Get("TxnID").value_or(""), open}});
    }
  });
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OpenInvoice> out;
  for (auto& d : dated) out.push_back(std::move(d.second));
  return out;
}

// The customer's preferred payment method, the one a batch posts its payments under; "Visa"
// when it has none (the batch's own default).
std::string PreferredPaymentMethod(a_KJFunctions::Session& s, const std::string& customer) {
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    auto& q = set.Append(sdk::RequestKind::kCustomerQuery);
    q.fields().Add("FullName", customer);
    q.Include("PreferredPaymentMethodRef");
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "ProcessSales");
  std::string method = a_KJFunctions::SdkCall([&]() -> std::string {
    const sdk::Response& r = rs.at(0);
    if (r.status_code() != 0 || !r.list() || r.list()->empty()) return {};
    return r.list()->front().GetRef("PreferredPaymentMethodRef").value_or("");
  });
  return method.empty() ? std::string("Visa") : method;
}

}  // namespace

kj::ledger::ChargeLedger& Posting::Ledger() const { return ledger_; }

void Posting::FindChargedTwice(db::Database& side) {
  namespace ledger = kj::ledger;
  if (ledger_failed_) return;
  try {
    ledger::ChargeLedger& book = Ledger();
    const std::vector<ledger::ChargeEntry> all = book.Entries(company_);
    // By amount, so that a long list costs one look-up a row.
    std::map<std::int64_t, std::vector<const ledger::ChargeEntry*>> closed;
    for (const ledger::ChargeEntry& e : all) {
      if ((e.state == ledger::ChargeState::kNotCharged ||
           e.state == ledger::ChargeState::kReleased ||
           e.state == ledger::ChargeState::kPosted) &&
          kPayerColumns.contains(e.match_element) && !e.match_value.empty()) {
        closed[e.cents].push_back(&e);
      }
    }
    if (closed.empty()) return;
    const std::set<std::string> known = book.KnownTransactionIds(company_);
    // The charge that paid what line `e` was for: its own transaction, else the payer's next
    // charge of the same amount that went through.
    const auto paid_by = [&](const ledger::ChargeEntry& e) -> const ledger::ChargeEntry* {
      if (!e.trans_id.empty()) return &e;
      for (const ledger::ChargeEntry& later : all) {
        if (later.id > e.id && later.payer == e.payer && later.cents == e.cents &&
            !later.trans_id.empty()) {
          return &later;
        }
      }
      return nullptr;
    };
    db::RecordSet rows = side.OpenRecordset(
        "select * from gatewaydata where action_type='sale' or action_type='credit' order by id");
    for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext()) {
      const std::string id = rows.Text("transaction_id");
      // A sale posted as the payment of its closed line is listed, if at all, when it is posted.
      if (id.empty() || known.contains(id) || ledger_found_.contains(id)) continue;
      const auto cents = kj::regional::GatewayCentsUnsigned(rows.Text("amount"));
      const auto same_amount = cents ? closed.find(*cents) : closed.end();
      if (same_amount == closed.end()) continue;
      const auto posting_date = PostingDate(kind_, rows.Text("date"));
      if (!posting_date) continue;
      const std::chrono::sys_days date{*posting_date};
      for (const ledger::ChargeEntry* e : same_amount->second) {
        // A sale of that payer and amount from the day before the charge to the day after it.
        const auto since = DayBefore(e->time);
        if (!since || date < *since || date > *since + std::chrono::days{2}) continue;
        if (!ledger::IsActionOf(*e, {id, rows.Text("action_type"), rows.Text("success"),
                                     rows.Text("amount"), rows.Text(e->match_element)})) {
          continue;
        }
        const ledger::ChargeEntry* first = paid_by(*e);
        const std::string first_id = first != nullptr ? first->trans_id : std::string();
        const std::string text =
            "Transaction ID:" + id + " (" + ledger::AmountText(e->cents) + " for '" + e->payer +
            "') may have charged it a second time: " +
            (first_id.empty() ? std::string("its charge of line ") + std::to_string(e->id) +
                                    " was closed as " + std::string(ledger::StateName(e->state))
                              : "the same charge went through as Transaction ID:" + first_id) +
            ".  It is posted as any sale is; check both at the gateway and refund one if both "
            "stand.";
        if (book.NoteChargedTwice(company_, e->id, first_id, id, text)) {
          messages_.Show("Possibly charged twice: " + text);
        }
        break;
      }
    }
  } catch (...) {
    ReportLedgerFailure();
  }
}

// What a person records by hand when the company file refuses the found charge's payment.
std::string Posting::RecordByHand(const LedgerCharge& charge, const std::string& id,
                                  std::int64_t cents) {
  kj::ledger::ChargeEntry e;
  e.payer = charge.payer;
  e.cents = cents;
  e.trans_id = id;
  e.pays = charge.vendor ? "bill " + charge.bill : "balance";
  e.path = std::string(charge.vendor ? kj::ledger::kPathVendorBatch : kj::ledger::kPathBatch);
  return kj::ledger::WhatToRecord(e);
}

void Posting::ReportLedgerFailure() {
  if (ledger_failed_) return;
  ledger_failed_ = true;
  kj::ReportHandledError(kObject, "ProcessSales", company_, std::current_exception());
}

void Posting::ResolveLedgerCharges(db::Database& side) {
  namespace ledger = kj::ledger;
  ledger_open_.clear();
  ledger_live_.clear();
  try {
    ledger::ChargeLedger& book = Ledger();
    std::vector<ledger::ChargeEntry> waiting;
    // Intents whose sender still runs: the charge the list shows may be the one it is about to
    // post, so the matching row is left, never resolved or posted here.
    std::vector<ledger::ChargeEntry> sending;
    const auto charge_of = [](const ledger::ChargeEntry& e) {
      LedgerCharge c{e.id,
                     e.payer,
                     ledger::PaysOpenItems(e),
                     ledger::PaysVendor(e),
                     ledger::BillPaid(e),
                     e.bill_txn_id,
                     e.bill_ap_account};
      c.invoice = InvoiceOf(e);
      c.cents = e.cents;
      return c;
    };
    const auto live_of = [](const ledger::ChargeEntry& e) {
      return LiveCharge{e.payer, ledger::OwnerPid(e.owner)};
    };
    for (ledger::ChargeEntry& e : book.OpenCharges(company_)) {
      // Approved or taken for posting by a program that still runs: that program posts it.
      const bool sender_posts =
          (e.state == ledger::ChargeState::kIntent || e.state == ledger::ChargeState::kApproved ||
           e.state == ledger::ChargeState::kPosting) &&
          book.OwnerRuns(e);
      if (!e.trans_id.empty()) {
        if (sender_posts) {
          ledger_live_[e.trans_id] = live_of(e);
        } else {
          ledger_open_[e.trans_id] = charge_of(e);
        }
      }
      if (e.trans_id.empty() && kPayerColumns.contains(e.match_element) &&
          !e.match_value.empty()) {
        if (e.state == ledger::ChargeState::kIntent && sender_posts) {
          sending.push_back(std::move(e));
        } else if (e.state == ledger::ChargeState::kIntent ||
                   e.state == ledger::ChargeState::kUnknown) {
          waiting.push_back(std::move(e));
        }
      }
    }
    if (waiting.empty() && sending.empty()) return;
    std::set<std::string> known = book.KnownTransactionIds(company_);
    db::RecordSet rows = side.OpenRecordset(
        "select * from gatewaydata where action_type='sale' or action_type='credit' order by id");
    // The first row of the list that is the charge of one of `lines`: that line, taken out.
    const auto take_match = [&](std::vector<ledger::ChargeEntry>& lines, const std::string& id,
                                const std::optional<std::chrono::sys_days>& date)
        -> std::optional<ledger::ChargeEntry> {
      for (auto it = lines.begin(); it != lines.end(); ++it) {
        const auto since = DayBefore(it->time);
        if (!date || !since || *date < *since) continue;
        if (!ledger::IsActionOf(*it, {id, rows.Text("action_type"), rows.Text("success"),
                                      rows.Text("amount"), rows.Text(it->match_element)})) {
          continue;
        }
        ledger::ChargeEntry found = std::move(*it);
        lines.erase(it);
        return found;
      }
      return std::nullopt;
    };
    for (rows.MoveFirst(); !rows.Eof() && !(waiting.empty() && sending.empty());
         rows.MoveNext()) {
      const std::string id = rows.Text("transaction_id");
      if (known.contains(id)) continue;
      const auto posting_date = PostingDate(kind_, rows.Text("date"));
      const std::optional<std::chrono::sys_days> date =
          posting_date ? std::optional<std::chrono::sys_days>(*posting_date) : std::nullopt;
      if (auto e = take_match(sending, id, date)) {
        known.insert(id);
        ledger_live_[id] = live_of(*e);
        continue;
      }
      if (auto e = take_match(waiting, id, date)) {
        book.Record(e->id, ledger::ChargeState::kNotPosted, id,
                    "found in the gateway's transaction list by a reconciliation");
        messages_.Show("The charge of " + ledger::AmountText(e->cents) + " for '" + e->payer +
                       "' whose outcome was unknown went through.  Transaction ID:" + id);
        known.insert(id);
        ledger_open_[id] = charge_of(*e);
      }
    }
  } catch (...) {
    ReportLedgerFailure();
  }
}

void Posting::FindClosedChargesSales(db::Database& side) {
  namespace ledger = kj::ledger;
  ledger_found_.clear();
  if (ledger_failed_) return;
  try {
    ledger::ChargeLedger& book = Ledger();
    const std::vector<ledger::ChargeEntry> all = book.Entries(company_);
    std::vector<const ledger::ChargeEntry*> closed;
    for (const ledger::ChargeEntry& e : all) {
      if ((e.state == ledger::ChargeState::kNotCharged ||
           e.state == ledger::ChargeState::kReleased) &&
          !ledger::PaysVendor(e) && ledger::PaysOpenItems(e)) {
        closed.push_back(&e);
      }
    }
    if (closed.empty()) return;
    const std::set<std::string> known = book.KnownTransactionIds(company_);
    // The payer's later charge of the same amount that went through: it paid what the line was
    // for (the person charged again after releasing it, or the sale was typed again).
    const auto paid_later = [&](const ledger::ChargeEntry& e) -> const ledger::ChargeEntry* {
      for (const ledger::ChargeEntry& later : all) {
        if (later.id > e.id && later.payer == e.payer && later.cents == e.cents &&
            !later.trans_id.empty() && later.state != ledger::ChargeState::kDeclined &&
            later.state != ledger::ChargeState::kNotSent) {
          return &later;
        }
      }
      return nullptr;
    };
    db::RecordSet rows = side.OpenRecordset(
        "select * from gatewaydata where action_type='sale' order by id");
    for (rows.MoveFirst(); !rows.Eof() && !closed.empty(); rows.MoveNext()) {
      const std::string id = rows.Text("transaction_id");
      if (id.empty() || ledger_open_.contains(id) || ledger_live_.contains(id) ||
          ledger_found_.contains(id)) {
        continue;
      }
      const auto posting_date = PostingDate(kind_, rows.Text("date"));
      auto match = closed.end();
      for (auto it = closed.begin(); it != closed.end(); ++it) {
        const ledger::ChargeEntry& e = **it;
        if (!e.trans_id.empty()) {
          // A line released after its sale was found keeps the sale's id.
          if (e.trans_id == id) match = it;
        } else if (!known.contains(id) && posting_date &&
                   kPayerColumns.contains(e.match_element) && !e.match_value.empty()) {
          // A sale of that payer and amount from the day before the charge to the day after.
          const auto since = DayBefore(e.time);
          const std::chrono::sys_days date{*posting_date};
          if (since && date >= *since && date <= *since + std::chrono::days{2} &&
              ledger::IsActionOf(e, {id, rows.Text("action_type"), rows.Text("success"),
                                     rows.Text("amount"), rows.Text(e.match_element)})) {
            match = it;
          }
        }
        if (match != closed.end()) break;
      }
      if (match == closed.end()) continue;
      const ledger::ChargeEntry& e = **match;
      closed.erase(match);
      const ledger::ChargeEntry* later = paid_later(e);
      LedgerCharge c{e.id, e.payer, true, false, {}, {}, {}};
      c.invoice = InvoiceOf(e);
      c.closed = true;
      c.closed_as = std::string(ledger::StateName(e.state));
      c.cents = e.cents;
      c.first_trans_id = later != nullptr ? later->trans_id : std::string();
      // A line without an invoice of its own that a later charge paid: nothing is owed on it,
      // and the sale is listed beside that charge (FindChargedTwice).
      if (c.invoice.empty() && later != nullptr) continue;
      ledger_found_[id] = std::move(c);
    }
  } catch (...) {
    ReportLedgerFailure();
  }
}

void Posting::NoteTwice(const LedgerCharge& charge, const std::string& id,
                        const std::string& what) {
  if (ledger_failed_) return;
  try {
    const std::string text =
        "Transaction ID:" + id + " (" + kj::ledger::AmountText(charge.cents) + " for '" +
        charge.payer + "') may have charged it a second time: " +
        (charge.first_trans_id.empty()
             ? std::string("its charge of line ") + std::to_string(charge.line) +
                   " was closed as " + charge.closed_as
             : "the same charge went through as Transaction ID:" + charge.first_trans_id) +
        ".  " + what + "; check both at the gateway and refund one if both stand.";
    if (Ledger().NoteChargedTwice(company_, charge.line, charge.first_trans_id, id, text)) {
      messages_.Show("Possibly charged twice: " + text);
    }
  } catch (...) {
    ReportLedgerFailure();
  }
}

std::optional<std::string> Posting::LeftToItsSender(const std::string& id) const {
  // The program that charged it still runs and may yet record it: posting it here too would put
  // one charge in the books twice.
  const auto live = ledger_live_.find(id);
  if (live == ledger_live_.end()) return std::nullopt;
  return "Transaction ID:" + id + " of '" + live->second.payer +
         "' is being recorded in the company file by the program that charged it (process " +
         std::to_string(live->second.pid) + "); it is left for a later run.";
}

bool Posting::TakeLedgerPosting(const LedgerCharge& charge, const std::string& id) {
  if (ledger_failed_) return true;
  try {
    if (Ledger().ClaimPosting(charge.line,
                                                         kj::ledger::Claimant::kResolver)) {
      return true;
    }
    messages_.Show("Transaction ID:" + id + " of '" + charge.payer +
                   "' is being recorded in the company file by another program; it is left "
                   "for a later run.");
    return false;
  } catch (...) {
    // A ledger that cannot be used holds nothing back: the run posts as it would without one.
    ReportLedgerFailure();
    return true;
  }
}

void Posting::GiveBackLedgerPosting(const LedgerCharge& charge) {
  if (ledger_failed_) return;
  try {
    Ledger().Record(charge.line, kj::ledger::ChargeState::kNotPosted,
                                               "", "a reconciliation could not record it");
  } catch (...) {
    ReportLedgerFailure();
  }
}

void Posting::LedgerPosted(const std::string& id, const std::string& reference) {
  if (ledger_failed_ || (!ledger_open_.contains(id) && !ledger_found_.contains(id))) return;
  try {
    Ledger().PostedByTransaction(company_, id, reference);
    ledger_open_.erase(id);
    ledger_found_.erase(id);
  } catch (...) {
    ReportLedgerFailure();
  }
}

bool Posting::PostLedgerPayment(a_KJFunctions::Session& s, const LedgerCharge& charge,
                                const std::string& id, std::int64_t cents,
                                const std::chrono::year_month_day& date,
                                const SalesAccounts& accounts, std::string& txn_id) {
  const std::string amount = kj::regional::GatewayAmount(cents);
  if (charge.vendor) {
    // The bill the payment paid, as its sender knew it; a line without one (an earlier layout,
    // a bill typed by number) pays the bill its reference finds.
    std::optional<a_KJFunctions::KnownBill> known;
    if (!charge.bill_txn_id.empty()) {
      known = a_KJFunctions::KnownBill{charge.bill_txn_id, charge.bill_ap_account};
    }
    const a_KJFunctions::BillPaymentResult paid = a_KJFunctions::GlobalCreatePayBill(
        company_, id, amount, charge.payer, "", charge.bill, known);
    if (!paid.recorded) {
      ReportProblem("ProcessSales", company_,
                    "Tessaro did not record the bill payment G" + id + " of '" + charge.payer +
                        "': " + paid.status_message + "  To settle it, " +
                        RecordByHand(charge, id, cents) + "; the next run tries again.");
      return false;
    }
    txn_id = paid.txn_id;
    return true;
  }
  if (!charge.invoice.empty()) {
    return PostInvoicePayment(s, charge, id, cents, date, accounts, txn_id);
  }
  a_KJFunctions::ReceivePaymentArgs args;
  args.trans_id = id;
  args.company = company_;
  args.amount = amount;
  args.customer_name = charge.payer;
  args.payment_method = PreferredPaymentMethod(s, charge.payer);
  args.txn_date = date;
  args.deposit_account = accounts.asset;
  try {
    txn_id = a_KJFunctions::GlobalCreateReceivePayment(args);
  } catch (...) {
    if (NoteApplicationLost(std::current_exception())) throw;
    kj::ReportHandledError(kObject, "ProcessSales", company_, std::current_exception());
    return false;
  }
  if (txn_id.empty()) {
    ReportProblem("ProcessSales", company_,
                  "Tessaro did not record the received payment G" + id + " of '" + charge.payer +
                      "'.  To settle it, " + RecordByHand(charge, id, cents) +
                      "; the next run tries again.");
    return false;
  }
  return true;
}

bool Posting::PostInvoicePayment(a_KJFunctions::Session& s, const LedgerCharge& charge,
                                 const std::string& id, std::int64_t cents,
                                 const std::chrono::year_month_day& date,
                                 const SalesAccounts& accounts, std::string& txn_id) {
  // Its own invoice first, up to what is open on it; the rest to the customer's other open
  // invoices, oldest first, as an automatic application would; what is left is the customer's
  // credit in this payment, listed for a person to refund or apply.
  const std::optional<OpenInvoice> invoice = CustomersInvoice(s, charge.payer, charge.invoice);
  std::vector<std::pair<std::string, std::int64_t>> applied;
  std::int64_t left = cents;
  if (invoice && invoice->open_cents > 0) {
    const std::int64_t pay = std::min(left, invoice->open_cents);
    applied.emplace_back(invoice->txn_id, pay);
    left -= pay;
  }
  if (left > 0) {
    for (const OpenInvoice& other : CustomersOpenInvoices(s, charge.payer)) {
      if (left <= 0) break;
      if (invoice && other.txn_id == invoice->txn_id) continue;
      const std::int64_t pay = std::min(left, other.open_cents);
      applied.emplace_back(other.txn_id, pay);
      left -= pay;
    }
  }
  const std::string method = PreferredPaymentMethod(s, charge.payer);
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    sdk::Record& f = set.Append(sdk::RequestKind::kReceivePaymentAdd).fields();
    f.SetRef("CustomerRef", charge.payer);
    f.SetCents("TotalAmount", cents);
    f.Set("Memo", "TransID: " + id);
    f.Set("RefNumber", "G" + id);
    f.SetRef("PaymentMethodRef", method);
    f.SetDate("TxnDate", date);
    if (!accounts.asset.empty()) f.SetRef("DepositToAccountRef", accounts.asset);
    for (const auto& [invoice_txn, pay] : applied) {
      sdk::Record& line = f.Append("AppliedToTxn");
      line.Set("TxnID", invoice_txn);
      line.SetCents("PaymentAmount", pay);
    }
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "ProcessSales");
  const sdk::Record* payment = a_KJFunctions::SdkCall([&] { return rs.at(0).record(); });
  if (payment == nullptr || rs.at(0).status_code() != 0) {
    ReportProblem("ProcessSales", company_,
                  "Tessaro did not record the received payment G" + id + " of '" + charge.payer +
                      "' for invoice " + charge.invoice + ": " + rs.at(0).status_message() +
                      "  To settle it, " + RecordByHand(charge, id, cents) +
                      "; the next run tries again.");
    return false;
  }
  txn_id = payment->Get("TxnID").value_or("");
  if (left > 0) {
    NoteCredit(charge, id, left);
  } else if (!ledger_failed_) {
    // The one charge of that invoice: a late answer that listed it is settled.
    try {
      for (const auto& item : Ledger().ChargedTwice(company_)) {
        if (item.second_trans_id == id && item.charge_id == charge.line) Ledger().MarkSeen(item.id);
      }
    } catch (...) {
      ReportLedgerFailure();
    }
  }
  return true;
}

void Posting::NoteCredit(const LedgerCharge& charge, const std::string& id, std::int64_t cents) {
  if (ledger_failed_) return;
  try {
    const std::string text = a_KJFunctions::UnappliedCreditText(charge.payer, {{id, cents}});
    if (Ledger().NoteChargedTwice(company_, charge.line, charge.first_trans_id, id, text)) {
      messages_.Show("Credit not applied: " + text + ".");
    }
  } catch (...) {
    ReportLedgerFailure();
  }
}

void Posting::ProcessSales(std::int64_t batch_id, const SalesAccounts& accounts) {
  if (!application_lost_.empty()) return;
  WithSessionHandler("ProcessSales", company_, [&](a_KJFunctions::Session& s) {
    db::Database side = OpenSide(Database());
    side.Execute(kCreatePosted);
    // Each record is looked up here before it is posted: the look-up must not grow with the run.
    side.Execute("create index if not exists postedactions_transid on postedactions(transid)");
    HeldRecords held(side);
    ResolveLedgerCharges(side);
    FindClosedChargesSales(side);
    FindChargedTwice(side);
    // The rows from this id on are neither posted nor passed over yet: a failure that stops the
    // step keeps them for the next run.
    std::int64_t unresolved = 0;
    try {
      s.Open();
      db::RecordSet rows =
          side.OpenRecordset(std::string("select * from gatewaydata where ") + kSalesRows +
                             " order by id");
      for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext()) {
        const std::int64_t row_id = rows.Field("id").Integer();
        unresolved = row_id;
        const std::string id = rows.Text("transaction_id");
        const std::string action = rows.Text("action_type");
        const std::string amount_text = rows.Field("amount").IsNull() ? "" : rows.Text("amount");
        const std::string date_text = rows.Text("date");
        // What was made, recorded with the release of the held record in one transaction.
        auto record = [&](std::vector<PostedEntry> entries, bool detail) {
          RecordPosted(side, held, row_id, id, action, amount_text, date_text, entries, batch_id,
                       detail);
        };

        db::RecordSet posted = side.OpenRecordset(
            "select id from postedactions where transid=? and action=? and amount=? and date=?",
            {id, action, amount_text, date_text});
        if (!posted.Eof()) {
          LedgerPosted(id, "posted G" + id);
          held.Release(row_id);
          continue;
        }

        if (const auto left = LeftToItsSender(id)) {
          messages_.Show(*left);
          held.Hold(row_id);
          continue;
        }

        messages_.Show("SYNC:  Processing Sales, Creating Ledger Entry.  Transaction ID:" + id);
        bool inexact = false;
        const auto cents = PostingAmountCents(amount_text, &inexact);
        if (inexact) {
          // Rounding would post another amount than the gateway moved.
          ReportProblem("ProcessSales", company_,
                        "the amount \"" + amount_text + "\" of Transaction ID:" + id +
                            " is not a whole number of cents; the record is skipped.");
          held.Release(row_id);
          continue;
        }
        if (!cents) {
          messages_.Show("Transaction ID:" + id + " SKIPPED.  Amount is null");
          held.Release(row_id);
          continue;
        }
        if (*cents == 0) {
          // A zero entry moves nothing, and the application refuses one that balances nothing.
          messages_.Show(NothingToPostLine(id));
          record({}, false);
          continue;
        }
        const auto date = PostingDate(kind_, date_text);
        if (!date) {
          // One bad record must not hold back the rest of the run.
          ReportProblem("ProcessSales", company_,
                        "the date \"" + date_text + "\" of Transaction ID:" + id +
                            " is not a date; the record is skipped.");
          held.Release(row_id);
          continue;
        }
        std::optional<GatewayRecord> found;
        try {
          found = FindGatewayRecord(s, id);
        } catch (const kj::AppError&) {
          // No application to ask: the step ends here, the rest held.
          if (NoteApplicationLost(std::current_exception())) throw;
          // The company file cannot tell whether it holds the record: kept for the next run.
          held.Hold(row_id);
          kj::ReportHandledError(kObject, "ProcessSales", company_, std::current_exception());
          continue;
        }
        auto charge = ledger_open_.find(id);
        if (charge == ledger_open_.end()) {
          charge = ledger_found_.find(id);
          if (charge == ledger_found_.end()) charge = ledger_open_.end();
        }
        const bool pays_items = charge != ledger_open_.end() && charge->second.pays_items;
        if (found) {
          // Posted before by a payment window or an earlier run whose side-database row was
          // not written: recorded now, so voids and settlements find it, and not posted again.
          messages_.Show(AlreadyPostedLine(*found, id));
          record({{found->reftype, found->txn_id}}, false);
          if (pays_items && !charge->second.closed && found->reftype == "Journal") {
            // The money is in the books but the payer's balance, invoices or bill are still
            // open: the charge stays open, its payer held, for a person to settle.
            messages_.Show("The charge of Transaction ID:" + id + " for '" +
                           charge->second.payer +
                           "' is in the company file as a journal entry, which pays nothing it "
                           "was charged for: the payer stays held until a person settles it.");
          } else {
            LedgerPosted(id, found->kind + " G" + id);
          }
          continue;
        }

        if (IsReviewed(rows)) {
          // A manual run that stopped left it held with the person's review: posted as they
          // chose, to the accounts their run would have used.
          PostReviewed(side, held, rows, row_id, *cents, batch_id, accounts);
          continue;
        }

        const bool sale = action == "sale" || action == "offline" || action == "capture";
        if (charge != ledger_open_.end() && charge->second.closed) {
          // The sale of a line closed as not charged or released pays the invoice it was for
          // while that is open; when it was paid already, the sale is booked as any sale and
          // listed beside the charge that paid it.
          bool owed = true;
          if (!charge->second.invoice.empty()) {
            const auto invoice =
                CustomersInvoice(s, charge->second.payer, charge->second.invoice);
            owed = invoice && invoice->open_cents > 0;
          }
          bool taken = false;
          if (owed && !ledger_failed_) {
            try {
              taken = Ledger().ClaimFound(charge->second.line, id);
            } catch (...) {
              ReportLedgerFailure();
            }
          }
          if (!taken) {
            NoteTwice(charge->second, id, "It is posted as any sale is");
            charge = ledger_open_.end();
          }
        } else if (charge != ledger_open_.end() && !TakeLedgerPosting(charge->second, id)) {
          // Of this run, another run and the program that charged it, one writes the entry.
          held.Hold(row_id);
          continue;
        }
        const bool pays_found = charge != ledger_open_.end() && charge->second.pays_items;
        // A taken posting that is not made (refused, or a failure that stops the step) is given
        // back, so the next run can take it.
        struct Taken {
          Posting& posting;
          const LedgerCharge* charge;
          bool made = false;
          ~Taken() {
            if (charge != nullptr && !made) posting.GiveBackLedgerPosting(*charge);
          }
        } taken{*this, charge != ledger_open_.end() ? &charge->second : nullptr};
        if (pays_found && (charge->second.vendor ? action == "credit" : action == "sale")) {
          // A charge of the ledger that paid a balance, invoices or a bill is posted as that
          // payment, which closes the items and the charge; a journal entry would leave both
          // open and the payer charged again by the next batch.
          std::string txn_id;
          if (!PostLedgerPayment(s, charge->second, id, *cents, *date, accounts, txn_id)) {
            held.Hold(row_id);
            continue;
          }
          const bool bill = charge->second.vendor;
          const std::string kind = bill ? "bill payment" : "received payment";
          const std::string reftype = bill ? "BillPayment" : "ReceivePayment";
          messages_.Show("Posted as the " + kind + " G" + id + " of '" + charge->second.payer +
                         "'.  Transaction ID:" + id);
          taken.made = true;
          record({{reftype, txn_id}}, true);
          LedgerPosted(id, kind + " G" + id);
          continue;
        }

        std::string customer = rows.Text("customername");
        if (accounts.link_customers && customer.empty()) {
          auto field = [&](std::string_view name) -> std::optional<std::string> {
            const db::Value& v = rows.Field(name);
            if (v.IsNull()) return std::nullopt;
            return v.AsText();
          };
          customer = MakeNewCustName(field("company"), field("first_name"), field("last_name"));
          if (customer.empty()) {
            messages_.Show(
                "Cannot create customer - not enough information available.  Transaction ID:" +
                id);
          } else {
            a_KJFunctions::NewCustomer c;
            c.company = field("company");
            c.first_name = field("first_name");
            c.last_name = field("last_name");
            c.phone = field("phone");
            c.fax = field("fax");
            c.email = field("email");
            c.address1 = field("address_1");
            c.address2 = field("address_2");
            c.city = field("city");
            c.state = field("state");
            c.postal_code = field("postal_code");
            const auto outcome =
                a_KJFunctions::CreateKJCustomer(company_, c, customer, rows.Text("customerid"));
            // The line says what was done: a customer made by an earlier record of the run (the
            // import matched before it existed) is used, not made again.
            const std::string named = "'" + customer + "'";
            if (outcome == a_KJFunctions::CreateOutcome::kAdded) {
              messages_.Show("No Customer Match Found, Customer " + named +
                             " Created.  Transaction ID:" + id);
            } else if (!a_KJFunctions::DoesCustomerExistByKJCustName(company_, customer)
                            .EqualsZero()) {
              messages_.Show("No Customer Match Found, Existing Customer " + named +
                             " Used.  Transaction ID:" + id);
            } else {
              messages_.Show("No Customer Match Found, Customer " + named +
                             " Could Not Be Created; Posted Without A Customer.  Transaction ID:" +
                             id);
              customer.clear();
            }
          }
        }
        if (customer.size() > 42) customer.resize(42);
        const bool with_customer = accounts.link_customers && !customer.empty();

        sdk::MsgSetRequest set = s.NewMessageSet();
        a_KJFunctions::SdkCall([&] {
          sdk::Record& f = set.Append(sdk::RequestKind::kJournalEntryAdd).fields();
          f.SetDate("TxnDate", *date);
          f.Set("RefNumber", "G" + id);
          auto line = [&](std::string_view side_name, const std::string& account) {
            sdk::Record& l = f.Append(side_name);
            l.SetRef("AccountRef", account);
            l.SetCents("Amount", *cents);
            l.Set("Memo", id);
            if (with_customer) l.SetRef("EntityRef", customer);
          };
          // The revenue line first, then the asset line.
          line(sale ? "JournalCreditLine" : "JournalDebitLine", accounts.revenue);
          line(sale ? "JournalDebitLine" : "JournalCreditLine", accounts.asset);
        });
        const sdk::MsgSetResponse rs = s.Execute(set, "ProcessSales");
        const sdk::Record* entry = a_KJFunctions::SdkCall([&] { return rs.at(0).record(); });
        if (!entry || rs.at(0).status_code() != 0) {
          held.Hold(row_id);
          ReportRefusal("ProcessSales", company_,
                        "record the journal entry of Transaction ID:" + id, rs.at(0));
          continue;
        }
        const std::string txn_id = entry->Get("TxnID").value_or("0");
        taken.made = true;
        record({{"Journal", txn_id}}, true);
        LedgerPosted(id, "journal entry G" + id);
      }
      unresolved = std::numeric_limits<std::int64_t>::max();
      s.End();
    } catch (...) {
      KeepUnresolved(held, std::string("(") + kSalesRows + ") and id>=?", unresolved);
      throw;
    }
  }, *this);
}

namespace {

// The query that finds a record of a transactions row's reference type, for the kinds a void or
// delete of the voids step undoes.
std::optional<sdk::RequestKind> QueryOf(std::string_view reftype) {
  if (reftype == "Journal") return sdk::RequestKind::kJournalEntryQuery;
  if (reftype == "ReceivePayment" || reftype == "Manual-RP" || reftype == "Batch") {
    return sdk::RequestKind::kReceivePaymentQuery;
  }
  if (reftype == "SalesReceipt" || reftype == "Manual-SR") {
    return sdk::RequestKind::kSalesReceiptQuery;
  }
  if (reftype == "CreditMemo") return sdk::RequestKind::kCreditMemoQuery;
  if (reftype == "Refund") return sdk::RequestKind::kRefundQuery;
  if (reftype == "Deposit") return sdk::RequestKind::kDepositQuery;
  return std::nullopt;
}

}  // namespace

bool Posting::AlreadyUndone(a_KJFunctions::Session& s, const std::string& reftype,
                            const std::string& txn_id) {
  const auto kind = QueryOf(reftype);
  if (!kind) return false;
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    sdk::Request& q = set.Append(*kind);
    q.fields().Add("TxnID", txn_id);
    q.Include("TxnID");
    q.Include("Memo");
  });
  // Payments and refunds are deleted, the other kinds voided: only for the first is a record
  // that is gone one that was undone.
  const bool deleted_kind =
      *kind == sdk::RequestKind::kReceivePaymentQuery || *kind == sdk::RequestKind::kRefundQuery;
  const sdk::MsgSetResponse rs = s.Execute(set, "ProcessVoids");
  return a_KJFunctions::SdkCall([&] {
    const sdk::Response& r = rs.at(0);
    if (r.status_code() == sdk::values::kStatusNoMatch) return deleted_kind;
    if (r.status_code() != sdk::values::kStatusOk || r.list() == nullptr) return false;
    for (const sdk::Record& found : *r.list()) {
      if (found.Get("TxnID").value_or("") == txn_id) {
        return found.Get("Memo").value_or("").starts_with("VOID:");
      }
    }
    return false;
  });
}

namespace {

// One void or delete request; the first response's status and message.
std::pair<int, std::string> UndoRequest(a_KJFunctions::Session& s, sdk::RequestKind kind,
                                        std::string_view type_field, int type,
                                        const std::string& txn_id) {
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    sdk::Record& f = set.Append(kind).fields();
    f.SetInt(type_field, type);
    f.Set("TxnID", txn_id);
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "VoidKJTransaction");
  return a_KJFunctions::SdkCall([&] {
    return std::pair<int, std::string>{rs.at(0).status_code(), rs.at(0).status_message()};
  });
}

void ReportUndoRefusal(std::string_view procedure, const std::string& company,
                       std::string_view what, const std::string& txn_id,
                       const std::pair<int, std::string>& outcome) {
  kj::ReportHandledError(
      "a_KJFunctions", procedure, company,
      std::make_exception_ptr(kj::AppError(
          outcome.first, "Tessaro",
          "Tessaro did not " + std::string(what) + " transaction " + txn_id + ": " +
              outcome.second + " The gateway transaction is left to be tried again.")));
}

}  // namespace

void Posting::Undo(db::Database& side, HeldRecords& held, std::int64_t row_id,
                   const std::string& id, const std::string& action) {
  // What the program recorded for the transaction: the first row names the record; a refund
  // paid out against a credit memo has its own row and goes first (a memo with a refund applied
  // cannot be voided).
  std::string reftype, refnum, refund;
  // Every record made for it, to ask whether the company file already undid them all (a void
  // or delete made just before a stop); only when each is of a kind that can be asked about.
  std::vector<std::pair<std::string, std::string>> made;
  bool askable = true;
  {
    db::RecordSet rows = side.OpenRecordset(
        "select * from transactions where transid=? AND (voided<>'X' OR voided is null) AND "
        "(settled<>'X' OR settled is null) AND (return<>'X' OR return is null) order by id",
        {id});
    if (rows.Eof()) return;
    rows.MoveFirst();
    reftype = rows.Text("reftype");
    refnum = rows.Text("refnum");
    for (; !rows.Eof(); rows.MoveNext()) {
      if (reftype == "CreditMemo" && rows.Text("reftype") == "Refund") refund = rows.Text("refnum");
      if (rows.Text("refnum").empty()) continue;
      if (!QueryOf(rows.Text("reftype"))) askable = false;
      made.emplace_back(rows.Text("reftype"), rows.Text("refnum"));
    }
  }
  bool undone = true;
  bool undone_before = false;
  const auto void_type = a_KJFunctions::VoidRequestType(reftype);
  if (!refnum.empty() && (a_KJFunctions::IsDeletedWhenUndone(reftype) || void_type)) {
    // Failures of the link (the application gone) reach the step; refusals are reported here.
    a_KJFunctions::Session s(company_);
    try {
      s.Open();
      // Each record made for it that the company file already undid: a run stopped between the
      // refund's delete and its memo's void left the first done and the second not.
      std::set<std::string> gone;
      if (askable) {
        for (const auto& [kind, txn_id] : made) {
          if (AlreadyUndone(s, kind, txn_id)) gone.insert(txn_id);
        }
      }
      undone_before = !made.empty() && gone.size() == made.size();
      if (undone_before) {
        // Undone by a run that stopped before recording it: recorded below, not asked for
        // again (the application would refuse it).
      } else if (a_KJFunctions::IsDeletedWhenUndone(reftype)) {
        const auto outcome = UndoRequest(s, sdk::RequestKind::kTxnDel, "TxnDelType",
                                         a_KJFunctions::kDelReceivePaymentType, refnum);
        if (outcome.first != 0) {
          ReportUndoRefusal("DeleteKJRecord", company_, "delete", refnum, outcome);
          undone = false;
        }
      } else {
        if (!refund.empty() && !gone.contains(refund)) {
          const auto removed = UndoRequest(s, sdk::RequestKind::kTxnDel, "TxnDelType",
                                           a_KJFunctions::kDelRefundType, refund);
          if (removed.first != 0) {
            ReportUndoRefusal("VoidKJTransaction", company_, "delete", refund, removed);
            undone = false;
          }
        }
        if (undone) {
          const auto outcome =
              UndoRequest(s, sdk::RequestKind::kTxnVoid, "TxnVoidType", *void_type, refnum);
          if (outcome.first != 0) {
            ReportUndoRefusal("VoidKJTransaction", company_, "void", refnum, outcome);
            undone = false;
          }
        }
      }
      s.End();
    } catch (...) {
      try {
        if (s.manager()) s.CloseForHandler();
      } catch (...) {
      }
      throw;
    }
  }
  // A row without a TxnID (the posting got no record back) or of a kind left alone has nothing
  // there to undo. What was undone is recorded with the release, in one transaction.
  if (!undone) return;
  db::InImmediateTransaction(side, [&] {
    side.Execute(std::string("UPDATE transactions SET ") +
                     (action == "void" ? "voided='X', voideddate=?" : "return='X', returndate=?") +
                     " WHERE transid=?",
                 {kj::FormatGeneralDate(kj::LogNow()), id});
    if (!held.HoldsSaleOf(db::Value(id))) held.Release(row_id);
  });
  if (undone_before) {
    messages_.Show("Already undone in the company file, not asked again.  Transaction ID:" + id);
  }
}

bool Posting::IsReviewed(const db::RecordSet& rows) {
  // As kReviewedRows selects it.
  return (rows.Text("newcustomer") == "X" || !rows.Text("customername").empty()) &&
         !rows.Text("actiontype").empty() && !rows.Field("skip").IsNull() &&
         rows.Text("skip").empty();
}

void Posting::PostReviewed(db::Database& side, HeldRecords& held, const db::RecordSet& rows,
                           std::int64_t row_id, std::int64_t cents, std::int64_t batch_id,
                           const SalesAccounts& accounts) {
  const std::string id = rows.Text("transaction_id");
  const HeldRecords::ReviewAccounts kept = held.AccountsOf(row_id);
  const std::string ar = !kept.ar.empty()
                             ? kept.ar
                             : a_GlobalFunctions::ReadCompanySetting(company_, "DefaultARAccount");
  const std::string asset = !kept.asset.empty() ? kept.asset : accounts.asset;
  messages_.Show("Posting Transaction ID:" + id + " as reviewed in a manual run (" +
                 rows.Text("actiontype") + ").");
  const ReviewedOutcome out =
      PostReviewedRecord(rows, side, company_, kind_, cents, ar, asset, brand_, messages_);
  if (!out.refused.empty()) {
    held.Hold(row_id);
    ReportProblem("ProcessSales", company_,
                  "Tessaro did not record the " + out.refused + " of Transaction ID:" + id +
                      ". The gateway transaction is left to be posted by the next run.");
    return;
  }
  RecordPosted(side, held, row_id, id, rows.Text("action_type"),
               rows.Field("amount").IsNull() ? "" : rows.Text("amount"), rows.Text("date"),
               out.posted, batch_id, true);
}

void Posting::ProcessVoids(std::int64_t /*batch_id*/) {
  if (!application_lost_.empty()) return;
  try {
    db::Database side = OpenSide(Database());
    HeldRecords held(side);
    std::int64_t unresolved = 0;
    try {
      db::RecordSet rows = side.OpenRecordset(std::string("select * from gatewaydata where ") +
                                              kVoidRows + " order by id");
      const auto total = rows.RecordCount();
      int counter = 0;
      for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext()) {
        const std::int64_t row_id = rows.Field("id").Integer();
        unresolved = row_id;
        ++counter;
        messages_.Show("SYNC:  Processing Voids.  Record #" + std::to_string(counter) + " of " +
                       std::to_string(total));
        const std::string id = rows.Text("transaction_id");
        const std::string action = rows.Text("action_type");
        Undo(side, held, row_id, id, action);
        // Left for the next run while what it undoes is still there to undo: a row the
        // application would not void or delete, or a sale of the transaction that is itself
        // waiting to be posted.
        const bool undone =
            side.OpenRecordset("select id from transactions where transid=? AND (voided<>'X' OR "
                               "voided is null) AND (settled<>'X' OR settled is null) AND "
                               "(return<>'X' OR return is null) limit 1",
                               {id})
                .Eof() &&
            !held.HoldsSaleOf(rows.Field("transaction_id"));
        if (undone) {
          held.Release(row_id);
        } else {
          held.Hold(row_id);
        }
      }
    } catch (...) {
      KeepUnresolved(held, std::string("(") + kVoidRows + ") and id>=?", unresolved);
      throw;
    }
  } catch (...) {
    if (!NoteApplicationLost(std::current_exception())) {
      kj::ReportHandledError(kObject, "ProcessVoids", company_, std::current_exception());
    }
  }
}

void Posting::ProcessSettlesOuter(std::int64_t batch_id, const std::string& bank_account) {
  if (!application_lost_.empty()) return;
  std::vector<std::string> batches, dates;
  try {
    db::Database side = OpenSide(Database());
    if (sidedb::GatewayReadFailed(side, batch_id)) {
      // A list that broke off (cut, or a gateway that stopped answering) may hold only part of a
      // settlement: depositing that part now and the rest later would make two deposits where
      // the bank made one. The run that reads the list whole deposits each settlement once.
      HeldRecords(side).HoldWhere(kSettleRows, {});
      if (!side.OpenRecordset(std::string("select id from gatewaydata where ") + kSettleRows +
                              " limit 1")
               .Eof()) {
        messages_.Show(
            "SYNC:  No settlement is deposited by this run: the gateway's list was not read to "
            "its end, so a settlement may be listed only in part.  The next run that reads the "
            "list whole deposits each settlement once.");
      }
      return;
    }
    if (bank_account.empty()) {
      HeldRecords(side).HoldWhere(kSettleRows, {});
      ReportProblem("ProcessSettlesOuter", company_,
                    "no bank account is chosen for the deposits; the settlements are left to "
                    "the next run.");
      return;
    }
    // amount is text: compared as a number, never as text.
    db::RecordSet b = side.OpenRecordset(
        "select DISTINCT processor_batch_id from gatewaydata where action_type='settle' and "
        "processor_batch_id<>'' and CAST(amount AS REAL)>0 order by processor_batch_id");
    for (b.MoveFirst(); !b.Eof(); b.MoveNext()) batches.push_back(b.Text("processor_batch_id"));
    db::RecordSet d = side.OpenRecordset(
        "select DISTINCT date from gatewaydata where action_type='settle' and "
        "(processor_batch_id='' or processor_batch_id is null) and CAST(amount AS REAL)>0 "
        "order by date");
    for (d.MoveFirst(); !d.Eof(); d.MoveNext()) dates.push_back(d.Text("date"));
  } catch (...) {
    kj::ReportHandledError(kObject, "ProcessSettlesOuter", company_, std::current_exception());
    return;
  }
  for (const auto& batch : batches) ProcessSettles(batch_id, bank_account, batch, "");
  for (const auto& date : dates) ProcessSettles(batch_id, bank_account, "", date);
}

void Posting::ProcessSettles(std::int64_t batch_id, const std::string& bank_account,
                             const std::string& processor_batch_id, const std::string& date) {
  // A date group takes the records of its own date only, so that no settle record of another
  // date lands in its deposit.
  const std::string group =
      std::string(kSettleRows) +
      (processor_batch_id.empty()
           ? " and (processor_batch_id='' or processor_batch_id is null) and date=?"
           : " and processor_batch_id=?");
  const db::Value group_key = processor_batch_id.empty() ? date : processor_batch_id;
  if (!application_lost_.empty()) return;
  WithSessionHandler("ProcessSettles", company_, [&](a_KJFunctions::Session& s) {
    db::Database side = OpenSide(Database());
    HeldRecords held(side);
    try {
      Settle(s, side, held, group, group_key, batch_id, bank_account,
             processor_batch_id.empty() ? date : processor_batch_id);
    } catch (...) {
      KeepUnresolved(held, group, {group_key});
      throw;
    }
  }, *this);
}

void Posting::Settle(a_KJFunctions::Session& s, platform::db::Database& side, HeldRecords& held,
                     const std::string& group, const platform::db::Value& group_key,
                     std::int64_t batch_id, const std::string& bank_account,
                     const std::string& group_name) {
  s.Open();
  db::RecordSet settles =
      side.OpenRecordset("select * from gatewaydata where " + group + " order by id", {group_key});
  if (settles.Eof()) {
    side_.WriteSyncDetailLogToSQLite(batch_id, "Add", "Deposit", "", company_);
    s.End();
    return;
  }

  const std::string key = group_key.AsText();
  side.Execute(kCreateDepositIntents);
  // The deposit (its TxnID) and the gateway ids it flags are recorded with the release of the
  // group in one transaction, and the noted intent goes with them.
  auto record_deposit = [&](const std::string& deposit_id, const std::vector<std::string>& ids,
                            const std::vector<std::int64_t>& keep) {
    db::InImmediateTransaction(side, [&] {
      for (const auto& id : ids) {
        side.Execute("UPDATE transactions SET settled='X', settleddate=? WHERE transid=?",
                     {kj::FormatGeneralDate(kj::LogNow()), id});
      }
      sidedb::InsertTransactionRow(side, deposit_id, "Deposit", "0", std::to_string(batch_id), "0");
      side.Execute("insert into syncdetaillog(batchid,action,record,identifier) values(?,?,?,?)",
                   {batch_id, "Add", "Deposit", deposit_id});
      held.ReleaseWhere(group, {group_key});
      for (const std::int64_t row_id : keep) held.Hold(row_id);
      side.Execute("delete from depositintents where groupkey=?", {key});
    });
  };
  // A deposit asked for by a run that stopped before recording it.
  if (const auto noted = FindNotedDeposit(s, side, key)) {
    db::RecordSet intent = side.OpenRecordset(
        "select settled from depositintents where groupkey=? order by id desc limit 1", {key});
    intent.MoveFirst();
    // The group's settle records of sales still held wait for them, as below.
    std::vector<std::int64_t> keep;
    for (settles.MoveFirst(); !settles.Eof(); settles.MoveNext()) {
      if (held.HoldsSaleOf(settles.Field("transaction_id"))) {
        keep.push_back(settles.Field("id").Integer());
      }
    }
    record_deposit(*noted, Split(intent.Text("settled")), keep);
    messages_.Show("SYNC:  The deposit of settlement " + group_name +
                   " is already in the company file, not made again.");
    s.End();
    return;
  }
  side.Execute("delete from depositintents where groupkey=?", {key});

  // The payments waiting for deposit, as records: found by exact TxnID or reference number.
  std::vector<sdk::Record> waiting;
  {
    const sdk::MsgSetResponse rs = a_KJFunctions::QueryPaymentsToDeposit(s);
    if (const auto* list = a_KJFunctions::SdkCall([&] { return rs.at(0).list(); })) waiting = *list;
  }

  struct Line {
    std::string txn_id, line_id;
  };
  std::vector<Line> lines;
  std::vector<std::string> settled;  // gateway ids flagged once the deposit is confirmed
  std::set<std::string> seen;
  // Settle records of a transaction whose sale waits to be posted: kept for the run that
  // posts it.
  std::vector<std::int64_t> waiting_for_sale;
  for (settles.MoveFirst(); !settles.Eof(); settles.MoveNext()) {
    const std::string id = settles.Text("transaction_id");
    if (!seen.insert(id).second) continue;
    db::RecordSet row = side.OpenRecordset(
        "select * from transactions where transid=? AND (voided<>'X' OR voided is null) AND "
        "(settled<>'X' OR settled is null) AND (return<>'X' OR return is null) order by id",
        {id});
    if (row.Eof()) {
      if (held.HoldsSaleOf(settles.Field("transaction_id"))) {
        waiting_for_sale.push_back(settles.Field("id").Integer());
      }
      continue;
    }
    row.MoveFirst();
    const std::string reftype = row.Text("reftype");
    const std::string refnum = row.Text("refnum");
    const bool by_txn_id = kPaymentRefTypes.contains(reftype);
    const std::string wanted = by_txn_id ? refnum : "G" + id;
    auto it = waiting.end();
    if (!wanted.empty()) {
      it = std::find_if(waiting.begin(), waiting.end(), [&](const sdk::Record& w) {
        return w.Get(by_txn_id ? "TxnID" : "RefNumber").value_or("") == wanted;
      });
    }
    if (it != waiting.end()) {
      Line line{it->Get("TxnID").value_or(""), it->Get("TxnLineID").value_or("")};
      if (!line.txn_id.empty() && (by_txn_id || !line.line_id.empty())) {
        lines.push_back(std::move(line));
        waiting.erase(it);  // a waiting payment goes into one line only
      }
    }
    settled.push_back(id);
  }

  // The group's records are done with, but for those whose sale is still to be posted.
  auto release_group = [&] {
    held.ReleaseWhere(group, {group_key});
    for (const std::int64_t row_id : waiting_for_sale) held.Hold(row_id);
  };
  if (lines.empty()) {
    // Nothing waits for deposit: no deposit, and nothing flagged.
    messages_.Show("SYNC:  No payment of settlement " + group_name + " waits for deposit.");
    release_group();
    s.End();
    return;
  }

  {
    std::string noted_lines, noted_ids;
    for (const Line& line : lines) noted_lines += line.txn_id + "/" + line.line_id + ";";
    for (const auto& id : settled) noted_ids += id + ";";
    side.Execute("insert into depositintents(groupkey, lines, settled, noted) values(?,?,?,?)",
                 {key, noted_lines, noted_ids, kj::FormatGeneralDate(kj::LogNow())});
  }
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    sdk::Record& f = set.Append(sdk::RequestKind::kDepositAdd).fields();
    f.SetRef("DepositToAccountRef", bank_account);
    for (const Line& line : lines) {
      sdk::Record& l = f.Append("DepositLine");
      l.Set("TxnID", line.txn_id);
      if (!line.line_id.empty()) l.Set("TxnLineID", line.line_id);
    }
  });
  const sdk::MsgSetResponse rs = s.Execute(set, "ProcessSettles");
  const sdk::Record* deposit = a_KJFunctions::SdkCall([&] { return rs.at(0).record(); });
  if (!deposit || rs.at(0).status_code() != 0) {
    // Nothing was made: nothing to recognise later.
    side.Execute("delete from depositintents where groupkey=?", {key});
    held.HoldWhere(group, {group_key});
    ReportRefusal("ProcessSettles", company_, "record the deposit of settlement " + group_name,
                  rs.at(0));
    s.End();
    return;
  }
  const std::string deposit_id = deposit->Get("TxnID").value_or("0");
  record_deposit(deposit_id, settled, waiting_for_sale);
  s.End();
}

std::optional<std::string> Posting::FindNotedDeposit(a_KJFunctions::Session& s, db::Database& side,
                                                     const std::string& group_key) {
  db::RecordSet intent = side.OpenRecordset(
      "select lines from depositintents where groupkey=? order by id desc limit 1", {group_key});
  if (intent.Eof()) return std::nullopt;
  intent.MoveFirst();
  const std::vector<std::string> wanted = Split(intent.Text("lines"));
  if (wanted.empty()) return std::nullopt;
  sdk::MsgSetRequest set = s.NewMessageSet();
  a_KJFunctions::SdkCall([&] { set.Append(sdk::RequestKind::kDepositQuery); });
  const sdk::MsgSetResponse rs = s.Execute(set, "ProcessSettles");
  return a_KJFunctions::SdkCall([&]() -> std::optional<std::string> {
    const sdk::Response& r = rs.at(0);
    if (r.status_code() == sdk::values::kStatusNoMatch) return std::nullopt;
    if (r.status_code() != sdk::values::kStatusOk) {
      throw kj::AppError(
          r.status_code(), "Tessaro",
          "Tessaro did not answer the look-up of the deposits: " + r.status_message());
    }
    if (r.list() == nullptr) return std::nullopt;
    for (const sdk::Record& d : *r.list()) {
      if (d.Get("Memo").value_or("").starts_with("VOID:")) continue;
      std::set<std::string> has;
      for (const sdk::Record* line : d.Items("DepositLine")) {
        has.insert(line->Get("TxnID").value_or("") + "/" + line->Get("TxnLineID").value_or(""));
      }
      // Every line the run asked for; a line asked without a line id matches the payment's.
      const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
        if (has.contains(w)) return true;
        if (!w.ends_with("/")) return false;
        return std::any_of(has.begin(), has.end(),
                           [&](const std::string& h) { return h.starts_with(w); });
      });
      if (all) return d.Get("TxnID").value_or("0");
    }
    return std::nullopt;
  });
}

}  // namespace kj::reconcile
