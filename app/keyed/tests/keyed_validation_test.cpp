// The keyed window's entry check as a pure function: a valid baseline and one change per case,
// with the window's messages in the window's order (each case's text is the window's own).
#include "app/keyed/keyed_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/shell/app_error.h"

namespace kj::keyed {
namespace {

using engine::ApplyMethod;

// Returns entries that pass every check, so a message in a test below comes from that test's own
// change. The function builds a new value on each call, which lets a case alter its copy without
// touching the next one.
KeyedEntries Valid() {
  KeyedEntries k;
  k.customer.chosen = "Corner Cafe";
  k.payment_method = "Visa";
  k.amount_text = "125";
  // The expiry is four digits, month first: "1229" is month 12 of year 29. The cases below show
  // that "1329" and "1/29" are refused.
  k.entries.card = {"4111111111111111", "1229", "123"};
  k.entries.billing.email = "lee@cafe.example";
  k.entries.billing.phone = "217-555-0100";
  // Each row holds the caption used in messages, the gateway's field name and the text. Positions
  // matter, since cases below reach the amount as index 0 and the city as index 1. The amount is
  // copied here, so a later change to amount_text does not reach this row.
  k.gateway_entries = {{"Amount", "Amount", k.amount_text},
                       {"Billing City", "City", "Salem"},
                       {"Customer name", "", ""}};
  return k;
}

TEST(KeyedValidation, ValidEntriesGiveNoProblemAndTheAmountToShow) {
  const KeyedValidation v = ValidateKeyedEntries(Valid());
  EXPECT_EQ(v.problems, "");
  // The amount comes back in hundredths: "125" gives 12500.
  EXPECT_EQ(v.amount, 12500);
}

TEST(KeyedValidation, EachFaultGivesItsMessage) {
  // One message for each empty bank field, in order. The baseline's card data stays filled in that
  // case, so this also shows that only the chosen method's fields count.
  const std::string bank_required =
      "Name On Account is required.\r\nAccount Number is required.\r\nRouting Number is "
      "required.\r\nAccount Holder Type is required.\r\nAccount Type is required.\r\nSEC Code is "
      "required.\r\n";
  // The expected text is compared whole, including the two spaces that end some messages and not
  // others. An extra, missing or reordered message therefore fails the case.
  struct Case {
    const char* what;
    std::function<void(KeyedEntries&)> change;
    std::string problems;
  } cases[] = {
      {"new customer without a name",
       [](KeyedEntries& k) {
         k.customer = {true, "", false, ""};
       },
       "You must enter a customer name.  \r\n"},
      {"new customer name taken",
       [](KeyedEntries& k) {
         // Whether the name is taken arrives as a flag in the entries, so this case needs no
         // company file.
         k.customer = {true, "Corner Cafe", true, ""};
       },
       "The customer name you entered is already in use.  \r\n"},
      {"no customer", [](KeyedEntries& k) { k.customer.chosen = ""; },
       "You must select a customer.  \r\n"},
      {"specific invoice not chosen",
       [](KeyedEntries& k) { k.apply.method = ApplyMethod::kSpecificInvoice; },
       "You have chosen to apply this payment to a specific invoice.  You must select an "
       "invoice.  \r\n"},
      {"more than the invoice's total due",
       [](KeyedEntries& k) {
         // The baseline amount of 125.00 is above the 100.00 due.
         k.apply = {ApplyMethod::kSpecificInvoice, "1002", "$100.00", "", ""};
       },
       "You have chosen to apply this payment to a specific invoice.  You cannot pay more than "
       "is due on that invoice.  \r\n"},
      {"exactly the total due",
       [](KeyedEntries& k) {
         // The limit is inclusive, and the total due is read in its displayed form, with currency
         // sign and thousands comma.
         k.apply = {ApplyMethod::kSpecificInvoice, "1002", "$1,250.00", "", ""};
         k.amount_text = "1250";
       },
       ""},
      {"a credit balance",
       [](KeyedEntries& k) {
         // Parentheses mean a negative total, here -5.00, so even a payment of 1 is more than is
         // due.
         k.apply = {ApplyMethod::kSpecificInvoice, "1002", "($5.00)", "", ""};
         k.amount_text = "1";
       },
       "You have chosen to apply this payment to a specific invoice.  You cannot pay more "
       "than is due on that invoice.  \r\n"},
      {"new sales receipt without item",
       [](KeyedEntries& k) { k.apply.method = ApplyMethod::kNewSalesReceipt; },
       "When creating a new sales receipt, you must select an item.  \r\n"},
      {"existing receipt not chosen",
       [](KeyedEntries& k) { k.apply.method = ApplyMethod::kExistingReceipt; },
       "You have chosen to apply this to an existing sales receipt.  You must select a sales "
       "receipt.  \r\n"},
      {"no payment method", [](KeyedEntries& k) { k.payment_method = ""; },
       "You must select a payment method.  \r\n"},
      {"zero amount", [](KeyedEntries& k) { k.amount_text = "0"; },
       "Amount must be greater than 0.  \r\n"},
      {"three decimals", [](KeyedEntries& k) { k.amount_text = "10.005"; },
       "Amount can have at most two decimal places.  \r\n"},
      {"exponent", [](KeyedEntries& k) { k.amount_text = "1e2"; }, "Amount must be numeric.  \r\n"},
      {"e-mail", [](KeyedEntries& k) { k.entries.billing.email = "lee"; },
       "The e-mail address does not appear to be valid.\r\n"},
      {"phone", [](KeyedEntries& k) { k.entries.billing.phone = "555-01"; },
       "The phone number does not appear to be valid.\r\n"},
      {"card number and expiry missing", [](KeyedEntries& k) { k.entries.card = {}; },
       "Credit Card Number is required.\r\nExpiration Date is required.\r\n"},
      {"month 13", [](KeyedEntries& k) { k.entries.card.exp_date = "1329"; },
       "Expiration Date appears to be invalid.\r\n"},
      {"expiry with a slash", [](KeyedEntries& k) { k.entries.card.exp_date = "1/29"; },
       "Expiration Date appears to be invalid.\r\n"},
      {"bank account empty",
       [](KeyedEntries& k) { k.entries.method = engine::PaymentMethodKind::kCheck; },
       bank_required},
      {"stored record used: nothing keyed is needed",
       [](KeyedEntries& k) {
         // The card is emptied as well; otherwise the case would pass even if the stored record
         // were ignored.
         k.entries.card = {};
         k.entries.stored.use = true;
       },
       ""},
      {"no payment type chosen",
       [](KeyedEntries& k) {
         k.entries.card = {};
         k.payment_type_chosen = false;
       },
       ""},
      {"control character", [](KeyedEntries& k) { k.gateway_entries[1].text = "Sa\nlem"; },
       "Billing City contains a control character, which cannot be sent.\r\n"},
      // The amount is checked as the box will show it: "123,456,789,012,345.00" is 22 long.
      {"amount too long once shown",
       [](KeyedEntries& k) {
         // The 15 digits typed would fit within 18. Four commas and ".00" bring the shown form to
         // 22.
         k.amount_text = "123456789012345";
         // The length check reads this row, so it must follow amount_text.
         k.gateway_entries[0].text = k.amount_text;
       },
       "Amount can be at most 18 characters long.\r\n"},
      // What is also recorded in the company file keeps to what the company file takes there,
      // before anything is charged; the gateway alone would take more.
      {"state longer than the company file takes",
       [](KeyedEntries& k) {
         // One character over the limit of 21; the case after this one sits exactly on it.
         k.gateway_entries.push_back({"Billing State", "State", std::string(22, 'S')});
         k.gateway_entries.push_back({"Shipping State", "ShippingState", std::string(22, 'S')});
       },
       "Billing State can be at most 21 characters long.\r\n"
       "Shipping State can be at most 21 characters long.\r\n"},
      {"state as long as the company file takes",
       [](KeyedEntries& k) {
         k.gateway_entries.push_back({"Billing State", "State", std::string(21, 'S')});
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh baseline for each round keeps one case's change out of the next.
    KeyedEntries k = Valid();
    c.change(k);
    EXPECT_EQ(ValidateKeyedEntries(k).problems, c.problems);
  }
}

// Checking does not stop at the first fault. Customer, payment method and amount come first, then
// contact data, then the card. The untouched defaults mean a card payment, and neither the empty
// e-mail nor the missing security code adds a message.
TEST(KeyedValidation, AllFaultsAtOnceInTheWindowsOrder) {
  KeyedEntries k;
  k.amount_text = "x";
  k.entries.billing.phone = "1";
  EXPECT_EQ(ValidateKeyedEntries(k).problems,
            "You must select a customer.  \r\nYou must select a payment method.  \r\nAmount must "
            "be numeric.  \r\nThe phone number does not appear to be valid.\r\nCredit Card "
            "Number is required.\r\nExpiration Date is required.\r\n");
  // An unreadable amount yields no value, which a caller can tell apart from zero.
  EXPECT_EQ(ValidateKeyedEntries(k).amount, std::nullopt);
}

// A total due that cannot be read as money throws instead of adding a message to the list. An
// invoice is chosen and the amount is valid, so the check gets as far as comparing the two.
TEST(KeyedValidation, UnreadableTotalDueIsATypeMismatch) {
  KeyedEntries k = Valid();
  k.apply = {ApplyMethod::kSpecificInvoice, "1002", "due soon", "", ""};
  EXPECT_THROW(ValidateKeyedEntries(k), kj::AppError);
}

}  // namespace
}  // namespace kj::keyed
