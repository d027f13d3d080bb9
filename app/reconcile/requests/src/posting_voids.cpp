// The voids step: what the program recorded for a voided or returned transaction undone.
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
    a_KJFunctions::ClosingOnFailure(s, [&] {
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
    });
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


}  // namespace kj::reconcile
