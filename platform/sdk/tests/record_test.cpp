// Records: checked against the schema on every set, absent fields read as nullopt, money exact
// to the cent.
#include "platform/sdk/record.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/sdk/error.h"

namespace platform::sdk {
namespace {

// Exercises Record through its setters and getters, and the text helpers for cents and masking.
// ErrcOf runs a call and turns the SdkError it raises into a code, which lets a table of lambdas
// be compared with expected codes. If nothing is raised it records a failure and returns
// kTransport, a code that no row of the table expects.
SdkErrc ErrcOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const SdkError& e) {
    return static_cast<SdkErrc>(e.number());
  }
  ADD_FAILURE() << "no SdkError";
  return SdkErrc::kTransport;
}

// The code tells two kinds of mistake apart: kBadField when the name, the form or the shape of the
// field does not fit, kBadValue when the field is right but its content is not.
TEST(RecordTest, SettingWhatTheKindDoesNotAllowRaises) {
  struct Case {
    const char* what;
    std::function<void()> set;
    SdkErrc expected;
  };
  // Each record is built inside its lambda, because an unknown kind already raises in the
  // constructor and that has to happen within ErrcOf.
  const std::vector<Case> cases = {
      {"unknown field", [] { Record("Customer", Form::kAdd).Set("Nmae", "x"); }, SdkErrc::kBadField},
      {"ret-only field in an add", [] { Record("Customer", Form::kAdd).SetCents("Balance", 1); }, SdkErrc::kBadField},
      {"ret-only list in a change", [] { Record("Invoice", Form::kMod).Append("LinkedTxn"); }, SdkErrc::kBadField},
      {"value into an aggregate", [] { Record("Customer", Form::kAdd).Set("BillAddress", "x"); }, SdkErrc::kBadField},
      {"child of a value", [] { Record("Customer", Form::kAdd).Child("Name"); }, SdkErrc::kBadField},
      {"append to an aggregate", [] { Record("Customer", Form::kAdd).Append("BillAddress"); }, SdkErrc::kBadField},
      {"repeat a single value", [] { Record("ListQuery", Form::kPlain).Add("ActiveStatus", "0"); }, SdkErrc::kBadField},
      {"three decimals", [] { Record("Invoice", Form::kAdd).Append("InvoiceLine").Set("Amount", "1.005"); }, SdkErrc::kBadValue},
      {"amount with text", [] { Record("ReceivePayment", Form::kAdd).Set("TotalAmount", "12a"); }, SdkErrc::kBadValue},
      {"30 February", [] { Record("Invoice", Form::kAdd).Set("TxnDate", "2026-02-30"); }, SdkErrc::kBadValue},
      {"date in another form", [] { Record("Invoice", Form::kAdd).Set("TxnDate", "12/13/2026"); }, SdkErrc::kBadValue},
      {"truth value", [] { Record("Customer", Form::kAdd).Set("IsActive", "yes"); }, SdkErrc::kBadValue},
      {"number", [] { Record("Account", Form::kAdd).Set("AccountType", "bank"); }, SdkErrc::kBadValue},
      {"not finite", [] { Record("ReceivePayment", Form::kAdd).SetAmount("TotalAmount", 1.0 / 0.0); }, SdkErrc::kBadValue},
      {"unknown kind", [] { Record("Widget", Form::kAdd); }, SdkErrc::kBadField},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrcOf(c.set), c.expected) << c.what;
}

TEST(RecordTest, AbsentFieldsReadAsNothingWithoutRaising) {
  Record r("Customer", Form::kRet);
  r.Set("Name", "Acme");
  EXPECT_EQ(r.Get("Name"), "Acme");
  EXPECT_FALSE(r.Get("Phone"));
  // Balance is allowed in a returned record, so nothing comes back here only because it was not
  // set.
  EXPECT_FALSE(r.GetCents("Balance"));
  EXPECT_FALSE(r.GetBool("IsActive"));
  EXPECT_FALSE(r.GetRef("PreferredPaymentMethodRef"));
  EXPECT_EQ(r.Find("BillAddress"), nullptr);
  EXPECT_TRUE(r.Items("DataExtRet").empty());
  // A name the kind does not have is absent too (a getter never raises).
  EXPECT_FALSE(r.Get("NoSuchField"));
}

TEST(RecordTest, SetReplacesAndKeepsTheOrderOfFirstSetting) {
  Record r("Customer", Form::kMod);
  r.Set("ListID", "1").Set("EditSequence", "7").Set("ListID", "2").SetRef("PreferredPaymentMethodRef", "Visa");
  r.Child("BillAddress").Set("City", "Austin");
  r.Child("BillAddress").Set("State", "TX");  // the same aggregate, not a second one
  // Seven settings leave four entries: ListID, EditSequence, the payment method reference and
  // BillAddress. The second ListID replaces the value in its first position.
  ASSERT_EQ(r.entries().size(), 4u);
  EXPECT_EQ(r.entries()[0].field->name, "ListID");
  EXPECT_EQ(r.Get("ListID"), "2");
  EXPECT_EQ(r.Find("BillAddress")->Get("State"), "TX");
  // City was set before the second Child call, so finding it shows that the call gave back the
  // existing aggregate.
  EXPECT_EQ(r.Find("BillAddress")->Get("City"), "Austin");
}

