// The customer-data rules shared by the payment forms, and the regional number texts.
#include "app/payments/customer_record.h"

#include <gtest/gtest.h>

#include "app/payments/entry_checks.h"
#include "app/payments/regional.h"

namespace {

using namespace kj::customer;
using Lines = std::array<std::optional<std::string>, 4>;
// Marks an absent value in the tables below, kept apart from "": an address with no usable street
// expects no, while a chosen street whose second line is absent expects an empty line2.
constexpr std::nullopt_t no = std::nullopt;

TEST(StreetLines, ChoosesTheStreetLinesOfAnAddress) {
  struct Case {
    const char* what;
    Lines lines;
    std::optional<StreetLines> chosen;
  };
  const Case cases[] = {
      {"no line 1", {no, "12 Main", no, no}, no},
      {"line 1 street", {"12 Main St", "Suite 4", no, no}, StreetLines{"12 Main St", "Suite 4"}},
      {"line 1 street alone", {"12 Main St", no, no, no}, StreetLines{"12 Main St", ""}},
      {"PO box", {"PO Box 12", no, no, no}, StreetLines{"PO Box 12", ""}},
      {"P.O. box", {"P.O. Box 7", "x", no, no}, StreetLines{"P.O. Box 7", "x"}},
      {"Po is no street", {"Po Box 7", no, no, no}, no},
      {"company only", {"Acme Inc", no, no, no}, no},
      {"company then street", {"Acme Inc", "12 Main", "Dock 3", no}, StreetLines{"12 Main", "Dock 3"}},
      {"company then street alone", {"Acme Inc", "12 Main", no, no}, StreetLines{"12 Main", ""}},
      {"two plain lines", {"Acme Inc", "Attn: Pay", no, no}, StreetLines{"Acme Inc", "Attn: Pay"}},
      {"street in line 3", {"Acme", "Attn", "PO Box 1", "Rear"}, StreetLines{"PO Box 1", "Rear"}},
      {"street in line 3 alone", {"Acme", "Attn", "9 Elm", no}, StreetLines{"9 Elm", ""}},
      {"no street in three", {"Acme", "Attn", "Floor", "9 Elm"}, no},
  };
  for (const Case& c : cases) {
    const auto got = ChooseStreetLines(c.lines);
    // Presence is compared before the lines because c.chosen is dereferenced below: past this
    // point, a value in got means there is one in c.chosen too. ASSERT leaves the whole test, so
    // later rows are not run after a mismatch.
    ASSERT_EQ(got.has_value(), c.chosen.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->line1, c.chosen->line1) << c.what;
      EXPECT_EQ(got->line2, c.chosen->line2) << c.what;
    }
  }
}

// Two full names map to "US" by exact text. Other texts come back unchanged when they have at most
// two characters, so even "U" passes, and longer ones become empty instead of being cut: "Canada"
// does not turn into "Ca".
TEST(Country, TwoLetterCodesOnly) {
  EXPECT_EQ(CountryCode("USA"), "US");
  EXPECT_EQ(CountryCode("United States"), "US");
  EXPECT_EQ(CountryCode("usa"), "");  // exact text only; too long for the field
  EXPECT_EQ(CountryCode("CA"), "CA");
  EXPECT_EQ(CountryCode("U"), "U");
  EXPECT_EQ(CountryCode("Canada"), "");
  EXPECT_EQ(CountryCode(""), "");
}

// The id is what stands before the first colon, and the last four are what stands between the
// first and the second. "12:3456:junk" therefore gives "12" and "3456", and a value without a
// colon is all id.
TEST(StoredRecord, SplitsIdAndLastFour) {
  struct Case {
    const char* value;
    const char* id;
    const char* last_four;
  };
  const Case cases[] = {
      {"777001:1111", "777001", "1111"}, {"777001", "777001", ""}, {":", "", ""},
      {"12:3456:junk", "12", "3456"},    {"", "", ""},             {"abc:9", "abc", "9"},
  };
  for (const Case& c : cases) {
    const auto v = SplitStoredRecordValue(c.value);
    EXPECT_EQ(v.id, c.id) << c.value;
    EXPECT_EQ(v.last_four, c.last_four) << c.value;
  }
}

