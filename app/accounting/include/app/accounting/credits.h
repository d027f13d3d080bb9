// A customer's credit the program's own payments left unapplied: the received payments
// "G<gateway transaction id>" of the customer whose amount was not all applied to invoices (a
// sale the reconciliation found after the invoices it was for were paid otherwise, or a payment
// larger than what was open). Every path that charges a customer for invoices asks this first:
// charging a customer who holds such a credit would take money the customer has already paid.
//
// User-interface thread only (one round trip of its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace a_KJFunctions {

struct UnappliedCredit {
  std::string trans_id;  // the gateway transaction the payment "G<id>" records
  std::int64_t cents = 0;
};

// The customer's received payments numbered "G<id>" with an unused amount, in the company
// file's order. A failure to ask (the application refusing or unreachable) is thrown as an
// AppError: the caller charges nothing on a guess.
std::vector<UnappliedCredit> LookupUnappliedCredits(const std::string& company,
                                                   const std::string& customer);

// "Acme Tools holds a credit of 49.00 from Transaction ID 4000000001: refund it or apply it";
// for several credits one clause each, joined by "; ", then the advice once.
std::string UnappliedCreditText(const std::string& customer,
                                const std::vector<UnappliedCredit>& credits);

}  // namespace a_KJFunctions
