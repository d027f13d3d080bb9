// The settlements step: one deposit per settled processor batch or settle date.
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

// One settlement group as the settlements step deposits it.
struct Posting::SettleGroup {
  a_KJFunctions::Session& s;
  db::Database& side;
  HeldRecords& held;
  const std::string& group;        // the condition over gatewaydata
  const db::Value& group_key;      // its parameter
  std::string key;                 // the same as text: the noted intent's group key
  std::int64_t batch_id;
  const std::string& bank_account;
  const std::string& group_name;   // as the message lines name it
};

// The payments of a group's settle records that wait for deposit, and what the deposit settles.
struct Posting::DepositPlan {
  struct Line {
    std::string txn_id, line_id;
  };
  std::vector<Line> lines;
  std::vector<std::string> settled;  // gateway ids flagged once the deposit is confirmed
  // Settle records of a transaction whose sale waits to be posted: kept for the run that posts
  // it.
  std::vector<std::int64_t> waiting_for_sale;
};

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
  SettleGroup g{s, side, held, group, group_key, group_key.AsText(), batch_id, bank_account,
                group_name};
  side.Execute(kCreateDepositIntents);
  if (!FinishNotedDeposit(g, settles)) {
    side.Execute("delete from depositintents where groupkey=?", {g.key});
    const DepositPlan plan = PlanDeposit(g, settles);
    if (!plan.waiting_for_sale.empty()) {
      // A sale of the settlement is held, not posted (the ledger refused it, its sender still
      // posts it): the bank made one deposit of the whole settlement, so the books make one
      // too, once every sale of it is posted. Depositing the posted ones now would leave two
      // deposits for one bank line.
      held.HoldWhere(group, {group_key});
      const std::size_t n = plan.waiting_for_sale.size();
      messages_.Show("SYNC:  Settlement " + group_name + " is not deposited by this run: " +
                     std::to_string(n) + (n == 1 ? " of its sales is" : " of its sales are") +
                     " held, not posted.  The run that posts " + (n == 1 ? "it" : "them") +
                     " deposits the whole settlement once.");
    } else if (plan.lines.empty()) {
      // Nothing waits for deposit: no deposit, and nothing flagged; the group's records are done
      // with, but for those whose sale is still to be posted.
      messages_.Show("SYNC:  No payment of settlement " + group_name + " waits for deposit.");
      held.ReleaseWhere(group, {group_key});
      for (const std::int64_t row_id : plan.waiting_for_sale) held.Hold(row_id);
    } else {
      AskDeposit(g, plan);
    }
  }
  s.End();
}

void Posting::RecordDeposit(const SettleGroup& g, const std::string& deposit_id,
                            const std::vector<std::string>& ids,
                            const std::vector<std::int64_t>& keep) {
  db::InImmediateTransaction(g.side, [&] {
    for (const auto& id : ids) {
      g.side.Execute("UPDATE transactions SET settled='X', settleddate=? WHERE transid=?",
                     {kj::FormatGeneralDate(kj::LogNow()), id});
    }
    sidedb::InsertTransactionRow(g.side, deposit_id, "Deposit", "0", std::to_string(g.batch_id),
                                 "0");
    g.side.Execute("insert into syncdetaillog(batchid,action,record,identifier) values(?,?,?,?)",
                   {g.batch_id, "Add", "Deposit", deposit_id});
    g.held.ReleaseWhere(g.group, {g.group_key});
    for (const std::int64_t row_id : keep) g.held.Hold(row_id);
    g.side.Execute("delete from depositintents where groupkey=?", {g.key});
  });
}

bool Posting::FinishNotedDeposit(const SettleGroup& g, db::RecordSet& settles) {
  const auto noted = FindNotedDeposit(g.s, g.side, g.key);
  if (!noted) return false;
  db::RecordSet intent = g.side.OpenRecordset(
      "select settled from depositintents where groupkey=? order by id desc limit 1", {g.key});
  intent.MoveFirst();
  // The group's settle records of sales still held wait for them, as a new deposit's do.
  std::vector<std::int64_t> keep;
  for (settles.MoveFirst(); !settles.Eof(); settles.MoveNext()) {
    if (g.held.HoldsSaleOf(settles.Field("transaction_id"))) {
      keep.push_back(settles.Field("id").Integer());
    }
  }
  RecordDeposit(g, *noted, Split(intent.Text("settled")), keep);
  messages_.Show("SYNC:  The deposit of settlement " + g.group_name +
                 " is already in the company file, not made again.");
  return true;
}

