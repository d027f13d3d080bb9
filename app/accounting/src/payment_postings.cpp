#include "app/accounting/payment_postings.h"

#include <cstdlib>

#include "app/accounting/locked_retry.h"
#include "app/accounting/round_trip.h"
#include "app/accounting/txn_lookups.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "app/shell/text_helpers.h"
#include "platform/sdk/message_set.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {
namespace {

namespace sdk = platform::sdk;

// The window's amount text as a number: "$" and thousands commas allowed, as the platform's
// decimal conversion reads them; anything else is a type mismatch.
double ToDecimal(std::string text) {
  std::string cleaned;
  for (char c : text) {
    if (c != '$' && c != ',' && c != ' ') cleaned += c;
  }
  char* end = nullptr;
  const double value = cleaned.empty() ? 0 : std::strtod(cleaned.c_str(), &end);
  if (cleaned.empty() || end != cleaned.c_str() + cleaned.size()) {
    throw kj::AppError(kj::kErrTypeMismatch, "KJ_ZiraviRirov", "Type mismatch");
  }
  return value;
}

// The invoice's TxnID for the applied-to entry. An empty answer means the look-up failed (and
// reported); it is asked again a few times, then the posting stops with an error rather than
// loop for ever.
LookupValue InvoiceTxnIDFor(const std::string& invoice_number, const std::string& company,
                            const std::string& customer) {
  LookupValue id = LookupValue::Empty();
  for (int attempt = 0; attempt < kInvoiceLookupAttempts; ++attempt) {
    id = LookupInvoiceTxnID(invoice_number, company, customer);
    if (!id.EqualsEmptyText()) return id;
  }
  throw kj::AppError(kj::kErrInternal, "a_KJFunctions",
                     "Invoice " + invoice_number + " could not be looked up after " +
                         std::to_string(kInvoiceLookupAttempts) + " attempts");
}

const sdk::Record* AddedRecord(const sdk::MsgSetResponse& rs) {
  const sdk::Response& r = SdkCall([&]() -> const sdk::Response& { return rs.at(0); });
  return r.record();
}

}  // namespace

std::string GlobalCreateReceivePayment(const ReceivePaymentArgs& a) {
  const double amount = ToDecimal(a.amount);
  const auto date = a_PaymentFunctions::ConvertGatewayDate(a.txn_date);

  Session session(a.company);
  session.Open();
  sdk::MsgSetRequest set = session.NewMessageSet();
  sdk::Record& p = SdkCall([&]() -> sdk::Record& {
    sdk::Record& f = set.Append(sdk::RequestKind::kReceivePaymentAdd).fields();
    f.SetRef("CustomerRef", a.customer_name);
    f.SetAmount("TotalAmount", amount);
    f.Set("Memo", "TransID: " + a.trans_id);
    f.Set("RefNumber", "G" + a.trans_id);
    f.SetRef("PaymentMethodRef", a.payment_method);
    f.SetDate("TxnDate", date);
    if (!a.ar_account.empty()) f.SetRef("ARAccountRef", a.ar_account);
    if (!a.deposit_account.empty()) f.SetRef("DepositToAccountRef", a.deposit_account);
    return f;
  });
  bool auto_apply = a.invoice_number.empty() || !a.apply_to_invoice;
  if (!auto_apply) {
    const LookupValue invoice = InvoiceTxnIDFor(a.invoice_number, a.company, a.customer_name);
    if (invoice.IsText()) {
      SdkCall([&] {
        sdk::Record& applied = p.Append("AppliedToTxn");
        applied.Set("TxnID", invoice.AsText());
        applied.SetAmount("PaymentAmount", amount);
      });
    } else {
      // The customer holds no invoice of that number (any more): an applied-to entry without an
      // invoice would be refused and the accepted payment left unrecorded, so it goes to the
      // customer's own open invoices.
      auto_apply = true;
    }
  }
  if (auto_apply) SdkCall([&] { p.SetBool("IsAutoApply", true); });

  const sdk::MsgSetResponse first = session.Execute(set, "GlobalCreateReceivePayment");
  const RetryOutcome outcome =
      RetryWhileLocked(session, set, first, GlobalCreateReceivePaymentNotices(a.trans_id));

  std::string result;
  if (const sdk::Record* payment = AddedRecord(outcome.last)) {
    result = payment->Get("TxnID").value_or("");
    WritePaymentNotes(a.company, a.customer_name, a.description, *payment);
  }
  session.End();
  if (!result.empty() && a.open_after) OpenExistingReceivePayment(result, a.company);
  return result;
}

