/*
 * Checks the entries of a payment form and gathers the complaints as text in one Problems object
 * that the caller hands from check to check. A bad entry normally adds a message rather than
 * stopping the run, so one pass can report several. ReadAmount has to come first, because its
 * TypedAmount feeds both CheckAmount and CheckApplyChoice. A card's expiry is judged twice:
 * CheckCard looks at its form, and CheckCardNotExpired compares it with a month the caller
 * supplies.
 */
#include "app/engine/validation.h"

#include <cctype>

#include "app/payments/entry_checks.h"
#include "app/payments/regional.h"
#include "app/shell/app_error.h"
#include "app/shell/text_helpers.h"

namespace kj::engine {

void Problems::Add(std::string_view message) {
  text_ += message;
  text_ += "\r\n";
}

void CheckCustomer(const CustomerChoice& c, Problems& out) {
  // Only the chosen branch is judged, so a leftover selection is ignored when a new customer is
  // being created. Whether the name is taken was worked out by the caller.
  if (c.create_new) {
    if (c.new_name.empty()) {
      out.Add("You must enter a customer name.  ");
    } else if (c.new_name_in_use) {
      out.Add("The customer name you entered is already in use.  ");
    }
  } else if (c.chosen.empty()) {
    out.Add("You must select a customer.  ");
  }
}

TypedAmount ReadAmount(std::string_view amount_text) {
  // A plain decimal of at most two places: "1e2" or "10.005" is never charged as read.
  const regional::AmountValue typed = regional::ParseAmount(amount_text);
  TypedAmount a;
  a.valid = typed.form == regional::AmountForm::kValid;
  a.too_many_decimals = typed.form == regional::AmountForm::kTooManyDecimals;
  // Cents are copied only from a valid amount, so readers must test valid first.
  if (a.valid) a.cents = typed.cents;
  return a;
}

void CheckAmount(const TypedAmount& amount, Problems& out) {
  if (amount.valid) {
    if (amount.cents <= 0) out.Add("Amount must be greater than 0.  ");
  } else if (amount.too_many_decimals) {
    out.Add("Amount can have at most two decimal places.  ");
  } else {
    out.Add("Amount must be numeric.  ");
  }
}

void CheckApplyChoice(const ApplyChoice& a, std::string_view amount_text, const TypedAmount& amount,
                      Problems& out) {
  if (a.method == ApplyMethod::kSpecificInvoice) {
    if (a.invoice.empty()) {
      out.Add(
          "You have chosen to apply this payment to a specific invoice.  You must select an "
          "invoice.  ");
    }
    // The comparison needs both figures; an unreadable amount gets its message from CheckAmount
    // instead.
    if (!a.total_due.empty() && !amount_text.empty() && amount.valid) {
      // The total due stands in currency form; a credit balance shows in parentheses.
      std::string due_text = a.total_due;
      // Symbols go before the parentheses are tested: "($1,234.50)" becomes "(1234.50)", then
      // "1234.50", and ends as -123450 cents.
      a_GlobalFunctions::StripDollars(due_text);
      a_GlobalFunctions::StripCommas(due_text);
      bool negative = false;
      if (due_text.size() >= 2 && due_text.front() == '(' && due_text.back() == ')') {
        negative = true;
        due_text = due_text.substr(1, due_text.size() - 2);
      }
      auto due = regional::ParseCents(due_text);
      // An unreadable total due is thrown, not added to the problems, so the rest of this check
      // does not run.
      if (!due) throw AppError(kErrTypeMismatch, "ProcessCCForm", "Type mismatch");
      if (negative) *due = -*due;
      // Paying exactly what is due passes: 5000 against 5000 cents is accepted, 5001 is refused. A
      // credit balance is negative, so it refuses any positive amount.
      if (*due < amount.cents) {
        out.Add(
            "You have chosen to apply this payment to a specific invoice.  You cannot pay "
            "more than is due on that invoice.  ");
      }
    }
  }
  if (a.method == ApplyMethod::kNewSalesReceipt && a.item.empty()) {
    out.Add("When creating a new sales receipt, you must select an item.  ");
  }
  if (a.method == ApplyMethod::kExistingReceipt && a.sales_receipt.empty()) {
    out.Add(
        "You have chosen to apply this to an existing sales receipt.  You must select a "
        "sales receipt.  ");
  }
}

void CheckPaymentMethod(std::string_view payment_method, Problems& out) {
  if (payment_method.empty()) out.Add("You must select a payment method.  ");
}

void CheckContact(const Party& payer, Problems& out,
                  const std::optional<std::string>& phone_on_record) {
  if (!a_GlobalFunctions::IsValidEmail(payer.email)) {
    out.Add("The e-mail address does not appear to be valid.");
  }
  std::string phone = payer.phone;  // the check strips a copy
  // A phone unchanged from the record is accepted without a format check. The e-mail is tested
  // above this return, so it is checked either way.
  if (phone_on_record && payer.phone == *phone_on_record) return;
  if (!a_GlobalFunctions::IsValidPhone(phone)) {
    out.Add("The phone number does not appear to be valid.");
  }
}

void CheckBankAccount(const BankAccount& b, Problems& out) {
  if (b.name.empty()) out.Add("Name On Account is required.");
  if (b.account_number.empty()) out.Add("Account Number is required.");
  if (b.routing_number.empty()) out.Add("Routing Number is required.");
  if (b.holder_type.empty()) out.Add("Account Holder Type is required.");
  if (b.account_type.empty()) out.Add("Account Type is required.");
  if (b.sec_code.empty()) out.Add("SEC Code is required.");
}

void CheckCard(const Card& c, Problems& out) {
  if (c.number.empty()) out.Add("Credit Card Number is required.");
  const std::string& exp = c.exp_date;
  if (exp.empty()) {
    out.Add("Expiration Date is required.");
    // Stops here so that an empty date is not also reported as invalid.
    return;
  }
  // The cast matters because isdigit is undefined for negative char values.
  const auto digit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
  // The length test guards the indexing, and the digit tests keep stoi below from throwing on
  // letters. "1329" reads as month 13 and is refused.
  const bool month_digits = exp.size() == 4 && digit(exp[0]) && digit(exp[1]);
  if (!month_digits || std::stoi(exp.substr(0, 2)) > 12) {
    out.Add("Expiration Date appears to be invalid.");
  }
}

// Adds a message only for four digits with a month from 1 to 12; anything else returns silently.
void CheckCardNotExpired(const Card& c, std::chrono::year_month this_month, Problems& out) {
  const std::string& exp = c.exp_date;
  if (exp.size() != 4) return;
  for (char ch : exp) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return;
  }
  const unsigned month = static_cast<unsigned>(std::stoi(exp.substr(0, 2)));
  const int year = 2000 + std::stoi(exp.substr(2, 2));
  if (month < 1 || month > 12) return;
  // Whole months are compared, so a card lasts through its month: "1229" passes in December 2029
  // and fails from January 2030.
  if (std::chrono::year_month(std::chrono::year(year), std::chrono::month(month)) < this_month) {
    out.Add("Expiration Date is in the past.");
  }
}

// Messages follow the order of the entries, each judged against the maximum length looked up for
// its element.
void CheckGatewayEntries(std::span<const CaptionedEntry> entries, Problems& out) {
  for (const CaptionedEntry& e : entries) {
    out.AddLines(a_PaymentFunctions::EntryProblems(
        e.caption, e.text, a_PaymentFunctions::EntryMaxLength(e.element)));
  }
}

}  // namespace kj::engine
