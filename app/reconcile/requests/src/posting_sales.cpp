// The sales step: each imported sale, offline sale, capture, refund and credit posted once.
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

// One imported record as the sales step posts it: where it is, what it says, and what the
// decisions below learn of it on the way.
struct Posting::SaleRow {
  SaleRow(a_KJFunctions::Session& session, db::Database& side_db, HeldRecords& held_records,
          const db::RecordSet& at, std::int64_t batch, const SalesAccounts& run_accounts)
      : s(session), side(side_db), held(held_records), rows(at), batch_id(batch),
        accounts(run_accounts) {}

  a_KJFunctions::Session& s;
  db::Database& side;
  HeldRecords& held;
  const db::RecordSet& rows;  // at the record
  std::int64_t batch_id;
  const SalesAccounts& accounts;
  std::int64_t row_id = 0;
  std::string id, action, amount_text, date_text;
  std::int64_t cents = 0;                 // once NoAmountToPost passed it
  std::chrono::year_month_day date{};     // once NoPostingDate passed it
  const LedgerCharge* charge = nullptr;   // the ledger's charge of the transaction, if any
  // A taken posting that is not made (refused, or a failure that stops the step) is given back,
  // so the next run can take it.
  bool taken = false;
  bool made = false;

  // What was made, recorded with the release of the held record in one transaction.
  void Record(const std::vector<PostedEntry>& entries, bool detail) const {
    RecordPosted(side, held, row_id, id, action, amount_text, date_text, entries, batch_id,
                 detail);
  }
};

void Posting::ProcessSales(std::int64_t batch_id, const SalesAccounts& accounts) {
  if (!application_lost_.empty()) return;
  WithSessionHandler("ProcessSales", company_, [&](a_KJFunctions::Session& s) {
    db::Database side = OpenSide(Database());
    side.Execute(kCreatePosted);
    // Each record is looked up here before it is posted: the look-up must not grow with the run.
    side.Execute("create index if not exists postedactions_transid on postedactions(transid)");
    HeldRecords held(side);
    held_for_ledger_ = 0;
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
        SaleRow r(s, side, held, rows, batch_id, accounts);
        r.row_id = rows.Field("id").Integer();
        unresolved = r.row_id;
        r.id = rows.Text("transaction_id");
        r.action = rows.Text("action_type");
        r.amount_text = rows.Field("amount").IsNull() ? "" : rows.Text("amount");
        r.date_text = rows.Text("date");
        PostSale(r);
      }
      unresolved = std::numeric_limits<std::int64_t>::max();
      HeldForTheLedgerLine();
      s.End();
    } catch (...) {
      KeepUnresolved(held, std::string("(") + kSalesRows + ") and id>=?", unresolved);
      HeldForTheLedgerLine();
      throw;
    }
  }, *this);
}

void Posting::PostSale(SaleRow& r) {
  if (PostedBefore(r) || WaitsForItsSender(r)) return;
  // A sale or credit the run holds while the ledger cannot be read gets no entry: told as held.
  if (!ledger_failed_ || (r.action != "sale" && r.action != "credit")) {
    messages_.Show("SYNC:  Processing Sales, Creating Ledger Entry.  Transaction ID:" + r.id);
  }
  if (NoAmountToPost(r) || NoPostingDate(r) || FoundInCompanyFile(r) || WaitsForAPerson(r) ||
      PostedAsReviewed(r) || HeldForTheLedger(r) || PostingTakenElsewhere(r)) {
    return;
  }
  struct GiveBack {
    Posting& posting;
    const SaleRow& r;
    ~GiveBack() {
      if (r.taken && r.charge != nullptr && !r.made) posting.GiveBackLedgerPosting(*r.charge);
    }
  } give_back{*this, r};
  if (PostedAsChargePayment(r)) return;
  PostJournalEntry(r, CustomerOfSale(r));
}

bool Posting::PostedBefore(SaleRow& r) {
  db::RecordSet posted = r.side.OpenRecordset(
      "select id from postedactions where transid=? and action=? and amount=? and date=?",
      {r.id, r.action, r.amount_text, r.date_text});
  if (posted.Eof()) return false;
  r.held.Release(r.row_id);
  const LedgerCharge* charge = nullptr;
  if (const auto open = ledger_open_.find(r.id); open != ledger_open_.end()) {
    charge = &open->second;
  } else if (const auto closed = ledger_found_.find(r.id); closed != ledger_found_.end()) {
    charge = &closed->second;
  }
  if (charge != nullptr && charge->pays_items && BookedAsJournalOnly(r.side, r.id)) {
    // Booked as a journal entry (by a run that could not read the ledger, or before the line
    // was known): the money is in the books, but what it was charged for is still open.
    messages_.Show("The charge of Transaction ID:" + r.id + " for '" + charge->payer +
                   "' is in the company file as a journal entry, which pays nothing it was "
                   "charged for: the payer stays held until a person settles it (" +
                   ReplaceByHand(*charge, r.id) + ").");
    ledger_open_.erase(r.id);
    ledger_found_.erase(r.id);
    return true;
  }
  LedgerPosted(r.id, "posted G" + r.id);
  return true;
}

