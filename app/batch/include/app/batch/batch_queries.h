// The accounting-application reads of the batch window: the account and payment-method lists
// and the customers that owe something. Each is one request in a session of its own (through the
// request layer's Session), dumped under the caller's label; SDK failures leave as kj::AppError
// for the caller's handler. User-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/payments/customer_record.h"

namespace kj::batch {

// Full names of the active accounts of these types, in reply order; accounts without a full
// name are left out.
std::vector<std::string> ReadAccountNames(const std::string& company, std::span<const int> types,
                                          const char* label);

// Names of every payment method, in reply order.
std::vector<std::string> ReadPaymentMethodNames(const std::string& company, const char* label);

// The customer query of the fill: active customers with a balance above 0, optionally modified
// within a range (a missing bound leaves that end open).
struct CustomerFilter {
  bool modified_range = false;
  std::optional<std::chrono::year_month_day> modified_from;
  std::optional<std::chrono::year_month_day> modified_to;
};

struct BalanceCustomer {
  std::optional<std::string> full_name;
  std::optional<std::int64_t> balance_cents;
  std::optional<std::string> preferred_method;    // the reference's full name
  std::vector<kj::customer::CustomField> fields;  // owner "0" data extensions, reply order
};

// nullopt when the reply holds no customer list.
std::optional<std::vector<BalanceCustomer>> ReadBalanceCustomers(const std::string& company,
                                                                 const CustomerFilter& filter);

// One customer's balance as the company file holds it now ("Balance", as the fill lists it),
// found by full name, active or not: what the run reads again just before it charges. nullopt
// when the company file holds no customer of that name. Throws kj::AppError when the company file
// cannot be asked, or answers the query with anything but the customer or "no match".
std::optional<std::int64_t> ReadCustomerBalance(const std::string& company,
                                                const std::string& full_name);

}  // namespace kj::batch