TEST(RecordTest, ListsAndRepeatedValuesKeepEveryItemInOrder) {
  Record q("AccountQuery", Form::kPlain);
  // Add keeps earlier values where Set would replace them. The order is that of the calls and not
  // numeric, hence 12 before 11.
  q.Add("AccountType", "2").Add("AccountType", "12").Add("AccountType", "11");
  EXPECT_EQ(q.Values("AccountType"), (std::vector<std::string>{"2", "12", "11"}));
  Record inv("Invoice", Form::kAdd);
  inv.Append("InvoiceLine").SetRef("ItemRef", "A");
  inv.Append("InvoiceLine").SetRef("ItemRef", "B");
  auto lines = inv.Items("InvoiceLine");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]->GetRef("ItemRef"), "B");
  // A line created by Append takes the form of the record that holds it.
  EXPECT_EQ(lines[0]->form(), Form::kAdd);
}

// Expected texts written by hand: two decimals, a minus sign, no grouping.
TEST(RecordTest, AmountsAreExactToTheCent) {
  struct Case {
    double amount;
    const char* text;
  };
  // The sum 0.1 + 0.2 is slightly above 0.3 in binary and must still give 0.30. The amount -0.004
  // rounds to zero and must then lose its minus sign.
  for (const Case& c : std::vector<Case>{{125.5, "125.50"}, {-25, "-25.00"}, {0.1 + 0.2, "0.30"},
                                         {1234567.891, "1234567.89"}, {0, "0.00"}, {-0.004, "0.00"}}) {
    Record r("ReceivePayment", Form::kAdd);
    r.SetAmount("TotalAmount", c.amount);
    EXPECT_EQ(r.Get("TotalAmount"), c.text) << c.amount;
  }
  struct Parse {
    const char* text;
    std::optional<std::int64_t> cents;
  };
  // Missing decimals count as zeros, so 125.5 is 12550 cents. In -0.01 the sign must survive a
  // whole part of zero. A third decimal is refused instead of rounded, and the twenty-digit number
  // does not fit in 64 bits.
  for (const Parse& p : std::vector<Parse>{{"125.5", 12550}, {"-0.01", -1}, {"7", 700}, {".5", 50},
                                           {"+3.10", 310}, {"", std::nullopt}, {"1.234", std::nullopt},
                                           {"1,000.00", std::nullopt}, {"-", std::nullopt},
                                           {"99999999999999999999", std::nullopt}}) {
    EXPECT_EQ(text::ParseCents(p.text), p.cents) << p.text;
  }
  // The smallest value has no positive counterpart in 64 bits, so a formatter that simply negated
  // it would overflow.
  EXPECT_EQ(text::FormatCents(INT64_MIN), "-92233720368547758.08");
}

TEST(RecordTest, SecretsMaskedToTheLastFourAtMost) {
  // The masked text keeps the length of the input: sixteen digits give twelve stars and the last
  // four digits.
  EXPECT_EQ(text::Mask("4111111111111111"), "************1111");
  EXPECT_EQ(text::Mask("12345"), "*2345");
  EXPECT_EQ(text::Mask("1234"), "****");  // four digits shown would be the whole secret
  EXPECT_EQ(text::Mask(""), "");
}

TEST(RecordTest, WithFormCopiesDeeplyAndComparesByValue) {
  Record add("SalesReceipt", Form::kAdd);
  // Append returns the new line, so SetCents at the end of the chain sets the amount of the line
  // and not of the receipt.
  add.SetRef("CustomerRef", "Acme").Append("SalesReceiptLine").SetCents("Amount", 1250);
  Record ret = add.WithForm(Form::kRet);
  EXPECT_EQ(ret.form(), Form::kRet);
  // The new form reaches the nested lines as well as the outer record.
  EXPECT_EQ(ret.Items("SalesReceiptLine")[0]->form(), Form::kRet);
  // The form takes part in the comparison: the same content in another form is not equal.
  // Converting back gives equality again, so the copy lost nothing.
  EXPECT_FALSE(ret == add);
  EXPECT_TRUE(ret.WithForm(Form::kAdd) == add);
  ret.SetCents("TotalAmount", 1250);  // allowed in a returned record
  EXPECT_EQ(ret.GetAmount("TotalAmount"), 12.5);
}

}  // namespace
}  // namespace platform::sdk
