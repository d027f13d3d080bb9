#include "app/accounting/voids.h"

#include <exception>
#include <optional>
#include <string_view>

#include "app/accounting/round_trip.h"
#include "app/sidedb/side_database.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"
#include "platform/win/known_folders.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;
namespace db = platform::db;

namespace {

constexpr char kObject[] = "a_KJFunctions";
constexpr int kDelReceivePayment = kDelReceivePaymentType;
constexpr int kDelRefund = kDelRefundType;

std::optional<int> VoidType(std::string_view reftype) { return VoidRequestType(reftype); }
bool IsDeleteType(std::string_view reftype) { return IsDeletedWhenUndone(reftype); }

// Runs one void or delete request; the first response's status and message.
struct Outcome {
  int status = 0;
  std::string message;
};
Outcome RunTxnRequest(Session& s, sdk::RequestKind kind, std::string_view type_field, int type,
                      const std::string& txn_id, std::string_view label) {
  s.Open();
  sdk::MsgSetRequest set = s.NewMessageSet();
  SdkCall([&] {
    sdk::Record& f = set.Append(kind).fields();
    f.SetInt(type_field, type);
    f.Set("TxnID", txn_id);
  });
  const sdk::MsgSetResponse rs = s.Execute(set, label);
  Outcome outcome = SdkCall([&] {
    return Outcome{rs.at(0).status_code(), rs.at(0).status_message()};
  });
  s.End();
  return outcome;
}

void ReportRefusal(std::string_view procedure, const std::string& company, std::string_view what,
                   const std::string& txn_id, const Outcome& outcome) {
  const std::string description = "Tessaro did not " + std::string(what) + " transaction " +
                                  txn_id + ": " + outcome.message +
                                  " The gateway transaction is left to be tried again.";
  kj::ReportHandledError(kObject, procedure, company,
                         std::make_exception_ptr(kj::AppError(outcome.status, "Tessaro", description)));
}

}  // namespace

// The void request's type of each reference type that is voided (delete types are not here).
std::optional<int> VoidRequestType(std::string_view reftype) {
  if (reftype == "Journal") return 13;
  if (reftype == "Manual-SR" || reftype == "SalesReceipt") return 14;
  if (reftype == "CreditMemo") return 8;
  if (reftype == "Deposit") return 9;
  return std::nullopt;
}

bool IsDeletedWhenUndone(std::string_view reftype) {
  return reftype == "Batch" || reftype == "Manual-RP" || reftype == "ReceivePayment";
}

bool DeleteKJRecord(const std::string& reftype, const std::string& txn_id,
                    const std::string& company) {
  return WithHandler("DeleteKJRecord", company, false, false, [&](Session& s, bool& deleted) {
    if (!IsDeleteType(reftype)) return;
    const Outcome outcome = RunTxnRequest(s, sdk::RequestKind::kTxnDel, "TxnDelType",
                                          kDelReceivePayment, txn_id, "DeleteKJRecord");
    if (outcome.status != 0) {
      ReportRefusal("DeleteKJRecord", company, "delete", txn_id, outcome);
      return;
    }
    deleted = true;
  });
}

void VoidKJTransaction(const std::string& transaction_id, const std::string& company,
                       const std::string& action_type) {
  WithHandler("VoidKJTransaction", company, 0, false, [&](Session& s, int&) {
    std::string reftype, refnum, refund;
    try {
      db::Database side = db::Database::Open(
          platform::win::ToNativePath(a_PaymentFunctions::CreateSQLiteDB(company)));
      db::RecordSet rows = side.OpenRecordset(
          "select * from transactions where transid=? AND (voided<>'X' OR voided is null) AND "
          "(settled<>'X' OR settled is null) AND (return<>'X' OR return is null) order by id",
          {transaction_id});
      if (rows.Eof()) return;
      rows.MoveFirst();
      reftype = rows.Text("reftype");
      refnum = rows.Text("refnum");
      // A refund paid out against a credit memo is recorded in its own row: it goes first, as
      // a credit memo with a refund applied cannot be voided.
      for (; !rows.Eof(); rows.MoveNext()) {
        if (reftype == "CreditMemo" && rows.Text("reftype") == "Refund") {
          refund = rows.Text("refnum");
        }
      }
    } catch (const db::Error& e) {
      throw kj::AppError(e.number(), e.source(), e.description());
    }

    bool undone = true;
    if (refnum.empty()) {
      // The posting got no record back from the application: there is nothing there to undo,
      // and a request without a TxnID could only be refused, run after run.
    } else if (IsDeleteType(reftype)) {
      undone = DeleteKJRecord(reftype, refnum, company);
    } else if (const auto type = VoidType(reftype)) {
      if (!refund.empty()) {
        const Outcome removed = RunTxnRequest(s, sdk::RequestKind::kTxnDel, "TxnDelType",
                                              kDelRefund, refund, "VoidKJTransaction");
        if (removed.status != 0) {
          ReportRefusal("VoidKJTransaction", company, "delete", refund, removed);
          return;
        }
      }
      const Outcome outcome = RunTxnRequest(s, sdk::RequestKind::kTxnVoid, "TxnVoidType", *type,
                                            refnum, "VoidKJTransaction");
      if (outcome.status != 0) {
        ReportRefusal("VoidKJTransaction", company, "void", refnum, outcome);
        undone = false;
      }
    }
    if (!undone) return;
    if (action_type == "void") {
      a_PaymentFunctions::MarkVoided(transaction_id, company);
    } else {
      a_PaymentFunctions::MarkReturned(transaction_id, company);
    }
  });
}

}  // namespace a_KJFunctions
