// The look-ups that fill the payment windows' drop-down lists and read a chosen invoice or
// receipt. Each opens its own accounting session, asks one query (the item list four), and
// returns the texts in the order the list shows them; the window clears its list, adds the
// empty entry where its own order asks, and adds these. Nothing is cached.
//
// SDK failures leave as kj::AppError after the connection is closed; the window reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kj::engine {

struct LookupList {
  bool found = false;  // the reply carried a list (possibly empty)
  std::vector<std::string> entries;
};

// Customers' full names (only from a customer-query reply): the active ones, or every customer
// (inactive ones too) for the stored-record window, which keeps records of any customer.
enum class WhichCustomers { kActive, kAll };
LookupList CustomerFullNames(WhichCustomers which = WhichCustomers::kActive);
// Payment-method names, less those named in `left_out` (compared exactly).
LookupList PaymentMethodNames(std::span<const std::string_view> left_out);
// Active accounts of the given types, their full names.
LookupList AccountFullNames(std::span<const int> account_types);
// The customer's unpaid invoices' reference numbers (only from an invoice-query reply).
LookupList OpenInvoiceRefNumbers(const std::string& customer);
// The customer's sales receipts' reference numbers, the newest (returned last) first.
LookupList SalesReceiptRefNumbers(const std::string& customer);
// Active items of the four kinds a sales-receipt line can name, kind by kind, each newest first.
LookupList ItemFullNames();

// The balance remaining of the customer's invoice numbered exactly `ref_number`, in cents;
// nothing when the customer holds none (another customer's invoice of that number never counts).
std::optional<std::int64_t> InvoiceBalance(const std::string& customer,
                                           const std::string& ref_number);
// The total of the customer's sales receipt numbered exactly `ref_number`, in cents.
std::optional<std::int64_t> SalesReceiptTotal(const std::string& customer,
                                              const std::string& ref_number);

}  // namespace kj::engine
