// Customer writes after a successful charge: a new customer made from what the payment form
// (or the reconciliation, from a gateway record) holds, with its preferred payment method and
// stored-record id; and an existing customer's company name and preferred payment method.
//
// User-interface thread only.
#pragma once

#include <optional>
#include <string>

namespace a_KJFunctions {

// The new customer's values; a value without content (null, as a database field may be) is
// left out of the request, an empty text is sent.
struct NewCustomer {
  std::optional<std::string> company;  // also the name tested for existence
  std::optional<std::string> first_name, last_name, phone, fax, email;
  std::optional<std::string> address1, address2, city, state, postal_code;
  std::optional<std::string> payment_method;
};

// What CreateKJCustomer answers: nothing sent (a customer of the company's name exists), added
// (status 0, or no response at all), or refused (any other status).
enum class CreateOutcome { kExists, kAdded, kRefused };

// Adds the customer named by `customer_name` cut to its first 42 characters; an empty
// `customer_name` is replaced first (the caller sees the replacement) by the company, or, when
// that is null or empty, by first name, blank, last name. On success the stored-record id (when
// not empty) is written to the customer just added, under the name it was added with; when the
// application refuses that write, the refusal is reported ("a_KJFunctions - Encountered error on
// CreateKJCustomer: ...") and the answer stays kAdded, since the customer exists.
// No handler of its own otherwise: failures reach the caller. `company_key` serves the dumps.
CreateOutcome CreateKJCustomer(const std::string& company_key, const NewCustomer& customer,
                               std::string& customer_name, const std::string& vault_id);

// The name a customer asked for as `customer_name` is added under: its first 42 characters.
std::string AddedCustomerName(const std::string& customer_name);

// How often the edit sequence is asked while the look-up answers empty before the change gives
// up and reports it.
inline constexpr int kEditSequenceAttempts = 3;

// Sets the customer's company name (the billing company, or the customer's own name when that
// is empty) and preferred payment method, retrying while the record is locked. Reports its own
// failures ("a_KJFunctions - Encountered error on UpdateGlobalBillingMethod: ...").
void UpdateGlobalBillingMethod(const std::string& customer_name,
                               const std::string& billing_company, const std::string& company_key,
                               const std::string& payment_method);
// The same, answering the status code of the application's last answer (0: written), or -1 when
// the change failed before an answer (that failure is reported already).
int UpdateGlobalBillingMethodChecked(const std::string& customer_name,
                                     const std::string& billing_company,
                                     const std::string& company_key,
                                     const std::string& payment_method);

// The first `count` characters of UTF-8 `text` (whole characters, never a split sequence).
std::string LeftChars(const std::string& text, std::size_t count);

}  // namespace a_KJFunctions
