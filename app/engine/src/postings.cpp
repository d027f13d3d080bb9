#include "app/engine/postings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "app/accounting/customer_writes.h"
#include "app/accounting/gateway_date.h"
#include "app/accounting/payment_postings.h"
#include "app/accounting/sales_receipts.h"
#include "app/accounting/vault_id.h"
#include "app/shell/app_error.h"
#include "app/shell/text_helpers.h"

namespace kj::engine {
namespace {

[[noreturn]] void Fail(const std::string& description) {
  throw AppError(kErrInternal, "a_KJFunctions", description);
}

}  // namespace

std::string_view RefTypeFor(ApplyMethod method) {
  switch (method) {
    case ApplyMethod::kNewSalesReceipt:
    case ApplyMethod::kExistingReceipt:
      return sidedb::kRefTypeManualSalesReceipt;
    case ApplyMethod::kOpenInvoices:
    case ApplyMethod::kSpecificInvoice:
      break;
  }
  return sidedb::kRefTypeManualReceivePayment;
}

std::string PaysText(const PostingChoice& choice) {
  switch (choice.method) {
    case ApplyMethod::kSpecificInvoice: return "invoice " + choice.invoice;
    case ApplyMethod::kOpenInvoices: return "open invoices";
    case ApplyMethod::kNewSalesReceipt: return "new sales receipt";
    case ApplyMethod::kExistingReceipt: return "sales receipt " + choice.sales_receipt;
  }
  return {};
}

bool OrderIdListedUnchanged(std::string_view order_id) {
  return !order_id.empty() && order_id.size() <= kMaxOrderIdLength &&
         std::all_of(order_id.begin(), order_id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '-';
         });
}

namespace {

// The payer's part of the program's reference: 12 hex digits of a hash of the company and the
// payer.
std::string PayerPart(const std::string& company, const std::string& payer) {
  // FNV-1a over "company", a separator no key holds, and "payer": a label, not a secret.
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&](std::string_view text) {
    for (const unsigned char c : text) {
      h ^= c;
      h *= 1099511628211ull;
    }
  };
  mix(company);
  mix(std::string_view("\0", 1));
  mix(payer);
  char text[16];
  std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(h >> 16));
  return text;
}

constexpr std::size_t kPayerPartLength = 12;

}  // namespace

std::string ProgramOrderId(const std::string& company, const std::string& payer,
                           const LogDateTime& day) {
  char text[16];
  std::snprintf(text, sizeof text, "-%04d%02d%02d", day.year, day.month, day.day);
  return PayerPart(company, payer) + text;
}

bool IsProgramOrderId(std::string_view order_id) {
  if (order_id.size() != kPayerPartLength + 9 || order_id[kPayerPartLength] != '-') return false;
  for (std::size_t i = 0; i < order_id.size(); ++i) {
    const char c = order_id[i];
    if (i == kPayerPartLength) continue;
    const bool digit = c >= '0' && c <= '9';
    if (i < kPayerPartLength ? !(digit || (c >= 'A' && c <= 'F')) : !digit) return false;
  }
  return true;
}

bool IsProgramOrderIdOf(std::string_view order_id, const std::string& company,
                        const std::string& payer) {
  return IsProgramOrderId(order_id) &&
         order_id.substr(0, kPayerPartLength) == PayerPart(company, payer);
}

std::string OrderIdFor(const PostingChoice& choice, const std::string& company,
                       const std::string& payer) {
  std::string document;
  switch (choice.method) {
    case ApplyMethod::kSpecificInvoice: document = choice.invoice; break;
    case ApplyMethod::kExistingReceipt: document = choice.sales_receipt; break;
    case ApplyMethod::kOpenInvoices:
    case ApplyMethod::kNewSalesReceipt: break;
  }
  if (OrderIdListedUnchanged(document)) return document;
  return ProgramOrderId(company, payer, LogNow());
}