Posting::DepositPlan Posting::PlanDeposit(const SettleGroup& g, db::RecordSet& settles) {
  // The payments waiting for deposit, as records: found by exact TxnID or reference number.
  std::vector<sdk::Record> waiting;
  {
    const sdk::MsgSetResponse rs = a_KJFunctions::QueryPaymentsToDeposit(g.s);
    if (const auto* list = a_KJFunctions::SdkCall([&] { return rs.at(0).list(); })) waiting = *list;
  }
  DepositPlan plan;
  std::set<std::string> seen;
  for (settles.MoveFirst(); !settles.Eof(); settles.MoveNext()) {
    const std::string id = settles.Text("transaction_id");
    if (!seen.insert(id).second) continue;
    // The row that names the transaction's accounting entry: a batch notes the charge sent
    // (refnum "0") before the payment it posts has a row of its own, and an unknown outcome's
    // row names none. A transaction whose rows name no entry yet is not in the books: nothing
    // to deposit, and it is not flagged, so the run that posts it deposits it.
    db::RecordSet row = g.side.OpenRecordset(
        "select * from transactions where transid=? AND (voided<>'X' OR voided is null) AND "
        "(settled<>'X' OR settled is null) AND (return<>'X' OR return is null) AND "
        "((ifnull(refnum,'')<>'' AND refnum<>'0' AND ifnull(reftype,'')<>'Unknown') OR "
        "reftype='SalesOrder') order by id",
        {id});
    if (row.Eof()) {
      if (g.held.HoldsSaleOf(settles.Field("transaction_id"))) {
        plan.waiting_for_sale.push_back(settles.Field("id").Integer());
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
      DepositPlan::Line line{it->Get("TxnID").value_or(""), it->Get("TxnLineID").value_or("")};
      if (!line.txn_id.empty() && (by_txn_id || !line.line_id.empty())) {
        plan.lines.push_back(std::move(line));
        waiting.erase(it);  // a waiting payment goes into one line only
      }
    }
    plan.settled.push_back(id);
  }
  return plan;
}

void Posting::AskDeposit(const SettleGroup& g, const DepositPlan& plan) {
  // Noted before the request, so a run that stops before recording the deposit lets the next
  // one recognise it (FinishNotedDeposit).
  {
    std::string noted_lines, noted_ids;
    for (const DepositPlan::Line& line : plan.lines) {
      noted_lines += line.txn_id + "/" + line.line_id + ";";
    }
    for (const auto& id : plan.settled) noted_ids += id + ";";
    g.side.Execute("insert into depositintents(groupkey, lines, settled, noted) values(?,?,?,?)",
                   {g.key, noted_lines, noted_ids, kj::FormatGeneralDate(kj::LogNow())});
  }
  sdk::MsgSetRequest set = g.s.NewMessageSet();
  a_KJFunctions::SdkCall([&] {
    sdk::Record& f = set.Append(sdk::RequestKind::kDepositAdd).fields();
    f.SetRef("DepositToAccountRef", g.bank_account);
    for (const DepositPlan::Line& line : plan.lines) {
      sdk::Record& l = f.Append("DepositLine");
      l.Set("TxnID", line.txn_id);
      if (!line.line_id.empty()) l.Set("TxnLineID", line.line_id);
    }
  });
  const sdk::MsgSetResponse rs = g.s.Execute(set, "ProcessSettles");
  const sdk::Record* deposit = a_KJFunctions::SdkCall([&] { return rs.at(0).record(); });
  if (!deposit || rs.at(0).status_code() != 0) {
    // Nothing was made: nothing to recognise later.
    g.side.Execute("delete from depositintents where groupkey=?", {g.key});
    g.held.HoldWhere(g.group, {g.group_key});
    ReportRefusal("ProcessSettles", company_,
                  "record the deposit of settlement " + g.group_name, rs.at(0));
    return;
  }
  RecordDeposit(g, deposit->Get("TxnID").value_or("0"), plan.settled, plan.waiting_for_sale);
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