// The vendor payment window's entry check: one baseline of valid entries, one change per case,
// the expected text written from the window's messages.
#include "app/vendors/vendor_validation.h"

#include <gtest/gtest.h>

#include <functional>

namespace kj::vendors {
namespace {

// Bill 12 of Paper Supply Co (60.00 still owed), paid from the stored record.
VendorEntries Valid() {
  VendorEntries v;
  v.vendor = "Paper Supply Co";
  v.bill = "12";
  v.payment_method = "Check";
  v.amount_text = "60";
  // Held in cents and equal to the "60" typed above, so the baseline sits exactly on the limit:
  // 60.00 passes, while the case with 60.01 (6001 cents) is refused.
  v.bill_open_cents = 6000;
  v.entries.method = engine::PaymentMethodKind::kCheck;
  // Add is off, use is on and an id is present, so the stored record pays and the empty bank
  // fields draw no message.
  v.entries.stored = {false, true, "12345"};
  return v;
}

TEST(VendorValidationTest, Cases) {
  struct Case {
    const char* what;
    std::function<void(VendorEntries&)> change;
    // The whole text is compared, so the order of the messages, their trailing spaces and each
    // \r\n count; an empty string means the entries are accepted.
    std::string problems;
  };
  const Case cases[] = {
      {"valid", [](VendorEntries&) {}, ""},
      {"every entry empty",
       [](VendorEntries& v) {
         v = VendorEntries{};
         // Put back after the reset, so the expected text concerns just vendor, bill and amount.
         // With no bill chosen, the "not an open bill" message is not expected either.
         v.payment_method = "Check";
       },
       "You must select a customer.  \r\nYou must select a bill to pay.  \r\n"
       "Amount must be numeric.  \r\n"},
      {"zero", [](VendorEntries& v) { v.amount_text = "0"; }, "Amount must be greater than 0.  \r\n"},
      {"negative", [](VendorEntries& v) { v.amount_text = "-5"; },
       "Amount must be greater than 0.  \r\n"},
      {"letters", [](VendorEntries& v) { v.amount_text = "abc"; }, "Amount must be numeric.  \r\n"},
      {"an exponent", [](VendorEntries& v) { v.amount_text = "1e2"; },
       "Amount must be numeric.  \r\n"},
      {"more than is owed", [](VendorEntries& v) { v.amount_text = "60.01"; },
       "The amount cannot be more than the bill's open amount of $60.00.  \r\n"},
      {"all that is owed, with groups", [](VendorEntries& v) {
         // Raised from 6000 so that 1,234.50, read as 123450 cents despite its comma, equals what
         // is owed and passes.
         v.bill_open_cents = 123450;
         v.amount_text = "1,234.50";
       }, ""},
      {"a bill that is not the vendor's", [](VendorEntries& v) { v.bill_open_cents.reset(); },
       "Bill 12 is not an open bill of Paper Supply Co.  \r\n"},
      {"a bill already paid", [](VendorEntries& v) { v.bill_open_cents = 0; },
       "Bill 12 is not an open bill of Paper Supply Co.  \r\n"},
      {"e-mail without a dot", [](VendorEntries& v) { v.entries.billing.email = "ap@freight"; },
       "The e-mail address does not appear to be valid.\r\n"},
      {"phone with marks", [](VendorEntries& v) { v.entries.billing.phone = "(555) 123-4567"; },
       ""},
      {"the record's own short phone", [](VendorEntries& v) {
         // Seven digits like the refused 555-1234, but accepted because the entry equals the phone
         // on record.
         v.phone_on_record = "555-0200";
         v.entries.billing.phone = "555-0200";
       }, ""},
      {"a short phone typed over the record's", [](VendorEntries& v) {
         v.phone_on_record = "555-0200";
         // One digit away from the record's phone, which is enough to lose that exemption.
         v.entries.billing.phone = "555-0201";
       }, "The phone number does not appear to be valid.\r\n"},
      {"short phone", [](VendorEntries& v) { v.entries.billing.phone = "555-1234"; },
       "The phone number does not appear to be valid.\r\n"},
      {"new stored record without the account",
       [](VendorEntries& v) { v.entries.stored = {true, false, ""}; },
       "Name On Account is required.\r\nAccount Number is required.\r\n"
       "Routing Number is required.\r\nAccount Holder Type is required.\r\n"
       "Account Type is required.\r\nSEC Code is required.\r\n"},
      {"stored card without the card",
       [](VendorEntries& v) {
         v.entries.method = engine::PaymentMethodKind::kCard;
         // An id already on file does not excuse the missing card: with add on and use off, number
         // and expiration date are still required.
         v.entries.stored = {true, false, "12345"};
       },
       "Credit Card Number is required.\r\nExpiration Date is required.\r\n"},
      {"a keyed payment that stores nothing is not checked further",
       [](VendorEntries& v) { v.entries.stored = {false, false, ""}; }, ""},
  };
  for (const Case& c : cases) {
    // A fresh baseline for each case, so one change cannot leak into the next.
    VendorEntries v = Valid();
    c.change(v);
    EXPECT_EQ(ValidateVendorEntries(v).problems, c.problems) << c.what;
  }
}

TEST(VendorValidationTest, APayableAmountIsHandedBackForTheBox) {
  VendorEntries v = Valid();
  // A single decimal digit counts as tenths: 59.5 becomes 5950 cents, not 5905.
  v.amount_text = "59.5";
  EXPECT_EQ(ValidateVendorEntries(v).amount, 5950);
  // Zero is numeric but not payable, so the result holds no amount at all instead of 0.
  v.amount_text = "0";
  EXPECT_FALSE(ValidateVendorEntries(v).amount.has_value());
}

}  // namespace
}  // namespace kj::vendors
