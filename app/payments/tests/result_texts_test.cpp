/*
 * Checks the two lookups that turn a gateway's address and card-code results into texts for the
 * user. Each test walks a table of codes and compares the whole text. The lookups match the code
 * exactly, and a code they do not know gives an empty text, not an error.
 */
#include "app/payments/result_texts.h"

#include <gtest/gtest.h>

namespace a_PaymentFunctions {
namespace {

// Every code of the gateway's AVS table; "B" stands in two rows and the later one decides.
TEST(ResultTexts, EveryAvsCode) {
  struct Case {
    const char* code;
    const char* text;
  } cases[] = {
      {"Y", "Exact Match, 5-character numeric ZIP"}, {"D", "Exact Match, 5-character numeric ZIP"},
      {"M", "Exact Match, 5-character numeric ZIP"}, {"A", "Address match only"},
      {"B", "AVS Not Available"},                    {"W", "9 character numeric ZIP match only"},
      {"Z", "5 character numeric ZIP match only"},   {"P", "5 character numeric ZIP match only"},
      {"L", "5 character numeric ZIP match only"},   {"N", "No Address or ZIP match"},
      {"C", "No Address or ZIP match"},              {"U", "Address unavailable"},
      {"G", "Non-U.S. Issuer does not participate"}, {"I", "Non-U.S. Issuer does not participate"},
      {"R", "Issuer system unavailable"},            {"E", "Not a mail/phone order"},
      {"S", "Service not supported"},                {"0", "AVS Not Available"},
      {"O", "AVS Not Available"},
      // No normalising: case, blanks, length and unknown codes give nothing.
      {"y", ""}, {"m", ""}, {"X", ""}, {"", ""}, {" Y", ""}, {"Y ", ""}, {"YY", ""}, {"00", ""},
  };
  // The code is printed in quotes, so a failure tells " Y" from "Y " and shows an empty code.
  for (const Case& c : cases) EXPECT_EQ(ReturnAVSMessage(c.code), c.text) << '"' << c.code << '"';
}

// The two lookups have separate vocabularies: "M" is known to both but means a card-code match
// here, while "Y", an exact address match there, gives nothing.
TEST(ResultTexts, EveryCvvCode) {
  struct Case {
    const char* code;
    const char* text;
  } cases[] = {
      {"M", "CVV2/CVC2 Match"},
      {"N", "CVV2/CVC2 No Match"},
      {"P", "Not Processed"},
      {"S", "Merchant has indicated that CVV2/CVC2 is not present on card"},
      {"U", "Issuer is not certified and/or has not provided Visa encryption keys"},
      {"m", ""}, {"X", ""}, {"", ""}, {"MM", ""}, {"Y", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReturnCVVMessage(c.code), c.text) << '"' << c.code << '"';
}

}  // namespace
}  // namespace a_PaymentFunctions