bool Posting::HeldForTheLedger(SaleRow& r) {
  if (!ledger_failed_ || (r.action != "sale" && r.action != "credit")) return false;
  r.held.Hold(r.row_id);
  ++held_for_ledger_;
  return true;
}

void Posting::HeldForTheLedgerLine() {
  if (held_for_ledger_ == 0) return;
  const bool one = held_for_ledger_ == 1;
  messages_.Show("SYNC:  " + std::to_string(held_for_ledger_) +
                 (one ? " gateway sale or credit is" : " gateway sales and credits are") +
                 " held, not posted: " +
                 (ledger_list_unread_
                      ? std::string("the gateway's transaction list could not be read into the "
                                    "charge ledger")
                      : std::string("the charge ledger cannot be read")) +
                 ", so this run cannot tell whether " + (one ? "it pays" : "they pay") +
                 " an invoice, a balance or a bill.  The first run after " +
                 (ledger_list_unread_ ? "the list can be read" : "the ledger can be read again") +
                 " posts " + (one ? "it." : "them."));
  held_for_ledger_ = 0;
}

bool Posting::WaitsForItsSender(SaleRow& r) {
  const auto left = LeftToItsSender(r.id);
  if (!left) return false;
  messages_.Show(*left);
  r.held.Hold(r.row_id);
  return true;
}

bool Posting::WaitsForAPerson(SaleRow& r) {
  const auto untold = WhoseItIsUntold(r.id);
  if (!untold) return false;
  messages_.Show(*untold);
  r.held.Hold(r.row_id);
  return true;
}

bool Posting::NoAmountToPost(SaleRow& r) {
  bool inexact = false;
  const auto cents = PostingAmountCents(r.amount_text, &inexact);
  if (inexact) {
    // Rounding would post another amount than the gateway moved.
    ReportProblem("ProcessSales", company_,
                  "the amount \"" + r.amount_text + "\" of Transaction ID:" + r.id +
                      " is not a whole number of cents; the record is skipped.");
    r.held.Release(r.row_id);
    return true;
  }
  if (!cents) {
    messages_.Show("Transaction ID:" + r.id + " SKIPPED.  Amount is null");
    r.held.Release(r.row_id);
    return true;
  }
  if (*cents == 0) {
    // A zero entry moves nothing, and the application refuses one that balances nothing.
    messages_.Show(NothingToPostLine(r.id));
    r.Record({}, false);
    return true;
  }
  r.cents = *cents;
  return false;
}

bool Posting::NoPostingDate(SaleRow& r) {
  const auto date = PostingDate(kind_, r.date_text);
  if (date) {
    r.date = *date;
    return false;
  }
  // One bad record must not hold back the rest of the run.
  ReportProblem("ProcessSales", company_,
                "the date \"" + r.date_text + "\" of Transaction ID:" + r.id +
                    " is not a date; the record is skipped.");
  r.held.Release(r.row_id);
  return true;
}

bool Posting::FoundInCompanyFile(SaleRow& r) {
  std::optional<GatewayRecord> found;
  try {
    found = FindGatewayRecord(r.s, r.id);
  } catch (const kj::AppError&) {
    // No application to ask: the step ends here, the rest held.
    if (NoteApplicationLost(std::current_exception())) throw;
    // The company file cannot tell whether it holds the record: kept for the next run.
    r.held.Hold(r.row_id);
    kj::ReportHandledError(kObject, "ProcessSales", company_, std::current_exception());
    return true;
  }
  if (const auto open = ledger_open_.find(r.id); open != ledger_open_.end()) {
    r.charge = &open->second;
  } else if (const auto closed = ledger_found_.find(r.id); closed != ledger_found_.end()) {
    r.charge = &closed->second;
  }
  if (!found) return false;
  // Posted before by a payment window or an earlier run whose side-database row was not
  // written: recorded now, so voids and settlements find it, and not posted again.
  messages_.Show(AlreadyPostedLine(*found, r.id));
  r.Record({{found->reftype, found->txn_id}}, false);
  if (r.charge != nullptr && r.charge->pays_items && !r.charge->closed &&
      found->reftype == "Journal") {
    // The money is in the books but the payer's balance, invoices or bill are still open: the
    // charge stays open, its payer held, for a person to settle.
    messages_.Show("The charge of Transaction ID:" + r.id + " for '" + r.charge->payer +
                   "' is in the company file as a journal entry, which pays nothing it was "
                   "charged for: the payer stays held until a person settles it (" +
                   ReplaceByHand(*r.charge, r.id) + ").");
  } else {
    LedgerPosted(r.id, found->kind + " G" + r.id);
  }
  return true;
}

