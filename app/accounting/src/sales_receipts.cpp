#include "app/accounting/sales_receipts.h"

#include "app/accounting/round_trip.h"
#include "app/accounting/txn_lookups.h"
#include "app/shell/build_constants.h"
#include "app/shell/gateway_profile.h"
#include "platform/sdk/schema.h"

namespace a_KJFunctions {

namespace sdk = platform::sdk;

std::string GlobalCreateSalesReceipt(const SalesReceiptArgs& args) {
  return GlobalCreateSalesReceiptFor(a_GlobalFunctions::BrandName(), args);
}

std::string GlobalCreateSalesReceiptFor(const std::string& brand, const SalesReceiptArgs& a) {
  const std::string txn_id = WithHandler(
      "GlobalCreateSalesReceipt", a.company, std::string(), true,
      [&](Session& s, std::string& result) {
        s.Open();
        sdk::MsgSetRequest set = s.NewMessageSet();
        sdk::Record& f = SdkCall([&]() -> sdk::Record& {
          return set.Append(sdk::RequestKind::kSalesReceiptAdd).fields();
        });
        SdkCall([&] {
          f.SetRef("CustomerRef", a.customer);
          f.Set("Memo", "TransID: " + a.transaction_id);
          f.SetRef("PaymentMethodRef", a.payment_method);
        });
        if (kj::GatewayProfileOfBrand(brand).receipt_ref_number) SdkCall([&] { f.Set("RefNumber", "G" + a.transaction_id); });
        const auto date = a_PaymentFunctions::ConvertGatewayDate(a.txn_date);
        SdkCall([&] {
          f.SetDate("TxnDate", date);
          if (!a.deposit_account.empty()) f.SetRef("DepositToAccountRef", a.deposit_account);
          sdk::Record& line = f.Append("SalesReceiptLine");
          line.SetAmount("Amount", a.amount);
          line.Set("Desc", a.description.empty()
                               ? "Credit Card Transaction - Transaction ID: " + a.transaction_id
                               : a.description);
          line.Set("Quantity", "1");
          line.SetRef("ItemRef", a.item);
        });
        const sdk::MsgSetResponse rs = s.Execute(set, "GlobalCreateSalesReceipt");
        SdkCall([&] {
          if (const sdk::Record* receipt = rs.at(0).record()) {
            if (auto id = receipt->Get("TxnID")) result = *id;
          }
        });
        s.End();
      });
  // The display reports its own failures.
  if (!txn_id.empty() && a.open_after) OpenExistingSalesReceipt(txn_id, a.company);
  return txn_id;
}

LookupValue UpdateGlobalSalesReceipt(const std::string& receipt_number,
                                     const std::string& transaction_id,
                                     const std::string& company,
                                     const std::string& payment_method,
                                     const std::string& customer) {
  return WithHandler(
      "UpdateGlobalSalesReceipt", company, LookupValue::Empty(), true,
      [&](Session& s, LookupValue& result) {
        const LookupValue txn_id = LookupSalesReceiptTxnID(receipt_number, company, customer);
        s.Open();
        sdk::MsgSetRequest set = s.NewMessageSet();
        sdk::Record& f = SdkCall([&]() -> sdk::Record& {
          return set.Append(sdk::RequestKind::kSalesReceiptMod).fields();
        });
        SdkCall([&] { f.Set("TxnID", txn_id.AsText()); });
        const LookupValue edit_sequence = LookupSalesReceiptEditSequence(receipt_number, company, customer);
        SdkCall([&] {
          f.Set("EditSequence", edit_sequence.AsText());
          f.Set("Memo", "TransID: " + transaction_id);
          f.SetRef("PaymentMethodRef", payment_method);
        });
        s.Execute(set, "UpdateGlobalSalesReceipt");
        s.End();
        // A receipt number that matched nothing (0) has nothing to show.
        if (txn_id.IsText() && !txn_id.AsText().empty()) {
          OpenExistingSalesReceipt(txn_id.AsText(), company);
        }
        result = txn_id;
      });
}

}  // namespace a_KJFunctions