// The kinds kCd and kOl both look for "VaultID", kQvz for "VELTID". A later field replaces an
// earlier one, so "5:5555" wins over "1:1111", and entries without a name or a value must not end
// the search, as matches lie behind them.
TEST(StoredRecord, PicksTheLastFieldOfTheGatewayKindsName) {
  const std::vector<CustomField> fields = {
      {"VaultID", "1:1111"}, {no, "2:2222"},   {"vaultid", "3:3333"},
      {"VELTID", "4:4444"},  {"VaultID", no},  {"VaultID", "5:5555"},
  };
  EXPECT_EQ(PickStoredRecordValue(fields, kj::GatewayKind::kCd), "5:5555");
  EXPECT_EQ(PickStoredRecordValue(fields, kj::GatewayKind::kOl), "5:5555");
  EXPECT_EQ(PickStoredRecordValue(fields, kj::GatewayKind::kQvz), "4:4444");
  // A record id stored under another kind's field name is not borrowed: the result is empty, as if
  // no record were stored.
  EXPECT_EQ(PickStoredRecordValue({{"VaultID", "9"}}, kj::GatewayKind::kQvz), "");
  EXPECT_EQ(PickStoredRecordValue({{"VELTID", "9"}}, kj::GatewayKind::kCd), "");
  // With no last four digits the caption stays bare, without the words that introduce them.
  EXPECT_EQ(UseVaultCaption(""), kUseVaultCaption);
  EXPECT_EQ(UseVaultCaption("1111"),
            std::string(kUseVaultCaption) + " Last 4 of Account: 1111");
}

// ACH names match by exact text, case and spaces included, so "check" and "ACH " are not ACH. A
// name that is not recognised, even an empty one, gives false.
TEST(PaymentData, MethodNamesAndCardExpiry) {
  for (const char* ach : {"Check", "ACH", "EFT", "E-Check"}) EXPECT_TRUE(IsAchMethodName(ach));
  for (const char* card : {"check", "e-check", "Visa", "", "ACH "}) {
    EXPECT_FALSE(IsAchMethodName(card)) << card;
  }
  // The month is padded to two digits and followed by the last two digits of the year: 7 and 2026
  // give "07" and "26".
  EXPECT_EQ(CardExpiry(7, 2026), "0726");
  EXPECT_EQ(CardExpiry(12, 2029), "1229");
  EXPECT_EQ(CardExpiry(1, 5), "015");  // the year's digits as they are
  EXPECT_TRUE(IsMaskedCardNumber("xxxxxxxxxxxx1111"));
  EXPECT_FALSE(IsMaskedCardNumber("Xxxx1111"));
}

// An entry's limit is the gateway's, or the company file's where the entry is also recorded
// there and it takes less.
TEST(EntryLimits, TheSmallerOfTheGatewaysAndTheCompanyFiles) {
  using a_PaymentFunctions::EntryMaxLength;
  // Billing and shipping entries share a limit where the company file holds both. The names
  // differ: FirstName is held to 25, while ShippingFirstName may run to 50. An empty element name
  // has no limit to find and gives 0.
  const std::pair<std::string_view, int> cases[] = {
      {"State", 21},           {"ShippingState", 21},      {"City", 31},
      {"ShippingCity", 31},    {"Zip", 13},                {"ShippingZip", 13},
      {"FirstName", 25},       {"LastName", 25},           {"Company", 41},
      {"ShippingCompany", 41}, {"Address1", 41},           {"ShippingAddress2", 41},
      {"Phone", 21},           {"EMail", 100},             {"Country", 2},
      {"OrderDescription", 255},
      // Sent to the gateway only.
      {"ShippingFirstName", 50}, {"CheckName", 50},        {"CCNumber", 19},
      {"", 0},
  };
  for (const auto& [element, limit] : cases) EXPECT_EQ(EntryMaxLength(element), limit) << element;
}

