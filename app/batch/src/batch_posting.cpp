#include "app/batch/batch_posting.h"

#include <algorithm>
#include <exception>

#include "app/accounting/gateway_date.h"
#include "app/accounting/invoice_ranges.h"
#include "app/accounting/locked_retry.h"
#include "app/accounting/payment_postings.h"
#include "app/accounting/round_trip.h"
#include "app/accounting/txn_lookups.h"
#include "app/shell/app_error.h"
#include "app/shell/logs.h"
#include "app/shell/settings.h"
#include "platform/sdk/schema.h"

namespace kj::batch {
namespace {

namespace sdk = platform::sdk;

bool HoldsDate(const std::string& text) { return a_KJFunctions::ParseFormDate(text).has_value(); }

std::vector<std::string> SplitNumbers(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t at = list.find(',', start);
    const std::string piece =
        list.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// The invoice's TxnID; a look-up that failed (and reported) is asked again a few times.
std::string InvoiceTxnID(const std::string& number, const std::string& company,
                         const std::string& customer) {
  for (int attempt = 0; attempt < a_KJFunctions::kInvoiceLookupAttempts; ++attempt) {
    const a_KJFunctions::LookupValue id =
        a_KJFunctions::LookupInvoiceTxnID(number, company, customer);
    if (id.IsText() && !id.AsText().empty()) return id.AsText();
    if (!id.IsEmpty()) return "";  // no such invoice
  }
  return "";
}

}  // namespace

std::vector<AppliedEntry> ApplicationFor(const PostingRequest& p) {
  const InvoiceWindow& w = p.window;
  std::optional<std::string> numbers;
  // The checked filter decides, as it decided the amount.
  if (w.by_invoice_date) {
    if (HoldsDate(w.start_date) || HoldsDate(w.end_date)) {
      numbers =
          a_KJFunctions::ReturnInvoiceNumbersBetweenDateRange(p.customer, w.start_date, w.end_date);
    }
  } else if (w.by_due_date) {
    if (HoldsDate(w.start_due) || HoldsDate(w.end_due)) {
      numbers = a_KJFunctions::ReturnInvoiceNumbersBetweenDueDateRange(p.customer, w.start_due,
                                                                       w.end_due);
    }
  }
  std::vector<AppliedEntry> out;
  if (!numbers) return out;
  std::int64_t left = p.amount_cents;
  for (const std::string& number : SplitNumbers(*numbers)) {
    if (left <= 0) break;
    const a_KJFunctions::InvoiceBalance balance =
        a_KJFunctions::LookupInvoiceBalance(number, p.company, p.customer);
    if (!balance.state.IsText() || balance.cents <= 0) continue;
    const std::string txn_id = InvoiceTxnID(number, p.company, p.customer);
    if (txn_id.empty()) continue;
    const std::int64_t pay = std::min(balance.cents, left);
    out.push_back({txn_id, pay});
    left -= pay;
  }
  return out;
}

std::string CreateReceivePayment(const PostingRequest& p) {
  a_KJFunctions::Session session(p.company);
  std::string txn_id;
  try {
    const std::vector<AppliedEntry> applied = ApplicationFor(p);
    session.Open();
    sdk::MsgSetRequest set = session.NewMessageSet();
    a_KJFunctions::SdkCall([&] {
      sdk::Record& f = set.Append(sdk::RequestKind::kReceivePaymentAdd).fields();
      f.SetRef("CustomerRef", p.customer);
      if (!p.ar_account.empty()) f.SetRef("ARAccountRef", p.ar_account);
      f.SetDate("TxnDate", a_PaymentFunctions::LocalToday());
      f.Set("RefNumber", "G" + p.trans_id);
      f.SetCents("TotalAmount", p.amount_cents);
      f.SetRef("PaymentMethodRef", p.method.empty() ? "Visa" : p.method);
      f.Set("Memo", "TransID: " + p.trans_id);
      if (!p.deposit_account.empty()) f.SetRef("DepositToAccountRef", p.deposit_account);
      if (applied.empty()) {
        f.SetBool("IsAutoApply", true);
      } else {
        for (const AppliedEntry& e : applied) {
          sdk::Record& a = f.Append("AppliedToTxn");
          a.Set("TxnID", e.txn_id);
          a.SetCents("PaymentAmount", e.cents);
        }
      }
    });
    a_KJFunctions::LockNotices notices =
        a_KJFunctions::GlobalCreateReceivePaymentNotices(p.trans_id);
    notices.label = "CreateReceivePayment";
    const sdk::MsgSetResponse first = session.Execute(set, "CreateReceivePayment");
    const a_KJFunctions::RetryOutcome outcome =
        a_KJFunctions::RetryWhileLocked(session, set, first, notices);
    const sdk::Record* payment =
        a_KJFunctions::SdkCall([&]() -> const sdk::Record* { return outcome.last.at(0).record(); });
    if (payment == nullptr) {
      session.End();
      return "";
    }
    txn_id = payment->Get("TxnID").value_or("");
    // From here on the payment exists: what follows may fail without undoing that.
    const std::string edit_sequence = payment->Get("EditSequence").value_or("");
    std::string paid;
    for (const sdk::Record* entry : payment->Items("AppliedToTxn")) {
      if (auto number = entry->Get("RefNumber")) {
        paid += ", " + *number;
        a_KJFunctions::UpdateEmailInvoice(*number, p.company, p.customer);
      }
    }
    if (a_GlobalFunctions::LookupWriteInvoice(p.company) && !paid.empty()) {
      a_KJFunctions::UpdatePaymentMemo(txn_id, paid.substr(2), edit_sequence);
    }
    if (a_GlobalFunctions::LookupWriteDescMemo(p.company) && !p.description.empty()) {
      a_KJFunctions::UpdatePaymentMemo(txn_id, p.description, edit_sequence);
    }
    session.End();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    session.CloseQuietly();
    ReportHandledError("BatchForm", "CreateReceivePayment", p.company, failure);
  }
  return txn_id;
}

}  // namespace kj::batch
