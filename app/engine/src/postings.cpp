#include "app/engine/postings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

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

}  // namespace

std::string ProgramOrderId(const std::string& company, const std::string& payer,
                           const LogDateTime& day, std::string_view sale) {
  char text[16];
  std::snprintf(text, sizeof text, "-%04d%02d%02d-", day.year, day.month, day.day);
  return PayerPart(company, payer) + text + std::string(sale);
}

std::string NewSaleMark(const LogDateTime& now) {
  // The time of day to the second, then six hex digits of a process-wide random draw and a
  // counter: two sales made in one second, in one program or two, still differ.
  static std::mutex lock;
  static std::mt19937_64 draw{std::random_device{}()};
  static std::uint32_t count = 0;
  std::uint32_t mixed = 0;
  {
    const std::lock_guard<std::mutex> hold(lock);
    mixed = static_cast<std::uint32_t>(draw() >> 40) + (++count << 12);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d%06X", now.hour, now.minute, now.second,
                static_cast<unsigned>(mixed & 0xFFFFFFu));
  return text;
}

namespace {

bool IsHexUpper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "<payer part>-<day>": the whole reference of earlier versions, the start of today's.
bool HasPayerAndDay(std::string_view order_id) {
  if (order_id.size() < kPayerPartLength + 9 || order_id[kPayerPartLength] != '-') return false;
  for (std::size_t i = 0; i < kPayerPartLength; ++i) {
    if (!IsHexUpper(order_id[i])) return false;
  }
  for (std::size_t i = kPayerPartLength + 1; i < kPayerPartLength + 9; ++i) {
    if (!IsDigit(order_id[i])) return false;
  }
  return true;
}

}  // namespace

bool IsProgramOrderId(std::string_view order_id) {
  if (!HasPayerAndDay(order_id)) return false;
  if (order_id.size() == kPayerPartLength + 9) return true;  // one payer's day (earlier versions)
  if (order_id.size() != kProgramOrderIdLength || order_id[kPayerPartLength + 9] != '-') {
    return false;
  }
  const std::string_view mark = order_id.substr(kPayerPartLength + 10);
  return std::all_of(mark.begin(), mark.begin() + 6, IsDigit) &&
         std::all_of(mark.begin() + 6, mark.end(), IsHexUpper);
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
  const LogDateTime now = LogNow();
  return ProgramOrderId(company, payer, now, NewSaleMark(now));
}

std::string SaleReference::For(const PostingChoice& choice, const std::string& company,
                               const std::string& payer, std::int64_t cents) {
  const std::string key = company + '\0' + payer + '\0' +
                          std::to_string(static_cast<int>(choice.method)) + '\0' +
                          choice.invoice + '\0' + choice.sales_receipt + '\0' +
                          std::to_string(cents);
  if (key != key_ || order_id_.empty()) {
    key_ = key;
    company_ = company;
    payer_ = payer;
    order_id_ = OrderIdFor(choice, company, payer);
  }
  return order_id_;
}

std::optional<std::string> SaleReference::Renew() {
  if (!IsProgramOrderId(order_id_)) return std::nullopt;
  const LogDateTime now = LogNow();
  std::string renewed = ProgramOrderId(company_, payer_, now, NewSaleMark(now));
  while (renewed == order_id_) renewed = ProgramOrderId(company_, payer_, now, NewSaleMark(now));
  order_id_ = renewed;
  return order_id_;
}

void SaleReference::End() {
  key_.clear();
  order_id_.clear();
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
