#include "app/reconcile/reviewed_posting.h"

#include <optional>

#include "app/accounting/customer_writes.h"
#include "app/accounting/payment_postings.h"
#include "app/accounting/refunds.h"
#include "app/accounting/round_trip.h"
#include "app/accounting/sales_receipts.h"
#include "app/payments/regional.h"
#include "app/reconcile/customer_directory.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "platform/db/database.h"
#include "platform/sdk/schema.h"

namespace kj::reconcile {

namespace db = platform::db;
namespace sdk = platform::sdk;

MadeBefore FindMadeBefore(db::Database& side, const std::string& company,
                          const std::string& trans, std::chrono::year_month_day date,
                          std::int64_t cents, bool receipt) {
  const std::string memo = "TransID: " + trans;
  const std::initializer_list<sdk::RequestKind> receipts = {sdk::RequestKind::kSalesReceiptQuery};
  const std::initializer_list<sdk::RequestKind> memos = {sdk::RequestKind::kCreditMemoQuery,
                                                         sdk::RequestKind::kRefundQuery};
  const std::initializer_list<sdk::RequestKind> kinds = receipt ? receipts : memos;
  MadeBefore out;
  a_KJFunctions::Session s(company);
  a_KJFunctions::ClosingOnFailure(s, [&] {
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    a_KJFunctions::SdkCall([&] {
      for (const sdk::RequestKind kind : kinds) {
        sdk::Request& q = set.Append(kind);
        sdk::Record& dates = q.fields().Child("TxnDateRangeFilter");
        dates.SetDate("FromTxnDate", date);
        dates.SetDate("ToTxnDate", date);
        q.Include("TxnID");
        q.Include("Memo");
        q.Include("TotalAmount");
      }
    });
    const sdk::MsgSetResponse rs = s.Execute(set, "FindMadeBefore");
    std::size_t i = 0;
    for (const sdk::RequestKind kind : kinds) {
      const sdk::Response& r =
          a_KJFunctions::SdkCall([&]() -> const sdk::Response& { return rs.at(i++); });
      if (r.status_code() != sdk::values::kStatusOk &&
          r.status_code() != sdk::values::kStatusNoMatch) {
        throw kj::AppError(r.status_code(), "Tessaro",
                           "Tessaro did not answer the look-up of the entries of Transaction ID:" +
                               trans + ": " + r.status_message());
      }
      const auto* list = r.list();
      if (list == nullptr) continue;
      for (const sdk::Record& found : *list) {
        // A voided entry's memo begins "VOID:"; only the memo as the posting wrote it counts.
        if (found.Get("Memo").value_or("") != memo) continue;
        const std::string id = found.Get("TxnID").value_or("");
        if (id.empty()) continue;
        // Of this amount, and not an entry recorded for another record of the transaction (two
        // partial refunds of one transaction on one day carry the same memo).
        if (kj::regional::GatewayCents(found.Get("TotalAmount").value_or("")) != cents) continue;
        if (!side.OpenRecordset("select 1 from transactions where refnum=? limit 1", {id}).Eof())
          continue;
        std::string& slot = kind == sdk::RequestKind::kSalesReceiptQuery ? out.receipt
                            : kind == sdk::RequestKind::kCreditMemoQuery ? out.memo
                                                                           : out.refund;
        if (slot.empty()) slot = id;
      }
    }
    s.End();
  });
  return out;
}

std::string MadeBeforeLine(const std::string& kind, const std::string& id) {
  return "Already in the company file as the " + kind + " of Transaction ID:" + id +
         ", not made again.";
}

ReviewedOutcome PostReviewedRecord(const db::RecordSet& r, db::Database& side,
                                   const std::string& company, kj::GatewayKind kind,
                                   std::int64_t cents, const std::string& ar,
                                   const std::string& asset, const std::string& brand,
                                   SyncMessages& messages) {
  auto field = [&](const char* name) -> std::optional<std::string> {
    const db::Value& v = r.Field(name);
    if (v.IsNull()) return std::nullopt;
    return v.AsText();
  };
  std::string customer;
  if (r.Text("newcustomer") == "X") {
    customer = MakeNewCustName(field("company"), field("first_name"), field("last_name"));
    if (side.OpenRecordset("select * from kjcustomers where customername=?", {customer}).Eof()) {
      messages.Show("Creating New Customer");
      a_KJFunctions::NewCustomer c{.company = field("company"),
                                   .first_name = field("first_name"),
                                   .last_name = field("last_name"),
                                   .phone = field("phone"),
                                   .fax = field("fax"),
                                   .email = field("email"),
                                   .address1 = field("address_1"),
                                   .address2 = field("address_2"),
                                   .city = field("city"),
                                   .state = field("state"),
                                   .postal_code = field("postal_code"),
                                   .payment_method = field("paymentmethod")};
      a_KJFunctions::CreateKJCustomer(company, c, customer, r.Text("customerid"));
    }
  } else {
    customer = r.Text("customername");
  }
  const std::string trans = r.Text("transaction_id");
  const std::string method = r.Text("paymentmethod");
  const std::string description = r.Text("order_description");
  // The record's date as its importer stored it, read by the same rule as the automatic run (the
  // transaction list of kind QVZ writes "M/D/YYYY h:mm:ss"); a text that forms no date goes on as
  // it is and fails the entry's date conversion.
  const std::string date_text = r.Text("date");
  const auto posting_date = PostingDate(kind, date_text);
  const a_PaymentFunctions::TxnDateValue date =
      posting_date ? a_PaymentFunctions::TxnDateValue{*posting_date}
                   : a_PaymentFunctions::TxnDateValue{date_text};
  const double value = static_cast<double>(cents) / 100.0;
  ReviewedOutcome out;
  const std::string review = r.Text("actiontype");
  // A sales receipt or credit memo made by a run that stopped before recording it: found by the
  // memo the entry functions write ("TransID: <id>") among the entries of the record's date, so
  // it is recorded, not made again (a receipt of a brand whose receipts carry no "G<id>"
  // reference is found no other way). Payments are found under "G<id>" by the caller.
  MadeBefore made;
  if (review != "INVOICES" && posting_date) {
    try {
      made = FindMadeBefore(side, company, trans, *posting_date, cents < 0 ? -cents : cents,
                            review == "SALES RECEIPT");
    } catch (const kj::AppError&) {
      if (IsApplicationGone(std::current_exception())) throw;
      kj::ReportHandledError("a_PaymentFunctions", "FindMadeBefore", company,
                             std::current_exception());
      out.refused = "look-up of the entries";
      return out;
    }
  }
  if (review == "INVOICES") {
    messages.Show("Receiving Payment");
    const std::string id =
        a_KJFunctions::GlobalCreateReceivePayment({.trans_id = trans,
                                                   .company = company,
                                                   .amount = kj::regional::GatewayAmount(cents),
                                                   .customer_name = customer,
                                                   .payment_method = method,
                                                   .invoice_number = "",
                                                   .apply_to_invoice = true,
                                                   .description = description,
                                                   .open_after = false,
                                                   .txn_date = date,
                                                   .ar_account = ar,
                                                   .deposit_account = asset});
    if (id.empty())
      out.refused = "payment";
    else
      out.posted.push_back({"ReceivePayment", id});
  } else if (review == "SALES RECEIPT") {
    if (!made.receipt.empty()) {
      messages.Show(MadeBeforeLine("sales receipt", trans));
      out.posted.push_back({"SalesReceipt", made.receipt});
      return out;
    }
    messages.Show("Creating Sales Receipt");
    const std::string id = a_KJFunctions::GlobalCreateSalesReceiptFor(
        brand, {.transaction_id = trans,
                .company = company,
                .amount = value,
                .customer = customer,
                .payment_method = method,
                .description = description,
                .item = r.Text("sritem"),
                .open_after = false,
                .txn_date = date,
                .deposit_account = asset});
    if (id.empty())
      out.refused = "sales receipt";
    else
      out.posted.push_back({"SalesReceipt", id});
  } else {
    std::string memo = made.memo;
    if (!memo.empty()) {
      messages.Show(MadeBeforeLine("credit memo", trans));
    } else {
      messages.Show("Creating Credit Memo");
      memo = a_KJFunctions::GlobalCreateCreditMemo(trans, company, value, customer, description,
                                                   r.Text("sritem"), date, ar);
    }
    if (memo.empty()) {
      // No refund is paid out against a credit memo that was not made.
      out.refused = "credit memo";
    } else {
      out.posted.push_back({"CreditMemo", memo});
      std::string refund = memo;
      if (!made.memo.empty() && !made.refund.empty()) {
        refund = made.refund;
      } else {
        a_KJFunctions::GlobalCreateRefund(company, customer, trans, date, ar, asset, value, method,
                                          refund);
      }
      // Both entries are recorded, so that a void undoes the refund and the memo.
      if (!refund.empty() && refund != memo)
        out.posted.push_back({"Refund", refund});
      else
        messages.Show("The refund of transaction " + trans + " was refused.");
    }
  }
  return out;
}

}  // namespace kj::reconcile
