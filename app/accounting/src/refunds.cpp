#include "app/accounting/refunds.h"

#include <cmath>

#include "app/accounting/round_trip.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;

std::string GlobalCreateCreditMemo(const std::string& transaction_id, const std::string& company,
                                   double amount, const std::string& customer,
                                   const std::string& description, const std::string& item,
                                   const a_PaymentFunctions::TxnDateValue& txn_date,
                                   const std::string& ar_account) {
  return WithHandler(
      "GlobalCreateCreditMemo", company, std::string(), true, [&](Session& s, std::string& result) {
        s.Open();
        sdk::MsgSetRequest set = s.NewMessageSet();
        sdk::Record& f = SdkCall(
            [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kCreditMemoAdd).fields(); });
        const auto date = a_PaymentFunctions::ConvertGatewayDate(txn_date);
        SdkCall([&] {
          f.SetRef("CustomerRef", customer);
          f.Set("Memo", "TransID: " + transaction_id);
          f.SetDate("TxnDate", date);
          if (!ar_account.empty()) f.SetRef("ARAccountRef", ar_account);
          sdk::Record& line = f.Append("CreditMemoLine");
          line.SetAmount("Amount", std::fabs(amount));
          line.Set("Desc", description.empty()
                               ? "Credit Card Refund - Transaction ID: " + transaction_id
                               : description);
          line.Set("Quantity", "1");
          line.SetRef("ItemRef", item);
        });
        const sdk::MsgSetResponse rs = s.Execute(set, "GlobalCreateCreditMemo");
        SdkCall([&] {
          if (const sdk::Record* memo = rs.at(0).record()) {
            if (auto id = memo->Get("TxnID")) result = *id;
          }
        });
        s.End();
      });
}

std::string GlobalCreateRefund(const std::string& company, const std::string& customer,
                               const std::string& transaction_id,
                               const a_PaymentFunctions::TxnDateValue& txn_date,
                               const std::string& ar_account, const std::string& refund_account,
                               double amount, const std::string& payment_method,
                               std::string& credit_memo_txn_id) {
  return WithHandler(
      "GlobalCreateRefund", company, std::string(), true, [&](Session& s, std::string& result) {
        s.Open();
        sdk::MsgSetRequest set = s.NewMessageSet();
        sdk::Record& f = SdkCall(
            [&]() -> sdk::Record& { return set.Append(sdk::RequestKind::kRefundAdd).fields(); });
        const auto date = a_PaymentFunctions::ConvertGatewayDate(txn_date);
        SdkCall([&] {
          f.SetRef("CustomerRef", customer);
          f.Set("Memo", "TransID: " + transaction_id);
          f.SetDate("TxnDate", date);
          f.SetRef("PaymentMethodRef", payment_method);
          if (!ar_account.empty()) f.SetRef("ARAccountRef", ar_account);
          if (!refund_account.empty()) f.SetRef("RefundFromAccountRef", refund_account);
          sdk::Record& applied = f.Append("RefundAppliedToTxn");
          applied.SetAmount("RefundAmount", std::fabs(amount));
          applied.Set("TxnID", credit_memo_txn_id);
        });
        const sdk::MsgSetResponse rs = s.Execute(set, "GlobalCreateRefund");
        SdkCall([&] {
          if (const sdk::Record* refund = rs.at(0).record()) {
            if (auto id = refund->Get("TxnID")) credit_memo_txn_id = *id;
          }
        });
        s.End();
        result = credit_memo_txn_id;
      });
}

}  // namespace a_KJFunctions