BillPaymentResult GlobalCreatePayBill(const std::string& company, const std::string& trans_id,
                                      const std::string& amount, const std::string& vendor_name,
                                      const std::string& description, const std::string& bill_ref,
                                      const std::optional<KnownBill>& known) {
  BillPaymentResult failed;
  failed.status_message = "the request to Tessaro failed";
  return WithHandler(
      "GlobalCreatePayBill", company, failed, /*dumps=*/true,
      [&](Session& s, BillPaymentResult& result) {
        s.Open();
        // Converted inside the open session, so a bad amount is reported under this procedure's
        // name once the connection is closed, not as the close's own failure.
        const double value = ToDecimal(amount);
        sdk::MsgSetRequest set = s.NewMessageSet();
        sdk::Record& f = SdkCall([&]() -> sdk::Record& {
          return set.Append(sdk::RequestKind::kBillPaymentAdd).fields();
        });
        std::string memo = "TransID: " + trans_id;
        if (a_GlobalFunctions::LookupWriteDescMemo(company) && !description.empty()) {
          memo = description + "; " + memo;
        }
        const std::string bank = a_GlobalFunctions::LookupDefaultBank(company);
        const LookupValue ap_account =
            known ? LookupValue::Text(known->ap_account)
                  : LookupBillAPAccount(bill_ref, company, vendor_name);
        SdkCall([&] {
          f.SetRef("PayeeEntityRef", vendor_name);
          f.Set("Memo", memo);
          f.Set("RefNumber", "G" + trans_id);
          if (!bank.empty()) f.SetRef("BankAccountRef", bank);
          f.SetDate("TxnDate", a_PaymentFunctions::LocalToday());
          if (ap_account.IsText() && !ap_account.AsText().empty()) {
            f.SetRef("APAccountRef", ap_account.AsText());
          }
        });
        // Without the bill the payment carries no applied-to entry (an empty one would be
        // refused).
        const LookupValue bill = known ? LookupValue::Text(known->txn_id)
                                       : LookupBillTransID(bill_ref, company, vendor_name);
        if (!bill.EqualsZero()) {
          SdkCall([&] {
            sdk::Record& applied = f.Append("AppliedToTxn");
            applied.Set("TxnID", bill.AsText());
            applied.SetAmount("PaymentAmount", value);
          });
        }
        const sdk::MsgSetResponse first = s.Execute(set, "GlobalCreateBillPay");
        const RetryOutcome outcome = RetryWhileLocked(s, set, first, GlobalCreatePayBillNotices());
        const sdk::Response& answer =
            SdkCall([&]() -> const sdk::Response& { return outcome.last.at(0); });
        result.status_code = answer.status_code();
        result.status_message = answer.status_message();
        if (const sdk::Record* payment = AddedRecord(outcome.last)) {
          result.recorded = answer.status_code() == sdk::values::kStatusOk;
          result.txn_id = payment->Get("TxnID").value_or("");
        }
        s.End();
      });
}

void WritePaymentNotes(const std::string& company, const std::string& customer,
                       const std::string& description, const sdk::Record& payment) {
  const std::string txn_id = payment.Get("TxnID").value_or("");
  const std::string edit_sequence = payment.Get("EditSequence").value_or("");
  if (a_GlobalFunctions::LookupWriteInvoice(company)) {
    std::string paid;
    for (const sdk::Record* applied : payment.Items("AppliedToTxn")) {
      if (auto number = applied->Get("RefNumber")) {
        paid += ", " + *number;
        UpdateEmailInvoice(*number, company, customer);
      }
    }
    if (!paid.empty()) UpdatePaymentMemo(txn_id, paid.substr(2), edit_sequence);
  }
  if (a_GlobalFunctions::LookupWriteDescMemo(company) && !description.empty()) {
    UpdatePaymentMemo(txn_id, description, edit_sequence);
  }
}

void UpdatePaymentMemo(const std::string& txn_id, const std::string& memo,
                       const std::string& edit_sequence) {
  WithHandler("UpdatePaymentMemo", "", 0, /*dumps=*/false, [&](Session& s, int&) {
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    SdkCall([&] {
      sdk::Record& f = set.Append(sdk::RequestKind::kReceivePaymentMod).fields();
      f.Set("TxnID", txn_id);
      f.Set("EditSequence", edit_sequence);
      f.Set("Memo", memo);
    });
    s.Execute(set, "UpdatePaymentMemo");
    s.End();
  });
}

void UpdateEmailInvoice(const std::string& invoice_number, const std::string& company,
                        const std::string& customer) {
  if (!a_GlobalFunctions::LookupMarkEmailBatch(company)) return;
  WithHandler("UpdateEmailInvoice", company, 0, /*dumps=*/false, [&](Session& s, int&) {
    s.Open();
    sdk::MsgSetRequest set = s.NewMessageSet();
    const LookupValue txn_id = LookupInvoiceTxnID(invoice_number, company, customer);
    const LookupValue edit_sequence = LookupInvoiceEditSequence(invoice_number, company, customer);
    if (txn_id.IsText() && !txn_id.AsText().empty()) {  // no invoice, nothing to mark
      SdkCall([&] {
        sdk::Record& f = set.Append(sdk::RequestKind::kInvoiceMod).fields();
        f.Set("TxnID", txn_id.AsText());
        f.SetBool("IsToBeEmailed", true);
        f.Set("EditSequence", edit_sequence.AsText());
      });
      const sdk::MsgSetResponse rs = s.Execute(set, "UpdateEmailInvoice");
      // Only the answer is dumped.
      a_GlobalFunctions::WriteVerboseLog(rs.ToXMLString(), company, 0,
                                         "UpdateEmailInvoice Response");
    }
    s.End();
  });
}

}  // namespace a_KJFunctions