bool Posting::PostedAsReviewed(SaleRow& r) {
  if (!IsReviewed(r.rows)) return false;
  // A manual run that stopped left it held with the person's review: posted as they chose, to
  // the accounts their run would have used.
  PostReviewed(r.side, r.held, r.rows, r.row_id, r.cents, r.batch_id, r.accounts);
  return true;
}

bool Posting::PostingTakenElsewhere(SaleRow& r) {
  if (r.charge == nullptr) return false;
  if (!r.charge->closed) {
    // Of this run, another run and the program that charged it, one writes the entry.
    if (!TakeLedgerPosting(*r.charge, r.id)) {
      r.held.Hold(r.row_id);
      if (ledger_failed_) ++held_for_ledger_;
      return true;
    }
    r.taken = true;
    return false;
  }
  // The sale of a line closed as not charged or released is the payer's payment, applied as an
  // open line's found sale is: its invoice while that is open, then the payer's other open
  // invoices, the rest listed as credit. Only where a later gateway sale of the ledger paid the
  // invoice are there two charges: the sale is then booked as any sale and listed beside it. An
  // invoice paid by other means (a check a second user recorded) leaves one charge.
  bool owed = true;
  if (!r.charge->invoice.empty() && !r.charge->first_trans_id.empty()) {
    const auto invoice = CustomersInvoice(r.s, r.charge->payer, r.charge->invoice);
    owed = invoice && invoice->open_cents > 0;
  }
  bool claimed = false;
  if (owed && !ledger_failed_) {
    try {
      claimed = Ledger().ClaimFound(r.charge->line, r.id);
    } catch (...) {
      ReportLedgerFailure();
    }
  }
  if (claimed) {
    r.taken = true;
  } else if (ledger_failed_) {
    // The ledger failed on the claim: the sale may still pay the line's invoice.
    r.held.Hold(r.row_id);
    ++held_for_ledger_;
    r.charge = nullptr;
    return true;
  } else {
    NoteTwice(*r.charge, r.id, "It is posted as any sale is");
    r.charge = nullptr;
  }
  return false;
}

std::optional<std::string> Posting::RecordedByHand(SaleRow& r) {
  const LedgerCharge& c = *r.charge;
  char from[16];
  std::snprintf(from, sizeof from, "%04d-%02u-%02u", static_cast<int>(r.date.year()),
                static_cast<unsigned>(r.date.month()), static_cast<unsigned>(r.date.day()));
  sdk::MsgSetRequest set = r.s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    sdk::Record& q =
        set.Append(c.vendor ? sdk::RequestKind::kBillPaymentQuery
                            : sdk::RequestKind::kReceivePaymentQuery)
            .fields();
    q.Child("EntityFilter").Add("FullName", c.payer);
    q.Child("TxnDateRangeFilter").Set("FromTxnDate", from);
  });
  const sdk::MsgSetResponse rs = r.s.Execute(set, "ProcessSales");
  std::optional<std::string> found;
  a_KJFunctions::SdkCall([&] {
    const sdk::Response& answer = rs.at(0);
    if (answer.status_code() != sdk::values::kStatusOk &&
        answer.status_code() != sdk::values::kStatusNoMatch) {
      throw kj::AppError(answer.status_code(), "Tessaro",
                         "Tessaro did not answer the look-up of the payments of '" + c.payer +
                             "': " + answer.status_message());
    }
    const auto* list = answer.list();
    if (list == nullptr) return;
    for (const sdk::Record& payment : *list) {
      const std::string ref = payment.Get("RefNumber").value_or("");
      // The program's own payments are "G<transaction id>": another sale's, not this one's.
      if (ref.size() > 1 && ref[0] == 'G' &&
          ref.find_first_not_of("0123456789", 1) == std::string::npos) {
        continue;
      }
      if (payment.GetCents(c.vendor ? "Amount" : "TotalAmount").value_or(-1) != r.cents) continue;
      found = "'" + ref + "' of " + payment.Get("TxnDate").value_or("");
      return;
    }
  });
  return found;
}

