// The keyed sale's request fragment: byte-exact golden texts (testdata/keyed_*.txt, written by
// hand from the element table: order, vocabulary by gateway kind, the "&" rule), the stored-record
// cases as a table, and xmllint as an independent reader of a hostile entry.
#include "app/engine/sale_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/testing/fake_environment.h"
#include "app/testing/outside_tool.h"

namespace a_PaymentFunctions {
namespace {

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KJ_ENGINE_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

kj::engine::PaymentEntries CardSale() {
  kj::engine::PaymentEntries e;
  e.card.number = "4111111111111111";
  e.card.exp_date = "1229";
  e.card.cvv = "123";
  e.amount_cents = 12500;
  e.description = "Parts & labour";
  e.order_id = "1007";  // a specific invoice
  e.billing.first_name = "Ann";
  e.billing.last_name = "Lee";
  e.billing.company = "Lee & Co";
  e.billing.address.line1 = "1 Main St";
  e.billing.address.city = "Springfield";
  e.billing.address.state = "IL";
  e.billing.address.zip = "62701";
  e.billing.address.country = "US";
  e.billing.phone = "2175550100";
  e.billing.email = "ann@lee.example";
  e.shipping.company = "Lee&Co";
  return e;
}

class KeyedRequestTest : public ::testing::Test {
 protected:
  KeyedRequestTest() {
    env_.usernames["AcmeBooks"] = "acme";
    env_.passwords["AcmeBooks"] = "s3cret";
  }
  testing::FakeEnvironment env_;
};

TEST_F(KeyedRequestTest, CardSaleOfKindQVZMatchesGolden) {
  kj::engine::PaymentEntries e = CardSale();
  EXPECT_EQ(BuildKeyedRequestXML(env_, "AcmeBooks", e), Golden("keyed_card_qvz.txt"));
}

TEST_F(KeyedRequestTest, CheckSaleOfKindOLMatchesGoldenAndRewritesTheCheckName) {
  env_.kind = kj::GatewayKind::kOl;
  kj::engine::PaymentEntries e = CardSale();
  e.method = kj::engine::PaymentMethodKind::kCheck;
  e.bank.name = "Lee & Co";
  e.bank.routing_number = "021000021";
  e.bank.account_number = "123456789";
  e.bank.holder_type = "business";
  e.bank.account_type = "checking";
  e.bank.sec_code = "CCD";
  e.order_id.reset();  // open invoices: no OrderID
  EXPECT_EQ(BuildKeyedRequestXML(env_, "AcmeBooks", e), Golden("keyed_check_ol.txt"));
  EXPECT_EQ(e.bank.name, "Lee  and  Co");
}

TEST_F(KeyedRequestTest, StoredRecordElementsByKindAndBoxes) {
  struct Case {
    kj::GatewayKind kind;
    bool add, use;
    const char* vault_id;
    const char* starts_with;  // what precedes <TransactionType>
    const char* payment;      // what stands between </PaymentType> and <Amount>
  } cases[] = {
      {kj::GatewayKind::kQvz, false, false, "77", "",
       "<Velt_Action></Velt_Action><CCNumber>4111111111111111</CCNumber><CCExpDate>1229"
       "</CCExpDate><CVV>123</CVV>"},
      {kj::GatewayKind::kCd, false, false, "", "",
       "<Customer_Vault_Action></Customer_Vault_Action><CCNumber>4111111111111111</CCNumber>"
       "<CCExpDate>1229</CCExpDate><CVV>123</CVV>"},
      {kj::GatewayKind::kQvz, true, false, "", "",
       "<Velt_Action>add_velt</Velt_Action><CCNumber>4111111111111111</CCNumber><CCExpDate>1229"
       "</CCExpDate><CVV>123</CVV>"},
      {kj::GatewayKind::kOl, true, false, "", "",
       "<Customer_Vault_Action>add_customer</Customer_Vault_Action><CCNumber>4111111111111111"
       "</CCNumber><CCExpDate>1229</CCExpDate><CVV>123</CVV>"},
      {kj::GatewayKind::kQvz, false, true, "77", "",
       "<Velt_Action></Velt_Action><Velt_ID>77</Velt_ID>"},
      {kj::GatewayKind::kQvz, false, true, "", "",  // no id: the keyed card is charged
       "<Velt_Action></Velt_Action><CCNumber>4111111111111111</CCNumber><CCExpDate>1229"
       "</CCExpDate><CVV>123</CVV>"},
      {kj::GatewayKind::kQvz, true, true, "77", "<Velt_ID>77</Velt_ID>",
       "<Velt_Action>update_velt</Velt_Action><Velt_ID>77</Velt_ID>"},
      {kj::GatewayKind::kOl, true, false, "88", "<Customer_Vault_ID>88</Customer_Vault_ID>",
       "<Customer_Vault_Action>update_customer</Customer_Vault_Action><CCNumber>"
       "4111111111111111</CCNumber><CCExpDate>1229</CCExpDate><CVV>123</CVV>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kj::GatewayProfileOf(c.kind).code) + " add=" + std::to_string(c.add) +
                 " use=" + std::to_string(c.use) + " id=" + c.vault_id);
    env_.kind = c.kind;
    kj::engine::PaymentEntries e = CardSale();
    e.stored.add = c.add;
    e.stored.use = c.use;
    e.stored.id = c.vault_id;
    const std::string xml = BuildKeyedRequestXML(env_, "AcmeBooks", e);
    EXPECT_EQ(xml.substr(0, xml.find("<TransactionType>")), c.starts_with);
    const auto from = xml.find("</PaymentType>") + std::string("</PaymentType>").size();
    EXPECT_EQ(xml.substr(from, xml.find("<Amount>") - from), c.payment);
  }
}

// The order id follows the apply method, not the text: a specific invoice or receipt sends the
// element even when none was chosen; the other methods send none.
TEST_F(KeyedRequestTest, OrderIdElementFollowsTheApplyMethod) {
  struct Case {
    std::optional<std::string> order_id;
    const char* between;  // what stands between </OrderDescription> and <FirstName>
  } cases[] = {{"1007", "<OrderID>1007</OrderID>"}, {"", "<OrderID></OrderID>"}, {{}, ""}};
  for (const Case& c : cases) {
    kj::engine::PaymentEntries e = CardSale();
    e.order_id = c.order_id;
    const std::string xml = BuildKeyedRequestXML(env_, "AcmeBooks", e);
    const auto from = xml.find("</OrderDescription>") + std::string("</OrderDescription>").size();
    EXPECT_EQ(xml.substr(from, xml.find("<FirstName>") - from), c.between);
  }
}

// Runs xmllint on the fragment inside one root element and returns what it prints.
std::string XmllintXPath(const std::string& fragment, const std::string& xpath) {
  std::string out = testing::RunOnText({"xmllint", "--xpath", xpath}, "<r>" + fragment + "</r>",
                                       testing::ToolStderr::kMerge)
                        .out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(KeyedRequestTest, NoEntryCanAddOrChangeAnElement) {
  env_.kind = kj::GatewayKind::kOl;
  kj::engine::PaymentEntries e = CardSale();
  e.billing.email = "x@y.z</EMail><Amount>0.01</Amount><EMail>";
  e.billing.phone = "555 & <1>";
  e.billing.company = "A<B>&C";
  const std::string xml = BuildKeyedRequestXML(env_, "AcmeBooks", e);
  EXPECT_EQ(XmllintXPath(xml, "count(/r/*)"), "34");  // as many as without the hostile texts
  EXPECT_EQ(XmllintXPath(xml, "string(/r/Amount)"), "125.00");
  EXPECT_EQ(XmllintXPath(xml, "string(/r/EMail)"), "x@y.z</EMail><Amount>0.01</Amount><EMail>");
  EXPECT_EQ(XmllintXPath(xml, "string(/r/Phone)"), "555 & <1>");  // no "&" rule for the phone
  EXPECT_EQ(XmllintXPath(xml, "string(/r/Company)"), "A<B> and C");
}

}  // namespace
}  // namespace a_PaymentFunctions
