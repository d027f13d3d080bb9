#include "app/keyed/keyed_submit.h"

#include <exception>
#include <utility>

#include "app/engine/sale_request.h"
#include "app/keyed/customer_updates.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/text_helpers.h"

namespace a_PaymentFunctions {
namespace {

using kj::engine::AfterApproval;
using kj::engine::PaymentContext;

KeyedCustomerEntries CustomerEntries(const KeyedSubmission& s, const std::string& customer) {
  KeyedCustomerEntries c;
  c.company = s.company;
  c.create_new_customer = s.create_new_customer;
  c.new_cust_name = customer;
  c.customer_list = customer;
  c.update_billing_info = s.update_billing_info;
  c.payment_method = s.posting.payment_method;
  c.entries = s.entries;
  c.shown = s.shown;
  return c;
}

// The keyed sale's part of the engine's sequence.
class KeyedSteps : public kj::engine::PaymentSteps {
 public:
  KeyedSteps(const PaymentContext& ctx, KeyedSubmission& s, KeyedWindow& window,
             std::string fragment)
      : ctx_(ctx), s_(s), window_(window), fragment_(std::move(fragment)) {}

  std::string Fragment() override { return fragment_; }
  std::string_view RefType() const override { return kj::engine::RefTypeFor(s_.posting.method); }
  std::string AmountText() const override {
    return kj::engine::AmountText(s_.entries.amount_cents);
  }
  kj::ledger::ChargeIntent Intent() const override {
    return kj::engine::ChargeIntentFor(s_.entries, s_.customer_name,
                                       kj::engine::PaysText(s_.posting), kj::ledger::kPathKeyed,
                                       ctx_.gateway.GatewayKind());
  }

  kj::engine::SaleReference* Reference() override { return s_.reference; }
  void SetOrderId(const std::string& order_id) override { s_.entries.order_id = order_id; }

  std::optional<kj::engine::SaleTarget> Target() const override {
    if (s_.create_new_customer) return std::nullopt;
    return kj::engine::SaleTarget{s_.customer_name, s_.posting.method, s_.posting.invoice,
                                  s_.posting.sales_receipt};
  }
  // In their order: new customer, customer updates, stored-record id, the posting.
  std::string RecordApproval(const GatewayReply& reply, KeyedOutcome& out) override {
    const std::string& trans_id = reply.trans_id;
    const kj::GatewayKind kind = ctx_.gateway.GatewayKind();
    out.customer = s_.customer_name;
    if (s_.create_new_customer) {
      AfterApproval(ctx_, trans_id, "the new customer was not created", [&] {
        out.customer = kj::engine::AddNewCustomer(s_.company, s_.customer_name, s_.entries.billing,
                                                  s_.posting.payment_method);
      });
    }

    // UpdateCustInfo throws what it could not write; UpdateBilling reports its own failures
    // and only a failing close in its handler leaves it.
    if (s_.update_cust_record) {
      AfterApproval(ctx_, trans_id, "the customer's record was not updated",
                    [&] { UpdateCustInfo(CustomerEntries(s_, out.customer)); });
    } else if (s_.update_billing_info) {
      AfterApproval(ctx_, trans_id, "the customer's billing details were not updated",
                    [&] { UpdateBillingFor(kind, ctx_.brand, CustomerEntries(s_, out.customer)); });
    }

    if (s_.entries.stored.add && !reply.vault_id.empty() && kj::IsNumericText(reply.vault_id)) {
      AfterApproval(ctx_, trans_id, "the stored payment record was not saved with the customer",
                    [&] { window_.SetVaultID(reply.vault_id); });
      kj::engine::SaveStoredRecord(ctx_, trans_id, reply.vault_id + ":" + s_.entries.LastFour(),
                                   out.customer, s_.entries.billing.company,
                                   s_.posting.payment_method);
    }
    return kj::engine::RecordPosting(ctx_, s_.posting, s_.entries, out.customer, trans_id);
  }

 private:
  const PaymentContext& ctx_;
  KeyedSubmission& s_;
  KeyedWindow& window_;
  std::string fragment_;
};

}  // namespace

std::string BuildXML(GatewayEnvironment& env, KeyedSubmission& s) {
  try {
    s.entries.order_id =
        s.reference != nullptr
            ? s.reference->For(s.posting, s.company, s.customer_name, s.entries.amount_cents)
            : kj::engine::OrderIdFor(s.posting, s.company, s.customer_name);
    return BuildKeyedRequestXML(env, s.company, s.entries);
  } catch (...) {
    kj::engine::ReportFailure(env, kKeyedTexts, s.company, "BuildXML", "",
                              std::current_exception());
    return {};
  }
}

KeyedOutcome ProcessMe(GatewayEnvironment& env, const kj::sidedb::SideDatabase& side,
                       const std::string& brand, KeyedSubmission& s, KeyedWindow& window,
                       bool close_after) {
  // A request that could not be built is a failed validation: reported by BuildXML, nothing is
  // sent.
  std::string fragment = BuildXML(env, s);
  if (fragment.empty()) return {};
  const PaymentContext ctx{env, side, kj::ledger::ChargeLedger::Program(), brand, s.company,
                          kKeyedTexts};
  KeyedSteps steps(ctx, s, window, std::move(fragment));
  return kj::engine::SubmitPayment(ctx, steps, window, close_after);
}

KeyedOutcome ProcessMe(GatewayEnvironment& env, KeyedSubmission& s, KeyedWindow& window,
                       bool close_after) {
  return ProcessMe(env, kj::sidedb::ProgramSideDatabase(), a_GlobalFunctions::BrandName(), s,
                   window, close_after);
}

}  // namespace a_PaymentFunctions
