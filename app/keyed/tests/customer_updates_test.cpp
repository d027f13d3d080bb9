// The keyed form's customer updates: what each check-box combination writes into the customer,
// the refusal when the stored record was used, and dumps without card numbers or expiry dates.
#include "app/keyed/customer_updates.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/shell/app_error.h"
#include "app/testing/request_fixture.h"

namespace {

namespace sdk = platform::sdk;
using namespace a_PaymentFunctions;

class CustomerUpdatesTest : public kj::testing::RequestFixture {
 protected:
  KeyedCustomerEntries Form() {
    KeyedCustomerEntries f;
    f.company = kCompany;
    f.customer_list = "Corner Cafe";
    f.update_billing_info = true;
    f.entries.card.number = "4012888888881881";
    f.entries.card.exp_date = "0826";
    f.entries.billing.first_name = "Lee";
    f.entries.billing.last_name = "Wong";
    f.entries.billing.company = "Corner Cafe LLC";
    f.entries.billing.address.line1 = "9 Elm St";
    f.entries.billing.address.line2 = "Rear";
    f.entries.billing.address.city = "Salem";
    f.entries.billing.address.state = "OR";
    f.entries.billing.address.zip = "97301";
    f.entries.billing.address.country = "US";
    f.entries.billing.phone = "555-0177";
    f.entries.billing.email = "lee@cafe.example";
    f.entries.shipping.company = "Cafe Kitchen";
    f.entries.shipping.address.line1 = "11 Elm St";
    f.entries.shipping.address.line2 = "Dock 2";
    f.entries.shipping.address.city = "Salem";
    f.entries.shipping.address.state = "OR";
    f.entries.shipping.address.zip = "97302";
    f.entries.shipping.address.country = "US";
    f.payment_method = "MasterCard";
    return f;
  }
  std::optional<sdk::Record> Customer(const std::string& name) {
    return ByName(sdk::RequestKind::kCustomerQuery, name);
  }
  // The customer change sent, as the application received it ("" when none was sent).
  std::string ChangeSent() {
    for (const auto& line : company_->journal()) {
      if (line.request == "CustomerMod") return line.request_xml;
    }
    return "";
  }
};

TEST_F(CustomerUpdatesTest, CustInfoWritesEveryFieldWithTheNewCard) {
  UpdateCustInfo(Form());
  const auto c = Customer("Corner Cafe");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Get("CompanyName"), "Corner Cafe LLC");
  EXPECT_EQ(c->Get("Phone"), "555-0177");
  EXPECT_EQ(c->Get("Email"), "lee@cafe.example");
  EXPECT_EQ(c->Get("Contact"), "Lee Wong");
  EXPECT_EQ(c->Get("FirstName"), "Lee");
  EXPECT_EQ(c->Get("LastName"), "Wong");
  EXPECT_EQ(c->GetRef("PreferredPaymentMethodRef"), "MasterCard");
  const sdk::Record* bill = c->Find("BillAddress");
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(bill->Get("Addr1"), "9 Elm St");
  EXPECT_EQ(bill->Get("Addr2"), "Rear");
  EXPECT_EQ(bill->Get("PostalCode"), "97301");
  const sdk::Record* ship = c->Find("ShipAddress");
  ASSERT_NE(ship, nullptr);
  EXPECT_EQ(ship->Get("Addr1"), "Cafe Kitchen");  // the shipping company heads the address
  EXPECT_EQ(ship->Get("Addr2"), "11 Elm St");
  EXPECT_EQ(ship->Get("Addr3"), "Dock 2");
  EXPECT_EQ(ship->Get("City"), "Salem");
  const sdk::Record* card = c->Find("CreditCardInfo");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->GetInt("ExpirationMonth"), 8);
  EXPECT_EQ(card->GetInt("ExpirationYear"), 2026);
  EXPECT_EQ(card->Get("NameOnCard"), "Lee Wong");
  EXPECT_EQ(card->Get("CreditCardAddress"), "9 Elm St");
  EXPECT_EQ(card->Get("CreditCardPostalCode"), "97301");
  EXPECT_NE(card->Get("CreditCardNumber").value_or("").find("1881"), std::string::npos);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(CustomerUpdatesTest, CardIsLeftOutWhenNotAskedForOrTheStoredRecordWasUsed) {
  struct Case {
    const char* what;
    bool update_billing, use_vault;
  } cases[] = {{"billing box unticked", false, false}, {"stored record used", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    company_->ClearJournal();
    KeyedCustomerEntries f = Form();
    f.update_billing_info = c.update_billing;
    f.entries.stored.use = c.use_vault;
    // The user emptied the company box the window had filled.
    f.shown.boxes.billing.company = "Corner Cafe LLC";
    f.entries.billing.company = "";
    UpdateCustInfo(f);
    const std::string sent = ChangeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.find("CreditCardInfo"), std::string::npos) << sent;
    // An empty company box is sent as an empty company name.
    EXPECT_EQ(Customer("Corner Cafe")->Get("CompanyName").value_or("<none>"), "");
  }
}

