// The swipe window's entry check as a pure function: a valid baseline with one change per case
// (expected texts are the window's own messages), and the order of all messages at once.
#include "app/swipe/swipe_validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/shell/app_error.h"

namespace kj::swipe {
namespace {

SwipeEntries Valid() {
  SwipeEntries s;
  s.customer.chosen = "Acme Tools";
  s.apply.method = engine::ApplyMethod::kOpenInvoices;
  s.payment_method = "Visa";
  s.amount_text = "1234.5";
  s.swiped = true;
  s.encrypted = true;
  s.cvv = "123";
  return s;
}

TEST(SwipeValidation, ValidEntriesGiveNoProblemAndTheAmountToShow) {
  const SwipeValidation v = ValidateSwipeEntries(Valid());
  EXPECT_EQ(v.problems, "");
  EXPECT_EQ(v.amount, 123450);
}

TEST(SwipeValidation, EachFaultGivesItsMessage) {
  const struct {
    const char* what;
    std::function<void(SwipeEntries&)> change;
    std::string problems;
  } cases[] = {
      {"specific invoice, amount equal to the total due",
       [](SwipeEntries& s) {
         s.apply = {engine::ApplyMethod::kSpecificInvoice, "1002", "$1,250.00", "", ""};
         s.amount_text = "1250";
       },
       ""},
      {"specific invoice, a cent over",
       [](SwipeEntries& s) {
         s.apply = {engine::ApplyMethod::kSpecificInvoice, "1002", "$1,250.00", "", ""};
         s.amount_text = "1250.01";
       },
       "You have chosen to apply this payment to a specific invoice.  You cannot pay more than is "
       "due on that invoice.  \r\n"},
      {"check as the method", [](SwipeEntries& s) { s.payment_method = "Check"; },
       "The preferred method of payment selected is not appropriate for a swipe transaction.  "
       "Please select Visa, MasterCard, Discover or American Express.  \r\n"},
      {"check in small letters is a card method's name",
       [](SwipeEntries& s) { s.payment_method = "check"; }, ""},
      {"phone with brackets", [](SwipeEntries& s) { s.billing.phone = "(555) 123-4567"; }, ""},
      {"short phone", [](SwipeEntries& s) { s.billing.phone = "555-1234"; },
       "The phone number does not appear to be valid.\r\n"},
      {"e-mail without @", [](SwipeEntries& s) { s.billing.email = "ann.example"; },
       "The e-mail address does not appear to be valid.\r\n"},
      {"encrypted swipe without CVV", [](SwipeEntries& s) { s.cvv = ""; },
       "You must enter a CVV code for encrypted swipes.  Please enter a CVV to proceed.  \r\n"},
      {"plain swipe without CVV",
       [](SwipeEntries& s) {
         s.encrypted = false;
         s.cvv = "";
       },
       ""},
      {"amount of nothing", [](SwipeEntries& s) { s.amount_text = "0"; },
       "Amount must be greater than 0.  \r\n"},
      {"new customer whose name is taken",
       [](SwipeEntries& s) {
         s.customer = {true, "Acme Tools", true, ""};
       },
       "The customer name you entered is already in use.  \r\n"},
      {"new sales receipt without item",
       [](SwipeEntries& s) { s.apply.method = engine::ApplyMethod::kNewSalesReceipt; },
       "When creating a new sales receipt, you must select an item.  \r\n"},
      {"control character in a typed entry",
       [](SwipeEntries& s) {
         s.gateway_entries = {{"Description", "OrderDescription", "a\tb"}};
       },
       "Description contains a control character, which cannot be sent.\r\n"},
      {"zip longer than the company file takes",
       [](SwipeEntries& s) {
         s.gateway_entries = {{"Billing Zip", "Zip", "12345-6789-01"},
                              {"Shipping Zip", "ShippingZip", "12345-6789-012"}};
       },
       "Shipping Zip can be at most 13 characters long.\r\n"},
  };
  for (const auto& c : cases) {
    SwipeEntries s = Valid();
    c.change(s);
    EXPECT_EQ(ValidateSwipeEntries(s).problems, c.problems) << c.what;
  }
}

TEST(SwipeValidation, FreshWindowGivesItsMessagesInOrder) {
  SwipeEntries fresh;
  EXPECT_EQ(ValidateSwipeEntries(fresh).problems,
            "You must select a customer.  \r\n"
            "You must select a payment method.  \r\n"
            "Amount must be numeric.  \r\n"
            "There is no swipe data present.  Please swipe a card to proceed.  \r\n");
}

TEST(SwipeValidation, UnreadableTotalDueIsAFailureOfTheCheck) {
  SwipeEntries s = Valid();
  s.apply = {engine::ApplyMethod::kSpecificInvoice, "1002", "due soon", "", ""};
  EXPECT_THROW(ValidateSwipeEntries(s), kj::AppError);
}

}  // namespace
}  // namespace kj::swipe
