#include "app/vendors/vendor_submit.h"

#include <exception>

#include "app/accounting/payment_postings.h"
#include "app/accounting/vault_id.h"
#include "app/shell/app_error.h"
#include "app/shell/text_helpers.h"
#include "app/vendors/vendor_request.h"

namespace kj::vendors {
namespace {

using engine::AfterApproval;
using engine::PaymentContext;

class VendorSteps : public engine::PaymentSteps {
 public:
  VendorSteps(const PaymentContext& ctx, VendorSubmission& s, VendorWindow& window)
      : ctx_(ctx), s_(s), window_(window) {}

  std::string Fragment() override { return BuildXML(ctx_.gateway, s_); }
  std::string_view RefType() const override { return kRefTypeVendorPayment; }
  std::string AmountText() const override { return engine::AmountText(s_.entries.amount_cents); }
  ledger::ChargeIntent Intent() const override {
    ledger::ChargeIntent intent = engine::ChargeIntentFor(
        s_.entries, s_.vendor, "bill " + s_.bill, ledger::kPathVendor, ctx_.gateway.GatewayKind());
    // The chosen bill itself, so a reconciliation that records this payment pays this bill.
    if (s_.known_bill) {
      intent.bill_txn_id = s_.known_bill->txn_id;
      intent.bill_ap_account = s_.known_bill->ap_account;
    }
    return intent;
  }
  bool PostingMade(const std::string&) const override { return bill_recorded_; }

  std::string RecordApproval(const a_PaymentFunctions::GatewayReply& reply,
                             engine::SubmitOutcome& out) override {
    const std::string& trans_id = reply.trans_id;
    out.customer = s_.vendor;
    if (s_.update_vendor_record) {
      AfterApproval(ctx_, trans_id, "the vendor's record was not updated",
                    [&] { window_.UpdateVendorInfo(); });
    }
    if (s_.entries.stored.add && !reply.vault_id.empty() && IsNumericText(reply.vault_id)) {
      AfterApproval(ctx_, trans_id, "the stored payment record was not saved with the vendor", [&] {
        window_.SetVaultID(reply.vault_id);
        a_KJFunctions::UpdateVaultIDOrThrow(ctx_.gateway.GatewayKind(),
                                            reply.vault_id + ":" + s_.entries.LastFour(),
                                            s_.vendor, s_.company, /*vendor=*/true);
      });
    }
    AfterApproval(ctx_, trans_id,
                  "the bill payment was not recorded in Tessaro; enter it there by hand", [&] {
                    const a_KJFunctions::BillPaymentResult paid = a_KJFunctions::GlobalCreatePayBill(
                        s_.company, trans_id, AmountText(), s_.vendor, s_.entries.description,
                        s_.bill, s_.known_bill);
                    bill_recorded_ = paid.recorded;
                    if (!paid.recorded) {
                      throw AppError(kErrInternal, "a_KJFunctions",
                                     "Tessaro answered " + std::to_string(paid.status_code) +
                                         ": " + paid.status_message);
                    }
                  });
    // The row keeps the gateway's transaction id as its reference, bill payment or not.
    return trans_id;
  }

 private:
  const PaymentContext& ctx_;
  VendorSubmission& s_;
  VendorWindow& window_;
  bool bill_recorded_ = false;
};

}  // namespace

std::string BuildXML(a_PaymentFunctions::GatewayEnvironment& env, VendorSubmission& s) {
  try {
    s.entries.order_id = s.bill;
    return BuildVendorRequestXML(env, s.company, s.entries);
  } catch (...) {
    engine::ReportFailure(env, kVendorTexts, s.company, "BuildXML", "", std::current_exception());
    return {};
  }
}

engine::SubmitOutcome ProcesMe(a_PaymentFunctions::GatewayEnvironment& env,
                               const sidedb::SideDatabase& side, ledger::ChargeLedger& ledger,
                               const std::string& brand, VendorSubmission& s,
                               VendorWindow& window, bool close_after) {
  const PaymentContext ctx{env, side, ledger, brand, s.company, kVendorTexts};
  VendorSteps steps(ctx, s, window);
  return engine::SubmitPayment(ctx, steps, window, close_after);
}

}  // namespace kj::vendors
