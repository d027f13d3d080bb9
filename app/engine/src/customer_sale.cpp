/*
 * Takes a customer's payment through the shared submit flow and books the result.
 * SubmitCustomerSale gathers the context and hands SubmitPayment a CustomerSaleSteps object, whose
 * overrides answer from the sale, its entries and the rules. For an approved payment,
 * RecordApproval creates or updates the customer, keeps the stored-record id and makes the
 * posting. The sale is shared and mutable: SetOrderId writes into the same entries that are handed
 * to the posting.
 */
#include "app/engine/customer_sale.h"

#include "app/shell/text_helpers.h"

namespace kj::engine {
namespace {

// Holds references and owns nothing, so the context, rules, sale, window and send step must
// outlive it.
class CustomerSaleSteps : public PaymentSteps {
 public:
  CustomerSaleSteps(const PaymentContext& ctx, const CustomerSaleRules& rules, CustomerSale& s,
                    CustomerSaleWindow& window, const SendStep& send)
      : ctx_(ctx), rules_(rules), s_(s), window_(window), send_(send) {}

  std::string Fragment() override { return s_.fragment; }

  a_PaymentFunctions::ProcessTransactionResult Send(GatewayEnvironment& env,
                                                    const std::string& fragment) override {
    // A caller's send step replaces the standard one; an empty function falls back to the base
    // class.
    if (send_) return send_(env, fragment);
    return PaymentSteps::Send(env, fragment);
  }

  std::string_view RefType() const override { return RefTypeFor(s_.posting.method); }
  std::string AmountText() const override { return engine::AmountText(s_.entries.amount_cents); }
  ledger::ChargeIntent Intent() const override {
    return ChargeIntentFor(s_.entries, s_.customer_name, PaysText(s_.posting), rules_.ledger_path,
                           ctx_.gateway.GatewayKind(), &ctx_.ledger);
  }

  SaleReference* Reference() override { return s_.reference; }
  void SetOrderId(const std::string& order_id) override { s_.entries.order_id = order_id; }

  std::optional<SaleTarget> Target() const override {
    // A customer still to be created has no existing record to name as the target.
    if (s_.create_new_customer) return std::nullopt;
    return SaleTarget{s_.customer_name, s_.posting.method, s_.posting.invoice,
                      s_.posting.sales_receipt};
  }

  // In their order: new customer, customer update, stored-record id, the posting.
  std::string RecordApproval(const GatewayReply& reply, SubmitOutcome& out) override {
    const std::string& trans_id = reply.trans_id;
    // Starts as the name on the sale; the name AddNewCustomer returns replaces it, and the steps
    // below work with out.customer.
    out.customer = s_.customer_name;
    if (s_.create_new_customer) {
      AfterApproval(ctx_, trans_id, "the new customer was not created", [&] {
        out.customer = AddNewCustomer(s_.company, s_.customer_name, s_.entries.billing,
                                      s_.posting.payment_method);
      });
    }
    if (s_.update_cust_record) {
      AfterApproval(ctx_, trans_id, "the customer's record was not updated", [&] {
        // With keep_preferred_method the shown method is put on both sides of the comparison, so
        // ChangedCustomerFields finds no difference and leaves the preferred method alone.
        const CustomerBoxes now{s_.entries.billing, s_.entries.shipping,
                                rules_.keep_preferred_method ? s_.shown.boxes.payment_method
                                                             : s_.posting.payment_method};
        UpdateCustomerRecord(s_.company, out.customer, ChangedCustomerFields(s_.shown, now),
                             "UpdateCustInfo");
      });
    }
    if (!reply.vault_id.empty() && s_.add_to_vault && IsNumericText(reply.vault_id)) {
      AfterApproval(ctx_, trans_id, "the stored payment record was not saved with the customer",
                    [&] { window_.SetVaultID(reply.vault_id); });
      // Without a stored_value rule the bare vault id is what gets saved.
      SaveStoredRecord(ctx_, trans_id,
                       rules_.stored_value != nullptr
                           ? rules_.stored_value(reply.vault_id, s_.entries)
                           : reply.vault_id,
                       out.customer, s_.entries.billing.company, s_.posting.payment_method);
    }
    return RecordPosting(ctx_, s_.posting, s_.entries, out.customer, trans_id);
  }

 private:
  const PaymentContext& ctx_;
  const CustomerSaleRules& rules_;
  CustomerSale& s_;
  CustomerSaleWindow& window_;
  const SendStep& send_;
};

}  // namespace

SubmitOutcome SubmitCustomerSale(GatewayEnvironment& env, const sidedb::SideDatabase& side,
                                 const std::string& brand, const CustomerSaleRules& rules,
                                 CustomerSale& sale, CustomerSaleWindow& window, bool close_after,
                                 const SendStep& send) {
  // Both locals live until SubmitPayment returns, which the references inside steps depend on.
  const PaymentContext ctx{env, side, ledger::ChargeLedger::Program(), brand, sale.company,
                          rules.texts};
  CustomerSaleSteps steps(ctx, rules, sale, window, send);
  return SubmitPayment(ctx, steps, window, close_after);
}

}  // namespace kj::engine