std::string AddNewCustomer(const std::string& company, const std::string& name,
                           const Party& billing, const std::string& payment_method) {
  a_KJFunctions::NewCustomer c;
  c.company = name;
  c.first_name = billing.first_name;
  c.last_name = billing.last_name;
  c.phone = billing.phone;
  c.fax = "";
  c.email = billing.email;
  c.address1 = billing.address.line1;
  c.address2 = billing.address.line2;
  c.city = billing.address.city;
  c.state = billing.address.state;
  c.postal_code = billing.address.zip;
  c.payment_method = payment_method;
  std::string added = name;
  switch (a_KJFunctions::CreateKJCustomer(company, c, added, "")) {
    case a_KJFunctions::CreateOutcome::kAdded:
      return a_KJFunctions::AddedCustomerName(added);
    case a_KJFunctions::CreateOutcome::kExists:
      return name;
    case a_KJFunctions::CreateOutcome::kRefused:
      break;
  }
  Fail("Tessaro did not add the customer " + name + ".");
}

void SaveStoredRecord(const PaymentContext& ctx, const std::string& trans_id,
                      const std::string& value, const std::string& customer,
                      const std::string& billing_company, const std::string& payment_method) {
  AfterApproval(ctx, trans_id, "the stored payment record was not saved with the customer", [&] {
    a_KJFunctions::UpdateVaultIDOrThrow(ctx.gateway.GatewayKind(), value, customer, ctx.company,
                                        false);
  });
  // Reports its own failures; only a failing close in its handler leaves it.
  AfterApproval(ctx, trans_id, "the payment method was not recorded on the customer", [&] {
    a_KJFunctions::UpdateGlobalBillingMethod(customer, billing_company, ctx.company,
                                             payment_method);
  });
}

std::string RecordPosting(const PaymentContext& ctx, const PostingChoice& choice,
                          const PaymentEntries& entries, const std::string& customer,
                          const std::string& trans_id) {
  std::string ref;
  AfterApproval(ctx, trans_id, "was not recorded in Tessaro", [&] {
    switch (choice.method) {
      case ApplyMethod::kNewSalesReceipt: {
        a_KJFunctions::SalesReceiptArgs args;
        args.transaction_id = trans_id;
        args.company = ctx.company;
        args.amount = static_cast<double>(entries.amount_cents) / 100.0;
        args.customer = customer;
        args.payment_method = choice.payment_method;
        args.description = entries.description;
        args.item = choice.item;
        args.open_after = true;
        args.txn_date = a_PaymentFunctions::LocalToday();
        args.deposit_account = choice.deposit_account;
        ref = a_KJFunctions::GlobalCreateSalesReceipt(args);
        if (ref.empty()) Fail("the application returned no sales receipt");
        return;
      }
      case ApplyMethod::kExistingReceipt: {
        const a_KJFunctions::LookupValue found = a_KJFunctions::UpdateGlobalSalesReceipt(
            choice.sales_receipt, trans_id, ctx.company, choice.payment_method, customer);
        if (found.EqualsZero() || found.EqualsEmptyText()) {
          Fail("'" + customer + "' has no sales receipt numbered " + choice.sales_receipt);
        }
        ref = found.AsText();
        return;
      }
      case ApplyMethod::kOpenInvoices:
      case ApplyMethod::kSpecificInvoice: {
        a_KJFunctions::ReceivePaymentArgs args;
        args.trans_id = trans_id;
        args.company = ctx.company;
        args.amount = AmountText(entries.amount_cents);
        args.customer_name = customer;
        args.payment_method = choice.payment_method;
        args.invoice_number = choice.invoice;
        args.apply_to_invoice = choice.method == ApplyMethod::kSpecificInvoice;
        args.description = entries.description;
        args.open_after = true;
        args.txn_date = a_PaymentFunctions::LocalToday();
        args.ar_account = choice.ar_account;
        args.deposit_account = choice.deposit_account;
        ref = a_KJFunctions::GlobalCreateReceivePayment(args);
        if (ref.empty()) Fail("the application returned no payment record");
        return;
      }
    }
  });
  return ref;
}

}  // namespace kj::engine
