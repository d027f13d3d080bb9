// The sales step's dealings with the charge ledger: the charges the imported list resolves,
// the sales of closed lines, sales charged twice, and the payments of found charges.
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

}  // namespace internal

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

std::string Posting::ReplaceByHand(const LedgerCharge& charge, const std::string& id) const {
  kj::ledger::ChargeEntry e;
  e.company = company_;
  e.payer = charge.payer;
  e.cents = charge.cents;
  e.trans_id = id;
  e.pays = charge.vendor               ? "bill " + charge.bill
           : !charge.invoice.empty() ? "invoice " + charge.invoice
                                     : "balance";
  e.path = std::string(charge.vendor ? kj::ledger::kPathVendorBatch : kj::ledger::kPathBatch);
  return kj::ledger::ReplaceJournalEntry(e, company_);
}

void Posting::ReportLedgerFailure() {
  if (ledger_failed_) return;
  ledger_failed_ = true;
  kj::AppError e = kj::AppErrorFrom(std::current_exception());
  // The ledger's own words close with what they mean for a charge; a reconciliation charges
  // nobody, and what it does instead is what the person needs to know.
  std::string text = kj::ledger::LedgerFailureCause(e.description());
  text +=
      ": the gateway's sales and credits this run cannot tell the payer of are held, not "
      "posted, until a run can read ";
  text += ledger_list_unread_ ? "the gateway's transaction list into the ledger" : "the ledger";
  kj::ReportHandledError(kObject, "ProcessSales", company_,
                         std::make_exception_ptr(kj::AppError(e.kind(), e.number32(), e.source(), text)));
}

void Posting::ResolveLedgerCharges(db::Database& side) {
  namespace ledger = kj::ledger;
  ledger_open_.clear();
  ledger_live_.clear();
  ledger_undecided_.clear();
  try {
    ledger::ChargeLedger& book = Ledger();
    // A stretch of the past the ledger cannot vouch for and whose list was not read: it cannot
    // tell which sales pay what, as when it cannot be read. The list since the ledger's newest
    // line, which this program reads once (a ledger put back with its count lacks the
    // program's sales it shows), is such a stretch too until it was read: imported without
    // their lines, those sales would be booked as nobody's and their payers charged again.
    std::vector<ledger::LedgerGap> gaps = book.GapsToRead(company_);
    if (std::optional<ledger::LedgerGap> start = book.StartToRead(company_)) {
      gaps.push_back(std::move(*start));
    }
    if (!gaps.empty()) {
      ledger_list_unread_ = true;
      throw ledger::LedgerError(gaps.front().why + ", and the gateway's transaction list since " +
                                gaps.front().since.substr(0, 8) +
                                " could not be read into it");
    }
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
      // Every way a line's sale is found in the list (the guard, a reconciliation, the reading
      // of an unvouched stretch) records it with this reason.
      c.found_in_list = e.path == ledger::kPathFoundInList ||
                        e.reason.starts_with("found in the gateway's transaction list");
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
        } else if (const auto other = ledger_open_.find(e.trans_id);
                   other != ledger_open_.end() && other->second.payer != e.payer) {
          // One sale, several payers it may be: posted as none of theirs.
          std::vector<std::string>& payers = ledger_undecided_[e.trans_id];
          if (payers.empty()) payers.push_back(other->second.payer);
          payers.push_back(e.payer);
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
    for (const auto& [id, payers] : ledger_undecided_) ledger_open_.erase(id);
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
                                      rows.Text("amount"), rows.Text(it->match_element)}) ||
            !ledger::OrderIdAllows(*it, rows.Text("order_id"))) {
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
        ledger_open_[id].found_in_list = true;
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

std::optional<std::string> Posting::WhoseItIsUntold(const std::string& id) const {
  const auto undecided = ledger_undecided_.find(id);
  if (undecided == ledger_undecided_.end()) return std::nullopt;
  std::string names;
  const std::vector<std::string>& payers = undecided->second;
  for (std::size_t i = 0; i < payers.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == payers.size() ? " or " : ", ") + ("'" + payers[i] + "'");
  }
  return "Transaction ID:" + id + " may be the payment of " + names +
         ": the company file cannot tell whose it is, so it is posted as nobody's and each of "
         "them stays held.  Record the received payment G" + id +
         " from the one who paid it in the company file; the next run finds it there.";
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
  if (ledger_failed_) return false;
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
    // Unknown who posts it: held (PostingTakenElsewhere) until the ledger can be read.
    ReportLedgerFailure();
    return false;
  }
}

void Posting::GiveBackLedgerPosting(const LedgerCharge& charge) {
  if (ledger_failed_) return;
  try {
    // A sale found in the list stays one: the next run still looks for a payment recorded by
    // hand beside it.
    Ledger().Record(charge.line, kj::ledger::ChargeState::kNotPosted, "",
                    charge.found_in_list
                        ? "found in the gateway's transaction list; a reconciliation could not "
                          "record it"
                        : "a reconciliation could not record it");
  } catch (...) {
    ReportLedgerFailure();
  }
}

void Posting::LedgerPosted(const std::string& id, const std::string& reference) {
  if (ledger_failed_ || (!ledger_open_.contains(id) && !ledger_found_.contains(id) &&
                         !ledger_undecided_.contains(id))) {
    return;
  }
  try {
    Ledger().PostedByTransaction(company_, id, reference);
    ledger_open_.erase(id);
    ledger_found_.erase(id);
    ledger_undecided_.erase(id);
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
  // The memo and e-mail marks the company asks for, as every received payment of a charge.
  a_KJFunctions::WritePaymentNotes(company_, charge.payer, "", *payment);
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
    // Listed in its own words, also beside a late outcome that listed the sale before.
    if (Ledger().NoteCreditOfSale(company_, charge.line, charge.first_trans_id, id, text)) {
      messages_.Show("Credit not applied: " + text + ".");
    }
  } catch (...) {
    ReportLedgerFailure();
  }
}


}  // namespace kj::reconcile
