#include "app/swipe/swipe_submit.h"

#include "app/engine/form_post.h"
#include "app/shell/brand_profile.h"
#include "app/shell/text_helpers.h"

namespace kj::swipe {
namespace {

using engine::AfterApproval;
using engine::PaymentContext;

// The swiped sale's part of the engine's sequence.
class SwipeSteps : public engine::PaymentSteps {
 public:
  SwipeSteps(const PaymentContext& ctx, SwipeSubmission& s, SwipeWindow& window)
      : ctx_(ctx), s_(s), window_(window) {}

  std::string Fragment() override { return s_.fragment; }

  a_PaymentFunctions::ProcessTransactionResult Send(a_PaymentFunctions::GatewayEnvironment& env,
                                                    const std::string& fragment) override {
    if (!kj::BrandProfileOf(ctx_.brand).form_post) return PaymentSteps::Send(env, fragment);
    return engine::FormPostExchange(env, s_.company, fragment,
                                    [&](const std::string& text) { window_.ShowReply(text); });
  }

  std::string_view RefType() const override { return engine::RefTypeFor(s_.posting.method); }
  std::string AmountText() const override { return engine::AmountText(s_.entries.amount_cents); }
  ledger::ChargeIntent Intent() const override {
    return engine::ChargeIntentFor(s_.entries, s_.customer_name, engine::PaysText(s_.posting),
                                   ledger::kPathSwipe, ctx_.gateway.GatewayKind());
  }

  // In their order: new customer, customer update, stored-record id, the posting.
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
        engine::UpdateCustomerRecord(
            s_.company, out.customer,
            engine::ChangedCustomerFields(s_.shown, BoxesOf(s_.entries, s_.posting.payment_method)),
            "UpdateCustInfo");
      });
    }
    // This window keeps the bare id: a swipe has no card number to take the last four from.
    if (!reply.vault_id.empty() && s_.entries.stored.add && IsNumericText(reply.vault_id)) {
      AfterApproval(ctx_, trans_id, "the stored payment record was not saved with the customer",
                    [&] { window_.SetVaultID(reply.vault_id); });
      engine::SaveStoredRecord(ctx_, trans_id, reply.vault_id, out.customer,
                               s_.entries.billing.company, s_.posting.payment_method);
    }
    return engine::RecordPosting(ctx_, s_.posting, s_.entries, out.customer, trans_id);
  }

 private:
  const PaymentContext& ctx_;
  SwipeSubmission& s_;
  SwipeWindow& window_;
};

}  // namespace

engine::CustomerBoxes BoxesOf(const engine::PaymentEntries& entries,
                              const std::string& payment_method) {
  return {entries.billing, entries.shipping, payment_method};
}

engine::SubmitOutcome ProcessSwipeTransaction(a_PaymentFunctions::GatewayEnvironment& env,
                                              const reconcile::SideDatabase& side,
                                              const std::string& brand, SwipeSubmission& s,
                                              SwipeWindow& window, bool close_after) {
  const PaymentContext ctx{env, side, brand, s.company, kSwipeTexts};
  SwipeSteps steps(ctx, s, window);
  return engine::SubmitPayment(ctx, steps, window, close_after);
}

}  // namespace kj::swipe
