#include "app/keyed/keyed_submit.h"

#include <exception>

#include "app/accounting/customer_writes.h"
#include "app/accounting/payment_postings.h"
#include "app/accounting/sales_receipts.h"
#include "app/accounting/vault_id.h"
#include "app/engine/sale_request.h"
#include "app/keyed/customer_updates.h"
#include "app/shell/app_error.h"
#include "app/shell/build_constants.h"
#include "app/shell/text_helpers.h"

namespace a_PaymentFunctions {
namespace {

using kj::engine::AfterApproval;
using kj::engine::PaymentContext;

[[noreturn]] void Fail(const std::string& description) {
  throw kj::AppError(kj::kErrInternal, "a_KJFunctions", description);
}

// Adds the customer named in NewCustName with the billing entries; answers the name the later
// steps use: the name it was added under (cut to the application's length), or the typed name
// when it existed already.
std::string CreateNewCustomer(const KeyedSubmission& s) {
  const kj::engine::Party& b = s.entries.billing;
  a_KJFunctions::NewCustomer c;
  c.company = s.customer_name;
  c.first_name = b.first_name;
  c.last_name = b.last_name;
  c.phone = b.phone;
  c.fax = "";
  c.email = b.email;
  c.address1 = b.address.line1;
  c.address2 = b.address.line2;
  c.city = b.address.city;
  c.state = b.address.state;
  c.postal_code = b.address.zip;
  c.payment_method = s.payment_method;
  std::string name = s.customer_name;
  switch (a_KJFunctions::CreateKJCustomer(s.company, c, name, "")) {
    case a_KJFunctions::CreateOutcome::kAdded:
      return a_KJFunctions::AddedCustomerName(name);
    case a_KJFunctions::CreateOutcome::kExists:
      return s.customer_name;
    case a_KJFunctions::CreateOutcome::kRefused:
      break;
  }
  Fail("Tessaro did not add the customer " + s.customer_name + ".");
}

KeyedCustomerEntries CustomerEntries(const KeyedSubmission& s, const std::string& customer) {
  KeyedCustomerEntries c;
  c.company = s.company;
  c.create_new_customer = s.create_new_customer;
  c.new_cust_name = customer;
  c.customer_list = customer;
  c.update_billing_info = s.update_billing_info;
  c.payment_method = s.payment_method;
  c.entries = s.entries;
  return c;
}

// The side database's reference type of the posting the apply method makes.
std::string_view RefTypeFor(ApplyMethod method) {
  namespace rc = kj::reconcile;
  switch (method) {
    case ApplyMethod::kNewSalesReceipt:
    case ApplyMethod::kExistingReceipt:
      return rc::kRefTypeManualSalesReceipt;
    case ApplyMethod::kOpenInvoices:
    case ApplyMethod::kSpecificInvoice:
      break;
  }
  return rc::kRefTypeManualReceivePayment;
}

// The invoice or receipt the gateway records as the order.
std::string OrderIdFor(const KeyedSubmission& s) {
  switch (s.apply_method) {
    case ApplyMethod::kSpecificInvoice: return s.invoice_ref;
    case ApplyMethod::kExistingReceipt: return s.sales_receipt_ref;
    case ApplyMethod::kOpenInvoices:
    case ApplyMethod::kNewSalesReceipt: break;
  }
  return {};
}

// The keyed sale's part of the engine's sequence.
class KeyedSteps : public kj::engine::PaymentSteps {
 public:
  KeyedSteps(const PaymentContext& ctx, KeyedSubmission& s, KeyedWindow& window)
      : ctx_(ctx), s_(s), window_(window) {}

  std::string Fragment() override { return BuildXML(ctx_.gateway, s_); }
  std::string_view RefType() const override { return RefTypeFor(s_.apply_method); }
  std::string AmountText() const override {
    return kj::engine::AmountText(s_.entries.amount_cents);
  }

