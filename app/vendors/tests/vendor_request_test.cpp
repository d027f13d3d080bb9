// The vendor payment's request fragment: byte-exact golden texts (testdata/vendor_*.txt, written
// by hand from the element table: order, vocabulary by gateway kind, transaction and payment
// type by brand, the plain amount, the vendor billing code) and the stored-record cases as a
// table.
#include "app/vendors/vendor_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/testing/fake_environment.h"

namespace kj::vendors {
namespace {

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KJ_VENDORS_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bill 12 of Paper Supply Co, paid from its stored record.
engine::PaymentEntries StoredAchPayment() {
  engine::PaymentEntries e;
  e.method = engine::PaymentMethodKind::kCheck;
  e.stored = {false, true, "12345"};
  e.amount_cents = 123450;
  e.description = "Payment for Bill with Ref: 12";
  e.order_id = "12";
  e.billing.first_name = "Ann";
  e.billing.last_name = "Lee";
  e.billing.company = "Paper Supply Co";
  e.billing.address = {"PO Box 12", "Springfield", "Springfield", "IL", "62703", "US"};
  e.billing.phone = "555-0200";
  return e;
}

engine::BankAccount SmithAccount() {
  return {"Smith & Sons", "021000021", "000123456789", "business", "checking", "CCD"};
}

class VendorRequestTest : public ::testing::Test {
 protected:
  VendorRequestTest() {
    env_.usernames["DemoCo"] = "acme";
    env_.passwords["DemoCo"] = "s3cret";
  }
  a_PaymentFunctions::testing::FakeEnvironment env_;
};

TEST_F(VendorRequestTest, StoredRecordCreditOfKindQVZMatchesGolden) {
  engine::PaymentEntries e = StoredAchPayment();
  EXPECT_EQ(BuildVendorRequestXML(env_, "DemoCo", e), Golden("vendor_ach_stored_qvz.txt"));
}

TEST_F(VendorRequestTest, NewAccountStoredAtTheGatewayOfKindOLMatchesGolden) {
  env_.kind = GatewayKind::kOl;
  engine::PaymentEntries e;
  e.method = engine::PaymentMethodKind::kCheck;
  e.bank = SmithAccount();
  e.stored = {true, false, ""};
  e.amount_cents = 6000;
  e.description = "Bill <7> & freight";  // escaped, never markup
  e.order_id = "F-7";
  e.billing.company = "Freight Lines LLC";
  e.billing.email = "ap@freight.example";
  EXPECT_EQ(BuildVendorRequestXML(env_, "DemoCo", e), Golden("vendor_ach_new_ol.txt"));
  EXPECT_EQ(e.bank.name, "Smith  and  Sons");  // the window shows what was sent
}

TEST_F(VendorRequestTest, CardBrandUpdatesTheStoredRecordWithTheCardMatchesGolden) {
  engine::PaymentEntries e = StoredAchPayment();
  e.method = engine::PaymentMethodKind::kCard;
  e.card = {"4111111111111111", "1229", "123"};
  e.stored = {true, false, "12345"};
  e.amount_cents = 4000;
  EXPECT_EQ(BuildVendorRequestXML(env_, "DemoCo", e), Golden("vendor_card_update_qvz.txt"));
}

// The two stored-record boxes and the vendor's id: which action, where the id stands, and whether
// account data go with it. A change of the stored record always carries the account data.
TEST_F(VendorRequestTest, StoredRecordCases) {
  struct Case {
    bool add, use;
    const char* id;
    const char* action;
    bool id_first, id_after_action, bank;
  };
  const Case cases[] = {
      {false, true, "12345", "", false, true, false},   // the stored record pays
      {true, true, "12345", "", false, true, false},    // no update without account data
      {true, false, "", "add_velt", false, false, true},
      {true, false, "12345", "update_velt", true, false, true},
      {false, false, "12345", "", false, false, true},  // keyed, the record left alone
      {false, true, "", "", false, false, true},        // nothing stored to use
  };
  for (const Case& c : cases) {
    engine::PaymentEntries e = StoredAchPayment();
    e.bank = SmithAccount();
    e.stored = {c.add, c.use, c.id};
    const std::string xml = BuildVendorRequestXML(env_, "DemoCo", e);
    const std::string where = std::string("add=") + (c.add ? "1" : "0") +
                              " use=" + (c.use ? "1" : "0") + " id=" + c.id;
    EXPECT_NE(xml.find("<Velt_Action>" + std::string(c.action) + "</Velt_Action>"),
              std::string::npos) << where;
    EXPECT_EQ(xml.rfind("<Velt_ID>", 0) == 0, c.id_first) << where;
    EXPECT_EQ(xml.find("</Velt_Action><Velt_ID>12345</Velt_ID>") != std::string::npos,
              c.id_after_action) << where;
    EXPECT_EQ(xml.find("<CheckAccount>000123456789</CheckAccount>") != std::string::npos, c.bank)
        << where;
  }
}

}  // namespace
}  // namespace kj::vendors
