// The keyed sale's request fragment: byte-exact golden texts (testdata/keyed_*.txt, written by
// hand from the element table: order, vocabulary by gateway kind, the "&" rule), the stored-record
// cases as a table, and xmllint as an independent reader of a hostile entry.
#include "app/payments/keyed_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_environment.h"
#include "outside_tool.h"

namespace a_PaymentFunctions {
namespace {

// Reads a golden text byte for byte: binary mode keeps line ends as stored, so nothing but the
// trailing ones is altered. Those are stripped because an editor may end the file with a line feed
// that the built fragment does not have. A file that cannot be opened gives an empty text, which
// shows up as a mismatch and not as a read error.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KJ_PAYMENTS_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The common starting point of the tests, which then change single fields. The ampersands stand
// both with blanks ("Lee & Co") and without ("Lee&Co"), so the golden texts show how the "&" rule
// treats each spelling.
KeyedRequestEntries CardSale() {
  KeyedRequestEntries e;
  e.cc_number = "4111111111111111";
  e.exp_date = "1229";
  e.cvv = "123";
  e.amount = "125.00";
  e.order_description = "Parts & labour";
  e.apply_specific_invoice = true;
  e.invoice_ref = "1007";
  e.billing_first_name = "Ann";
  e.billing_last_name = "Lee";
  e.billing_company = "Lee & Co";
  e.billing_address1 = "1 Main St";
  e.billing_city = "Springfield";
  e.billing_state = "IL";
  e.billing_zip = "62701";
  e.billing_country = "US";
  e.billing_phone = "2175550100";
  e.billing_email = "ann@lee.example";
  e.shipping_company = "Lee&Co";
  return e;
}

// Each test gets a new fixture, so a kind set in one test does not reach the next. The credentials
// are filed under "AcmeBooks", the company name the tests pass to the builder.
class KeyedRequestTest : public ::testing::Test {
 protected:
  KeyedRequestTest() {
    env_.usernames["AcmeBooks"] = "acme";
    env_.passwords["AcmeBooks"] = "s3cret";
  }
  testing::FakeEnvironment env_;
};

TEST_F(KeyedRequestTest, CardSaleOfKindQVZMatchesGolden) {
  KeyedRequestEntries e = CardSale();
  EXPECT_EQ(BuildKeyedRequestXML(env_, "AcmeBooks", e), Golden("keyed_card_qvz.txt"));
}

// The builder takes the entries by reference and writes the reworked check name back. "&" becomes
// " and " while the blanks around it stay, so "Lee & Co" ends with two blanks on either side of
// "and".
TEST_F(KeyedRequestTest, CheckSaleOfKindOLMatchesGoldenAndRewritesTheCheckName) {
  env_.kind = "OL";
  KeyedRequestEntries e = CardSale();
  e.ach = true;
  e.check_name = "Lee & Co";
  e.routing_number = "021000021";
  e.account_number = "123456789";
  e.account_holder_type = "business";
  e.account_type = "checking";
  e.sec_code = "CCD";
  e.apply_specific_invoice = false;  // open invoices: no OrderID
  EXPECT_EQ(BuildKeyedRequestXML(env_, "AcmeBooks", e), Golden("keyed_check_ol.txt"));
  EXPECT_EQ(e.check_name, "Lee  and  Co");
}

// Shows how the two boxes and the stored id decide the elements. Adding with an id turns into an
// update and puts the id before the transaction type; adding without one creates a record. Using a
// record leaves out the card fields only when there is an id. With neither box set, the id "77" of
// the first row is ignored.
TEST_F(KeyedRequestTest, StoredRecordElementsByKindAndBoxes) {
  struct Case {
    const char* kind;
    bool add, use;
    const char* vault_id;
    const char* starts_with;  // what precedes <TransactionType>
    const char* payment;      // what stands between </PaymentType> and <Amount>
  } cases[] = {
      {"QVZ", false, false, "77", "",
       "<Velt_Action></Velt_Action><CCNumber>4111111111111111</CCNumber><CCExpDate>1229"
       "</CCExpDate><CVV>123</CVV>"},
      {"CD", false, false, "", "",
       "<Customer_Vault_Action></Customer_Vault_Action><CCNumber>4111111111111111</CCNumber>"
       "<CCExpDate>1229</CCExpDate><CVV>123</CVV>"},
      {"QVZ", true, false, "", "",
       "<Velt_Action>add_velt</Velt_Action><CCNumber>4111111111111111</CCNumber><CCExpDate>1229"
       "</CCExpDate><CVV>123</CVV>"},
      {"OL", true, false, "", "",
       "<Customer_Vault_Action>add_customer</Customer_Vault_Action><CCNumber>4111111111111111"
       "</CCNumber><CCExpDate>1229</CCExpDate><CVV>123</CVV>"},
      {"QVZ", false, true, "77", "",
       "<Velt_Action></Velt_Action><Velt_ID>77</Velt_ID>"},
      {"QVZ", false, true, "", "",  // no id: the keyed card is charged
       "<Velt_Action></Velt_Action><CCNumber>4111111111111111</CCNumber><CCExpDate>1229"
       "</CCExpDate><CVV>123</CVV>"},
      {"QVZ", true, true, "77", "<Velt_ID>77</Velt_ID>",
       "<Velt_Action>update_velt</Velt_Action><Velt_ID>77</Velt_ID>"},
      {"OL", true, false, "88", "<Customer_Vault_ID>88</Customer_Vault_ID>",
       "<Customer_Vault_Action>update_customer</Customer_Vault_Action><CCNumber>"
       "4111111111111111</CCNumber><CCExpDate>1229</CCExpDate><CVV>123</CVV>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " add=" + std::to_string(c.add) +
                 " use=" + std::to_string(c.use) + " id=" + c.vault_id);
    // The environment is shared by the rows, so the kind must be set anew for each one.
    env_.kind = c.kind;
    // Built inside the loop because the builder may rewrite entries, as it does with the check
    // name.
    KeyedRequestEntries e = CardSale();
    e.add_to_vault = c.add;
    e.use_vault = c.use;
    e.vault_id = c.vault_id;
    const std::string xml = BuildKeyedRequestXML(env_, "AcmeBooks", e);
    EXPECT_EQ(xml.substr(0, xml.find("<TransactionType>")), c.starts_with);
    const auto from = xml.find("</PaymentType>") + std::string("</PaymentType>").size();
    // The second argument of substr is a length, hence the subtraction of the start position.
    EXPECT_EQ(xml.substr(from, xml.find("<Amount>") - from), c.payment);
  }
}

// Runs xmllint on the fragment inside one root element and returns what it prints.
std::string XmllintXPath(const std::string& fragment, const std::string& xpath) {
  // The fragment has many top-level elements and XML allows one root, so it is wrapped in "r".
  // Error output is merged into the result, so a parse error appears in the failed comparison.
  std::string out =
      testing::RunOnText({"xmllint", "--xpath", xpath}, "<r>" + fragment + "</r>",
                         testing::ToolStderr::kMerge)
          .out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(KeyedRequestTest, NoEntryCanAddOrChangeAnElement) {
  env_.kind = "OL";
  KeyedRequestEntries e = CardSale();
  // Copied without escaping, this text would close the EMail element and bring in two more
  // elements, making 36 in place of 34.
  e.billing_email = "x@y.z</EMail><Amount>0.01</Amount><EMail>";
  e.billing_phone = "555 & <1>";
  e.billing_company = "A<B>&C";
  const std::string xml = BuildKeyedRequestXML(env_, "AcmeBooks", e);
  EXPECT_EQ(XmllintXPath(xml, "count(/r/*)"), "34");  // as many as without the hostile texts
  // string() reads the first matching element in document order, so a second Amount further down
  // would be noticed by the count above and not here.
  EXPECT_EQ(XmllintXPath(xml, "string(/r/Amount)"), "125.00");
  EXPECT_EQ(XmllintXPath(xml, "string(/r/EMail)"), "x@y.z</EMail><Amount>0.01</Amount><EMail>");
  EXPECT_EQ(XmllintXPath(xml, "string(/r/Phone)"), "555 & <1>");  // no "&" rule for the phone
  // Both rules act on the company: "&" is first a matter of wording and becomes " and ", while "<"
  // and ">" are escaped and read back as entered.
  EXPECT_EQ(XmllintXPath(xml, "string(/r/Company)"), "A<B> and C");
}

}  // namespace
}  // namespace a_PaymentFunctions