bool Posting::PostedAsChargePayment(SaleRow& r) {
  if (r.charge == nullptr || !r.charge->pays_items) return false;
  if (r.charge->vendor ? r.action != "credit" : r.action != "sale") return false;
  // A sale whose outcome its sender never learnt (its reply lost, or found while the ledger
  // could not vouch for the past): a payment a person recorded by hand for the same payer and
  // amount since the sale may be this very sale, and a second booking would put the money in
  // the books twice. The person says which.
  if (const std::optional<std::string> hand =
          r.charge->found_in_list ? RecordedByHand(r) : std::nullopt) {
    const std::string amount = kj::ledger::AmountText(r.cents);
    const std::string kind = r.charge->vendor ? "bill payment" : "received payment";
    messages_.Show("Transaction ID:" + r.id + " of " + amount + " for '" + r.charge->payer +
                   "' is not posted: the company file holds a " + kind + " of " + amount +
                   (r.charge->vendor ? " to '" : " from '") + r.charge->payer +
                   "' recorded by hand since the sale (reference " + *hand +
                   "), which may be this sale.  If it is, change that payment's reference to G" +
                   r.id + "; if it is not, record the " + kind + " G" + r.id + " of " + amount +
                   " in the company file.  The next run finds it there.");
    r.held.Hold(r.row_id);
    return true;
  }
  // A charge of the ledger that paid a balance, invoices or a bill is posted as that payment,
  // which closes the items and the charge; a journal entry would leave both open and the payer
  // charged again by the next batch.
  std::string txn_id;
  if (!PostLedgerPayment(r.s, *r.charge, r.id, r.cents, r.date, r.accounts, txn_id)) {
    r.held.Hold(r.row_id);
    return true;
  }
  const bool bill = r.charge->vendor;
  const std::string kind = bill ? "bill payment" : "received payment";
  const std::string reftype = bill ? "BillPayment" : "ReceivePayment";
  messages_.Show("Posted as the " + kind + " G" + r.id + " of '" + r.charge->payer +
                 "'.  Transaction ID:" + r.id);
  r.made = true;
  r.Record({{reftype, txn_id}}, true);
  LedgerPosted(r.id, kind + " G" + r.id);
  return true;
}

std::string Posting::CustomerOfSale(SaleRow& r) {
  const db::RecordSet& rows = r.rows;
  std::string customer = rows.Text("customername");
  if (r.accounts.link_customers && customer.empty()) {
    auto field = [&](std::string_view name) -> std::optional<std::string> {
      const db::Value& v = rows.Field(name);
      if (v.IsNull()) return std::nullopt;
      return v.AsText();
    };
    customer = MakeNewCustName(field("company"), field("first_name"), field("last_name"));
    if (customer.empty()) {
      messages_.Show(
          "Cannot create customer - not enough information available.  Transaction ID:" + r.id);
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
                       " Created.  Transaction ID:" + r.id);
      } else if (!a_KJFunctions::DoesCustomerExistByKJCustName(company_, customer).EqualsZero()) {
        messages_.Show("No Customer Match Found, Existing Customer " + named +
                       " Used.  Transaction ID:" + r.id);
      } else {
        messages_.Show("No Customer Match Found, Customer " + named +
                       " Could Not Be Created; Posted Without A Customer.  Transaction ID:" +
                       r.id);
        customer.clear();
      }
    }
  }
  if (customer.size() > 42) customer.resize(42);
  return r.accounts.link_customers ? customer : std::string();
}

void Posting::PostJournalEntry(SaleRow& r, const std::string& customer) {
  const bool sale = r.action == "sale" || r.action == "offline" || r.action == "capture";
  sdk::MsgSetRequest set = r.s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    sdk::Record& f = set.Append(sdk::RequestKind::kJournalEntryAdd).fields();
    f.SetDate("TxnDate", r.date);
    f.Set("RefNumber", "G" + r.id);
    auto line = [&](std::string_view side_name, const std::string& account) {
      sdk::Record& l = f.Append(side_name);
      l.SetRef("AccountRef", account);
      l.SetCents("Amount", r.cents);
      l.Set("Memo", r.id);
      if (!customer.empty()) l.SetRef("EntityRef", customer);
    };
    // The revenue line first, then the asset line.
    line(sale ? "JournalCreditLine" : "JournalDebitLine", r.accounts.revenue);
    line(sale ? "JournalDebitLine" : "JournalCreditLine", r.accounts.asset);
  });
  const sdk::MsgSetResponse rs = r.s.Execute(set, "ProcessSales");
  const sdk::Record* entry = a_KJFunctions::SdkCall([&] { return rs.at(0).record(); });
  if (!entry || rs.at(0).status_code() != 0) {
    r.held.Hold(r.row_id);
    ReportRefusal("ProcessSales", company_, "record the journal entry of Transaction ID:" + r.id,
                  rs.at(0));
    return;
  }
  const std::string txn_id = entry->Get("TxnID").value_or("0");
  r.made = true;
  r.Record({{"Journal", txn_id}}, true);
  LedgerPosted(r.id, "journal entry G" + r.id);
}

}  // namespace kj::reconcile