TEST_F(CustomerUpdatesTest, BillingWritesOnlyCardMethodAndTheCustomerNameWhereNoCompanyIs) {
  // The customer's list name becomes its company name only where it has none; a company name it
  // has stays as it is.
  Add(sdk::RequestKind::kCustomerAdd, [](sdk::Record& f) {
    f.Set("Name", "Harbor Books");
    f.Set("CompanyName", "Harbor Books LLC");
  });
  const struct Case {
    const char* customer;
    const char* company_after;
  } cases[] = {{"Corner Cafe", "Corner Cafe"}, {"Harbor Books", "Harbor Books LLC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.customer);
    KeyedCustomerEntries f = Form();
    f.customer_list = c.customer;
    f.entries.billing.phone = "000";
    UpdateBilling(f);
    const auto after = Customer(c.customer);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->Get("CompanyName"), c.company_after);
    EXPECT_EQ(after->GetRef("PreferredPaymentMethodRef"), "MasterCard");
    EXPECT_FALSE(after->Has("Phone"));  // nothing else is sent
    ASSERT_NE(after->Find("CreditCardInfo"), nullptr);
    EXPECT_EQ(after->Find("CreditCardInfo")->GetInt("ExpirationYear"), 2026);
  }
}

TEST_F(CustomerUpdatesTest, BillingRefusesWhenTheStoredRecordWasUsed) {
  KeyedCustomerEntries f = Form();
  f.entries.stored.use = true;
  UpdateBillingFor(kj::GatewayKind::kQvz, "Plenar", f);
  UpdateBillingFor(kj::GatewayKind::kOl, "Plenar", f);
  EXPECT_TRUE(company_->journal().empty());
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0],
            "You cannot update billing information if you are running a transaction against "
            "billing infomormation already in the Plenar VELT.");
  EXPECT_EQ(boxes[1],
            "You cannot update billing information if you are running a transaction against "
            "billing infomormation already in the Customer Vault.");
}

TEST_F(CustomerUpdatesTest, NewCustomerIsTheOneUpdated) {
  KeyedCustomerEntries f = Form();
  f.create_new_customer = true;
  f.new_cust_name = "Blue Sky Bakery";
  UpdateCustInfo(f);
  EXPECT_EQ(Customer("Blue Sky Bakery")->Get("Phone"), "555-0177");
  EXPECT_NE(Customer("Corner Cafe")->Get("Phone"), "555-0177");
}

TEST_F(CustomerUpdatesTest, DumpsShowNoCardNumberAndNoExpiry) {
  const auto log = EnableDumps();
  UpdateCustInfo(Form());
  UpdateBilling(Form());
  const std::string text = kj::testing::ReadFileBytes(log);
  for (const char* label : {"UpdateCustInfo Request", "UpdateCustInfo Response",
                            "UpdateBilling Request", "UpdateBilling Response"}) {
    EXPECT_NE(text.find(label), std::string::npos) << label;
  }
  EXPECT_NE(text.find("1881"), std::string::npos);
  EXPECT_EQ(text.find("4012888888881881"), std::string::npos);
  EXPECT_EQ(text.find("401288"), std::string::npos);
  EXPECT_EQ(text.find("Expiration"), std::string::npos) << text;
  EXPECT_EQ(text.find("0826"), std::string::npos);
}

// UpdateCustInfo leaves the report to the submit step, which names the charge; UpdateBilling
// reports itself.
TEST_F(CustomerUpdatesTest, ExpiryThatIsNoNumberIsReportedAndNothingSent) {
  KeyedCustomerEntries f = Form();
  f.entries.card.exp_date = "ab26";
  EXPECT_THROW(UpdateCustInfo(f), kj::AppError);
  UpdateBilling(f);
  EXPECT_EQ(ChangeSent(), "");
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("ProcessCCForm - Encountered error on UpdateBilling: ", 0), 0u)
      << boxes[0];
}

TEST(WithoutExpiry, RemovesBothElementsWherEverTheyStand) {
  EXPECT_EQ(WithoutExpiry("<A><ExpirationMonth>8</ExpirationMonth><B>x</B>"
                          "<ExpirationYear>2026</ExpirationYear></A><ExpirationMonth>1"
                          "</ExpirationMonth>"),
            "<A><B>x</B></A>");
}

}  // namespace
