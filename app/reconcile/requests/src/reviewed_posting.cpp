#include "app/reconcile/reviewed_posting.h"

#include <optional>

#include "app/accounting/customer_writes.h"
#include "app/accounting/payment_postings.h"
#include "app/accounting/refunds.h"
#include "app/accounting/sales_receipts.h"
#include "app/payments/regional.h"
#include "app/reconcile/customer_directory.h"
#include "platform/db/database.h"

namespace kj::reconcile {

namespace db = platform::db;

ReviewedOutcome PostReviewedRecord(const db::RecordSet& r, db::Database& side,
                                   const std::string& company, kj::GatewayKind kind,
                                   std::int64_t cents, const std::string& ar,
                                   const std::string& asset, SyncMessages& messages) {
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
    messages.Show("Creating Sales Receipt");
    const std::string id = a_KJFunctions::GlobalCreateSalesReceipt({.transaction_id = trans,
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
    messages.Show("Creating Credit Memo");
    const std::string memo = a_KJFunctions::GlobalCreateCreditMemo(
        trans, company, value, customer, description, r.Text("sritem"), date, ar);
    if (memo.empty()) {
      // No refund is paid out against a credit memo that was not made.
      out.refused = "credit memo";
    } else {
      out.posted.push_back({"CreditMemo", memo});
      std::string refund = memo;
      a_KJFunctions::GlobalCreateRefund(company, customer, trans, date, ar, asset, value, method,
                                        refund);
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