  // In their order: new customer, customer updates, stored-record id, the posting.
  std::string RecordApproval(const GatewayReply& reply, KeyedOutcome& out) override {
    const std::string& trans_id = reply.trans_id;
    const kj::GatewayKind kind = ctx_.gateway.GatewayKind();
    out.customer = s_.customer_name;
    if (s_.create_new_customer) {
      AfterApproval(ctx_, trans_id, "the new customer was not created",
                    [&] { out.customer = CreateNewCustomer(s_); });
    }

    // Both report their own failures; only a failing close in their handler leaves them.
    if (s_.update_cust_record) {
      AfterApproval(ctx_, trans_id, "the customer's record was not updated",
                    [&] { UpdateCustInfo(CustomerEntries(s_, out.customer)); });
    } else if (s_.update_billing_info) {
      AfterApproval(ctx_, trans_id, "the customer's billing details were not updated", [&] {
        UpdateBillingFor(kind, ctx_.brand, CustomerEntries(s_, out.customer));
      });
    }

    if (s_.entries.stored.add && !reply.vault_id.empty() && kj::IsNumericText(reply.vault_id)) {
      AfterApproval(
          ctx_, trans_id, "the stored payment record was not saved with the customer", [&] {
            window_.SetVaultID(reply.vault_id);
            a_KJFunctions::UpdateVaultIDFor(kind, reply.vault_id + ":" + s_.entries.LastFour(),
                                            out.customer, s_.company, false);
          });
      // Reports its own failures; only a failing close in its handler leaves it.
      AfterApproval(ctx_, trans_id, "the payment method was not recorded on the customer", [&] {
        a_KJFunctions::UpdateGlobalBillingMethod(out.customer, s_.entries.billing.company,
                                                 s_.company, s_.payment_method);
      });
    }
    return RecordPayment(out.customer, trans_id);
  }

 private:
  // Records the approved payment as the apply method says. A payment that could not be
  // recorded is reported.
  std::string RecordPayment(const std::string& customer, const std::string& trans_id) {
    std::string ref;
    AfterApproval(ctx_, trans_id, "was not recorded in Tessaro", [&] {
      switch (s_.apply_method) {
        case ApplyMethod::kNewSalesReceipt: {
          a_KJFunctions::SalesReceiptArgs args;
          args.transaction_id = trans_id;
          args.company = s_.company;
          args.amount = static_cast<double>(s_.entries.amount_cents) / 100.0;
          args.customer = customer;
          args.payment_method = s_.payment_method;
          args.description = s_.entries.description;
          args.item = s_.item;
          args.open_after = true;
          args.txn_date = LocalToday();
          args.deposit_account = s_.deposit_account;
          ref = a_KJFunctions::GlobalCreateSalesReceipt(args);
          if (ref.empty()) Fail("the application returned no sales receipt");
          return;
        }
        case ApplyMethod::kExistingReceipt: {
          const a_KJFunctions::LookupValue found = a_KJFunctions::UpdateGlobalSalesReceipt(
              s_.sales_receipt_ref, trans_id, s_.company, s_.payment_method);
          if (found.EqualsZero() || found.EqualsEmptyText()) {
            Fail("no sales receipt numbered " + s_.sales_receipt_ref + " was found");
          }
          ref = found.AsText();
          return;
        }
        case ApplyMethod::kOpenInvoices:
        case ApplyMethod::kSpecificInvoice: {
          a_KJFunctions::ReceivePaymentArgs args;
          args.trans_id = trans_id;
          args.company = s_.company;
          args.amount = kj::engine::AmountText(s_.entries.amount_cents);
          args.customer_name = customer;
          args.payment_method = s_.payment_method;
          args.invoice_number = s_.invoice_ref;
          args.apply_to_invoice = s_.apply_method == ApplyMethod::kSpecificInvoice;
          args.description = s_.entries.description;
          args.open_after = true;
          args.txn_date = LocalToday();
          args.ar_account = s_.ar_account;
          args.deposit_account = s_.deposit_account;
          ref = a_KJFunctions::GlobalCreateReceivePayment(args);
          if (ref.empty()) Fail("the application returned no payment record");
          return;
        }
      }
    });
    return ref;
  }

  const PaymentContext& ctx_;
  KeyedSubmission& s_;
  KeyedWindow& window_;
};

}  // namespace

std::string BuildXML(GatewayEnvironment& env, KeyedSubmission& s) {
  try {
    s.entries.order_id = OrderIdFor(s);
    return BuildKeyedRequestXML(env, s.company, s.entries);
  } catch (...) {
    kj::engine::ReportFailure(env, kKeyedTexts, s.company, "BuildXML", "",
                              std::current_exception());
    return {};
  }
}

KeyedOutcome ProcessMe(GatewayEnvironment& env, const kj::reconcile::SideDatabase& side,
                       const std::string& brand, KeyedSubmission& s, KeyedWindow& window,
                       bool close_after) {
  const PaymentContext ctx{env, side, brand, s.company, kKeyedTexts};
  KeyedSteps steps(ctx, s, window);
  return kj::engine::SubmitPayment(ctx, steps, window, close_after);
}

KeyedOutcome ProcessMe(GatewayEnvironment& env, KeyedSubmission& s, KeyedWindow& window,
                       bool close_after) {
  return ProcessMe(env, kj::reconcile::ProgramSideDatabase(), a_GlobalFunctions::BrandName(), s,
                   window, close_after);
}

}  // namespace a_PaymentFunctions
