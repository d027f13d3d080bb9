#include "app/scancheck/check_submit.h"

#include "app/shell/text_helpers.h"

namespace kj::scancheck {
namespace {

using engine::AfterApproval;
using engine::PaymentContext;

class CheckSteps : public engine::PaymentSteps {
 public:
  CheckSteps(const PaymentContext& ctx, CheckSubmission& s, CheckWindow& window)
      : ctx_(ctx), s_(s), window_(window) {}

  std::string Fragment() override { return s_.fragment; }
  std::string_view RefType() const override { return engine::RefTypeFor(s_.posting.method); }
  std::string AmountText() const override { return engine::AmountText(s_.entries.amount_cents); }
  ledger::ChargeIntent Intent() const override {
    return engine::ChargeIntentFor(s_.entries, s_.customer_name, engine::PaysText(s_.posting),
                                   ledger::kPathScanCheck, ctx_.gateway.GatewayKind());
  }

  std::string RecordApproval(const a_PaymentFunctions::GatewayReply& reply,
                             engine::SubmitOutcome& out) override {
    const std::string& trans_id = reply.trans_id;
    out.customer = s_.customer_name;
    if (s_.create_new_customer) {
      AfterApproval(ctx_, trans_id, "the new customer was not created", [&] {
        out.customer = engine::AddNewCustomer(s_.company, s_.customer_name, s_.entries.billing,
                                              s_.posting.payment_method);
      });
    }
    if (s_.update_cust_record) {
      AfterApproval(ctx_, trans_id, "the customer's record was not updated", [&] {
        // The write-back never touches the preferred payment method.
        const engine::CustomerBoxes now{s_.entries.billing, s_.entries.shipping,
                                        s_.shown.boxes.payment_method};
        engine::UpdateCustomerRecord(s_.company, out.customer,
                                     engine::ChangedCustomerFields(s_.shown, now),
                                     "UpdateCustInfo");
      });
    }
    if (!reply.vault_id.empty() && s_.add_to_vault && IsNumericText(reply.vault_id)) {
      AfterApproval(ctx_, trans_id, "the stored payment record was not saved with the customer",
                    [&] { window_.SetVaultID(reply.vault_id); });
      engine::SaveStoredRecord(ctx_, trans_id,
                               StoredRecordValue(reply.vault_id, s_.entries.bank.account_number),
                               out.customer, s_.entries.billing.company,
                               s_.posting.payment_method);
    }
    return engine::RecordPosting(ctx_, s_.posting, s_.entries, out.customer, trans_id);
  }

 private:
  const PaymentContext& ctx_;
  CheckSubmission& s_;
  CheckWindow& window_;
};

}  // namespace

std::string StoredRecordValue(const std::string& id, const std::string& account) {
  return id + ":" + (account.size() > 4 ? account.substr(account.size() - 4) : account);
}

engine::SubmitOutcome ProcessCheckTransaction(a_PaymentFunctions::GatewayEnvironment& env,
                                              const reconcile::SideDatabase& side,
                                              const std::string& brand, CheckSubmission& s,
                                              CheckWindow& window, bool close_after) {
  const PaymentContext ctx{env, side, brand, s.company, kCheckTexts};
  CheckSteps steps(ctx, s, window);
  return engine::SubmitPayment(ctx, steps, window, close_after);
}

}  // namespace kj::scancheck