// Amounts come in as whole hundredths. PlainNumber drops closing zeros and has no separators, so
// 15050 gives "150.5"; Number2 keeps two places and groups thousands. A negative amount gets a
// minus sign from both, but parentheses from Currency.
TEST(Regional, NumberAndCurrencyTexts) {
  using namespace kj::regional;
  EXPECT_EQ(PlainNumber(15050), "150.5");
  EXPECT_EQ(PlainNumber(15000), "150");
  EXPECT_EQ(PlainNumber(5), "0.05");
  EXPECT_EQ(PlainNumber(-325), "-3.25");
  EXPECT_EQ(Currency(15050), "$150.50");
  EXPECT_EQ(Currency(123456789), "$1,234,567.89");
  EXPECT_EQ(Currency(-2500), "($25.00)");
  EXPECT_EQ(Number2(123450), "1,234.50");
  EXPECT_EQ(Number2(1250), "12.50");
  EXPECT_EQ(Number2(50), "0.50");
  EXPECT_EQ(Number2(-100000), "-1,000.00");
}

TEST(Regional, AStampOfFourteenDigitsIsShownAsDateAndTime) {
  using kj::regional::DateTimeText;
  // The digits are only rearranged, from year, month, day, hour, minute, second to month/day/year
  // and time. Both length and content count: 13 or 15 digits give no text, and neither do 14
  // characters ending in "x".
  EXPECT_EQ(DateTimeText("20270314015930"), "03/14/2027 01:59:30");
  for (const char* other : {"", "2027031401593", "202703140159300", "2027-03-14 01:5", "2027031401593x"})
    EXPECT_EQ(DateTimeText(other), std::nullopt) << other;
}

TEST(Regional, ReadsTypedAmountsAndGivesTheGatewayThePlainNumber) {
  using namespace kj::regional;
  // ParseCents reads what the platform's numeric test accepts (exponents, rounding); the
  // gateway's amount is a plain decimal of at most two places, nothing rounded or scaled.
  struct Case {
    const char* typed;
    std::optional<std::int64_t> cents;
    // The two readings can disagree on one text: "1.005" is 101 cents after rounding, yet its form
    // is kTooManyDecimals.
    AmountForm form;
    // Empty for every form but kValid, so a refused text yields no amount that could be sent.
    const char* invariant;
  };
  const auto V = AmountForm::kValid;
  const auto N = AmountForm::kNotNumeric;
  const auto D = AmountForm::kTooManyDecimals;
  const Case cases[] = {
      {"1,234.50", 123450, V, "1234.50"}, {"$1,234.5", 123450, V, "1234.50"},
      {" 12.5 ", 1250, V, "12.50"},       {"-3", -300, V, "-3.00"},
      {"0", 0, V, "0.00"},                {".5", 50, V, "0.50"},
      {"1.005", 101, D, ""},              {"10.005", 1001, D, ""},
      {"1e3", 100000, N, ""},             {"1e2", 10000, N, ""},
      {"abc", no, N, ""},                 {"", no, N, ""},
      {"12.5.1", no, N, ""},              {"$", no, N, ""},
      {"5-", no, N, ""},                  {"1,,234", 123400, N, ""},
      {",123", 12300, N, ""},                {"0x10", no, N, ""},
      {"1 000", no, N, ""},               {"9999999999999999", no, N, ""},
      // A comma is a thousands separator or nothing: never a decimal point, never anywhere.
      {"12,34", 123400, N, ""},           {"1,00", 10000, N, ""},
      {"1,2,3", 12300, N, ""},            {"1,234,5", 1234500, N, ""},
      {"1234,567", 123456700, N, ""},     {"1,234.5,0", 123450, N, ""},
      {"-$1,000,000", -100000000, V, "-1000000.00"},
      {"$12,345.67", 1234567, V, "12345.67"},
  };
  // Each text goes through all three readers. For "12,34", ParseCents drops the comma and reads
  // 1234, which is 123400 cents; ParseAmount refuses it because only two digits follow the comma,
  // and InvariantAmount then gives "".
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCents(c.typed), c.cents) << c.typed;
    EXPECT_EQ(ParseAmount(c.typed).form, c.form) << c.typed;
    EXPECT_EQ(InvariantAmount(c.typed), c.invariant) << c.typed;
  }
  // The loop compares only the form from ParseAmount, so the cents it carries are checked here.
  EXPECT_EQ(ParseAmount("1,234.50").cents, 123450);
}

}  // namespace
