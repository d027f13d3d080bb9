#include "app/reconcile/posting.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "app/accounting/customer_lookups.h"
#include "app/accounting/customer_writes.h"
#include "app/accounting/round_trip.h"
#include "app/accounting/voids.h"
#include "app/reconcile/customer_directory.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"
#include "platform/win/known_folders.h"

namespace kj::reconcile {

namespace sdk = platform::sdk;
namespace db = platform::db;

namespace {

constexpr char kObject[] = "a_PaymentFunctions";

// Our own record of what was posted, so that the same gateway action is never posted twice for
// the company, even when an import lists it twice or a run is repeated over the same rows. Kept
// apart from the six tables whose shape other programs read.
constexpr char kCreatePosted[] =
    "create table if not exists postedactions(id INTEGER PRIMARY KEY AUTOINCREMENT, transid,"
    "action,amount,date,refnum)";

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
// `procedure`.
template <typename Body>
void WithSessionHandler(std::string_view procedure, const std::string& company, Body&& body) {
  a_KJFunctions::Session session(company);
  try {
    body(session);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      if (session.manager()) session.CloseForHandler();
    } catch (...) {
    }
    kj::ReportHandledError(kObject, procedure, company, failure);
  }
}

}  // namespace

std::optional<std::chrono::year_month_day> PostingDate(kj::GatewayKind kind,
                                                       std::string_view text) {
  std::size_t pos = 0;
  std::optional<int> y, m, d;
  if (kind == kj::GatewayKind::kQvz) {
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

std::optional<std::int64_t> PostingAmountCents(std::string_view amount) {
  std::string rest;
  for (char c : amount) {
    if (c != '$' && c != ',' && c != ')' && c != '(' && c != '-') rest.push_back(c);
  }
  std::int64_t whole = 0;
  std::size_t pos = 0, int_digits = 0;
  while (pos < rest.size() && IsDigit(rest[pos])) {
    if (++int_digits > 15) return std::nullopt;  // beyond any amount the books can hold
    whole = whole * 10 + (rest[pos++] - '0');
  }
  std::int64_t frac = 0;
  std::size_t frac_digits = 0;
  if (pos < rest.size() && rest[pos] == '.') {
    ++pos;
    while (pos < rest.size() && IsDigit(rest[pos])) {
      if (++frac_digits > 2) return std::nullopt;
      frac = frac * 10 + (rest[pos++] - '0');
    }
  }
  if (pos != rest.size() || int_digits + frac_digits == 0) return std::nullopt;
  if (frac_digits == 1) frac *= 10;
  return whole * 100 + frac;
}

Posting::Posting(const SideDatabase& side, SyncMessages& messages, std::string company,
                 kj::GatewayKind kind)
    : side_(side), messages_(messages), company_(std::move(company)), kind_(kind) {}

std::string Posting::Database() const { return side_.CreateSQLiteDB(company_); }

void Posting::ProcessSales(std::int64_t batch_id, const SalesAccounts& accounts) {
  WithSessionHandler("ProcessSales", company_, [&](a_KJFunctions::Session& s) {
    s.Open();
    db::Database side = OpenSide(Database());
    side.Execute(kCreatePosted);
    db::RecordSet rows = side.OpenRecordset(
        "select * from gatewaydata where (action_type='sale' or action_type='offline' or "
        "action_type='capture' or action_type='refund' or action_type='credit') and amount<>'' "
        "order by id");
    for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext()) {
      const std::string id = rows.Text("transaction_id");
      const std::string action = rows.Text("action_type");
      const std::string amount_text = rows.Field("amount").IsNull() ? "" : rows.Text("amount");
      const std::string date_text = rows.Text("date");

      db::RecordSet posted = side.OpenRecordset(
          "select id from postedactions where transid=? and action=? and amount=? and date=?",
          {id, action, amount_text, date_text});
      if (!posted.Eof()) continue;

      messages_.Show("SYNC:  Processing Sales, Creating Ledger Entry.  Transaction ID:" + id);
      const auto cents = PostingAmountCents(amount_text);
      if (!cents) {
        messages_.Show("Transaction ID:" + id + " SKIPPED.  Amount is null");
        continue;
      }
      const auto date = PostingDate(kind_, date_text);
      if (!date) {
        // One bad record must not hold back the rest of the run.
        ReportProblem("ProcessSales", company_,
                      "the date \"" + date_text + "\" of Transaction ID:" + id +
                          " is not a date; the record is skipped.");
        continue;
      }

      std::string customer = rows.Text("customername");
      if (accounts.link_customers && customer.empty()) {
        messages_.Show("No Customer Match Found, Creating Customer.  Transaction ID:" + id);
        auto field = [&](std::string_view name) -> std::optional<std::string> {
          const db::Value& v = rows.Field(name);
          if (v.IsNull()) return std::nullopt;
          return v.AsText();
        };
        customer = MakeNewCustName(field("company"), field("first_name"), field("last_name"));
        if (customer.empty()) {
          messages_.Show(
              "Cannot create customer - not enough information available.  Transaction ID:" + id);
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
          if (outcome != a_KJFunctions::CreateOutcome::kAdded &&
              a_KJFunctions::DoesCustomerExistByKJCustName(company_, customer).EqualsZero()) {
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
        const bool sale = action == "sale" || action == "offline" || action == "capture";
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
        ReportRefusal("ProcessSales", company_,
                      "record the journal entry of Transaction ID:" + id, rs.at(0));
        continue;
      }
      const std::string txn_id = entry->Get("TxnID").value_or("0");
      side.Execute("insert into postedactions(transid,action,amount,date,refnum) "
                   "values(?,?,?,?,?)",
                   {id, action, amount_text, date_text, txn_id});
      side_.WriteTransactionToSQLite(txn_id, "Journal", id, company_, std::to_string(batch_id),
                                     amount_text);
      side_.WriteSyncDetailLogToSQLite(batch_id, "Add", "Journal", txn_id, company_);
    }
    s.End();
  });
}

void Posting::ProcessVoids(std::int64_t /*batch_id*/) {
  try {
    db::RecordSet rows = OpenSide(Database())
                             .OpenRecordset(
                                 "select * from gatewaydata where (action_type='void' OR "
                                 "action_type='check_return' OR  action_type='check_late_return') "
                                 "order by id");
    const auto total = rows.RecordCount();
    int counter = 0;
    for (rows.MoveFirst(); !rows.Eof(); rows.MoveNext()) {
      ++counter;
      messages_.Show("SYNC:  Processing Voids.  Record #" + std::to_string(counter) + " of " +
                     std::to_string(total));
      a_KJFunctions::VoidKJTransaction(rows.Text("transaction_id"), company_,
                                       rows.Text("action_type"));
    }
  } catch (...) {
    kj::ReportHandledError(kObject, "ProcessVoids", company_, std::current_exception());
  }
}

void Posting::ProcessSettlesOuter(std::int64_t batch_id, const std::string& bank_account) {
  if (bank_account.empty()) {
    ReportProblem("ProcessSettlesOuter", company_,
                  "no bank account is chosen for the deposits; the settlements are left to "
                  "the next run.");
    return;
  }
  std::vector<std::string> batches, dates;
  try {
    db::Database side = OpenSide(Database());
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
  WithSessionHandler("ProcessSettles", company_, [&](a_KJFunctions::Session& s) {
    s.Open();
    db::Database side = OpenSide(Database());
    // A date group takes the records of its own date only, so that no settle record of
    // another date lands in its deposit.
    db::RecordSet settles =
        processor_batch_id.empty()
            ? side.OpenRecordset(
                  "select * from gatewaydata where action_type='settle' and "
                  "CAST(amount AS REAL)>0 and (processor_batch_id='' or processor_batch_id is "
                  "null) and date=? order by id",
                  {date})
            : side.OpenRecordset(
                  "select * from gatewaydata where action_type='settle' and "
                  "CAST(amount AS REAL)>0 and processor_batch_id=? order by id",
                  {processor_batch_id});
    if (settles.Eof()) {
      side_.WriteSyncDetailLogToSQLite(batch_id, "Add", "Deposit", "", company_);
      s.End();
      return;
    }

    // The payments waiting for deposit, as records: found by exact TxnID or reference number.
    std::vector<sdk::Record> waiting;
    {
      sdk::MsgSetRequest set = s.NewMessageSet();
      a_KJFunctions::SdkCall([&] {
        set.Append(sdk::RequestKind::kReceivePaymentToDepositQuery)
            .Include("TxnID")
            .Include("TxnLineID")
            .Include("RefNumber")
            .Include("TxnType");
      });
      const sdk::MsgSetResponse rs = s.Execute(set, "ReturnPaymentsToDeposit");
      if (const auto* list = a_KJFunctions::SdkCall([&] { return rs.at(0).list(); })) waiting = *list;
    }

    struct Line {
      std::string txn_id, line_id;
    };
    std::vector<Line> lines;
    std::vector<std::string> settled;  // gateway ids flagged once the deposit is confirmed
    std::set<std::string> seen;
    for (settles.MoveFirst(); !settles.Eof(); settles.MoveNext()) {
      const std::string id = settles.Text("transaction_id");
      if (!seen.insert(id).second) continue;
      db::RecordSet row = side.OpenRecordset(
          "select * from transactions where transid=? AND (voided<>'X' OR voided is null) AND "
          "(settled<>'X' OR settled is null) AND (return<>'X' OR return is null) order by id",
          {id});
      if (row.Eof()) continue;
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

    if (lines.empty()) {
      // Nothing waits for deposit: no deposit, and the records stay for the next run.
      messages_.Show("SYNC:  No payment of settlement " +
                     (processor_batch_id.empty() ? date : processor_batch_id) +
                     " waits for deposit.");
      s.End();
      return;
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
      ReportRefusal("ProcessSettles", company_,
                    "record the deposit of settlement " +
                        (processor_batch_id.empty() ? date : processor_batch_id),
                    rs.at(0));
      s.End();
      return;
    }
    const std::string deposit_id = deposit->Get("TxnID").value_or("0");
    for (const auto& id : settled) side_.MarkSettled(id, company_);
    side_.WriteTransactionToSQLite(deposit_id, "Deposit", "0", company_, std::to_string(batch_id),
                                   "0");
    side_.WriteSyncDetailLogToSQLite(batch_id, "Add", "Deposit", deposit_id, company_);
    s.End();
  });
}

}  // namespace kj::reconcile
