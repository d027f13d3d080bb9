// New customers (cut names, replaced names, optional fields, the stored-record id on the customer
// added) and the billing-method change with its bounded look-up and lock retry.
#include "app/accounting/customer_writes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/shell/app_error.h"
#include "app/testing/request_fixture.h"

namespace {

namespace sdk = platform::sdk;
using namespace a_KJFunctions;

class CustomerWritesTest : public kj::testing::RequestFixture {
 protected:
  static NewCustomer Person(const std::string& company, const std::string& first,
                            const std::string& last) {
    NewCustomer c;
    c.company = company;
    c.first_name = first;
    c.last_name = last;
    c.phone = "555-0199";
    c.fax = "";
    c.email = "new@example.com";
    c.address1 = "1 New Rd";
    c.address2 = "Suite 2";
    c.city = "Dover";
    c.state = "DE";
    c.postal_code = "19901";
    c.payment_method = "Visa";
    return c;
  }
  int CountRequests(const std::string& kind) {
    const auto r = Requests();
    return static_cast<int>(std::count(r.begin(), r.end(), kind));
  }
};

TEST_F(CustomerWritesTest, NamesAreCutAndTheStoredRecordIdGoesToTheCustomerAdded) {
  const std::string long_name(50, 'N');
  const std::string first = "Fffffffffffffffffffffffffffff1";  // 30 characters
  const std::string last = "Lllllllllllllllllllllllllllll2";
  std::string name = long_name;
  EXPECT_EQ(CreateKJCustomer(kCompany, Person("Short Co", first, last), name, "880:4242"),
            CreateOutcome::kAdded);
  EXPECT_EQ(name, long_name);

  const std::string cut(41, 'N');
  const auto added = ByName(sdk::RequestKind::kCustomerQuery, cut);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->Get("FirstName"), first.substr(0, 25));
  EXPECT_EQ(added->Get("LastName"), last.substr(0, 25));
  EXPECT_EQ(added->Get("Contact"), (first + " " + last).substr(0, 40));
  EXPECT_EQ(added->Get("CompanyName"), "Short Co");
  EXPECT_EQ(added->Get("Phone"), "555-0199");
  EXPECT_EQ(added->Get("Email"), "new@example.com");
  EXPECT_EQ(added->GetRef("PreferredPaymentMethodRef"), "Visa");
  const sdk::Record* bill = added->Find("BillAddress");
  ASSERT_NE(bill, nullptr);
  EXPECT_EQ(bill->Get("Addr1"), "1 New Rd");
  EXPECT_EQ(bill->Get("Addr2"), "Suite 2");
  EXPECT_EQ(bill->Get("City"), "Dover");
  EXPECT_EQ(bill->Get("State"), "DE");
  EXPECT_EQ(bill->Get("PostalCode"), "19901");
  // On the customer that was added, not on "Short Co" (which does not exist).
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, cut, "VELTID"), "880:4242");
  EXPECT_TRUE(host_.Shown().empty());

  // The company name is held to the application's 41 characters too (it refuses a longer one).
  std::string other = "Other Customer";
  EXPECT_EQ(CreateKJCustomer(kCompany, Person(std::string(45, 'C'), first, last), other, ""),
            CreateOutcome::kAdded);
  const auto other_added = ByName(sdk::RequestKind::kCustomerQuery, other);
  ASSERT_TRUE(other_added.has_value());
  EXPECT_EQ(other_added->Get("CompanyName"), std::string(41, 'C'));
}

TEST_F(CustomerWritesTest, EmptyNameIsReplacedForTheCaller) {
  struct Case {
    const char* company;
    const char* expected;
  } cases[] = {{"Maple Works", "Maple Works"}, {"", "Ada Lovelace"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.company);
    std::string name;
    NewCustomer customer = Person(c.company, "Ada", "Lovelace");
    EXPECT_EQ(CreateKJCustomer(kCompany, customer, name, ""), CreateOutcome::kAdded);
    EXPECT_EQ(name, c.expected);
    EXPECT_TRUE(ByName(sdk::RequestKind::kCustomerQuery, c.expected).has_value());
  }
  // Null company: the same as an empty one.
  std::string name;
  NewCustomer nulls = Person("", "Grace", "Hopper");
  nulls.company.reset();
  EXPECT_EQ(CreateKJCustomer(kCompany, nulls, name, ""), CreateOutcome::kAdded);
  EXPECT_EQ(name, "Grace Hopper");
}

TEST_F(CustomerWritesTest, NullFieldsAreLeftOutAndEmptyNamesGiveABlankContact) {
  std::string name = "Blank Names";
  NewCustomer c;
  c.company = "Blank Names";
  c.first_name = "";
  c.last_name = "";
  c.payment_method = "";
  EXPECT_EQ(CreateKJCustomer(kCompany, c, name, ""), CreateOutcome::kAdded);
  const auto added = ByName(sdk::RequestKind::kCustomerQuery, "Blank Names");
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->Get("Contact"), " ");
  EXPECT_FALSE(added->Has("Phone"));
  EXPECT_FALSE(added->Has("PreferredPaymentMethodRef"));
  EXPECT_EQ(added->Find("BillAddress"), nullptr);
  EXPECT_EQ(CountRequests("DataExtMod"), 0);  // no stored-record id, no field write
}

TEST_F(CustomerWritesTest, ExistingCustomerSendsNothingAndRefusalAnswersRefused) {
  std::string name = "Acme Tools";
  EXPECT_EQ(CreateKJCustomer(kCompany, Person("Acme Tools", "J", "D"), name, "1:1"),
            CreateOutcome::kExists);
  EXPECT_EQ(Requests(), std::vector<std::string>{"CustomerQuery"});

  company_->ClearJournal();
  name = "Refused Co";
  LockRequestsHolding("<CustomerAdd>", 1, 3100);
  EXPECT_EQ(CreateKJCustomer(kCompany, Person("Refused Co", "R", "C"), name, "2:2"),
            CreateOutcome::kRefused);
  EXPECT_FALSE(ByName(sdk::RequestKind::kCustomerQuery, "Refused Co").has_value());
  EXPECT_EQ(CountRequests("DataExtMod"), 0);
  EXPECT_TRUE(host_.Shown().empty());
}

// The stored-record id refused after the customer was added: the customer stands (the caller
// goes on with it), and the refusal is reported without the id itself.
TEST_F(CustomerWritesTest, RefusedStoredRecordIdIsReportedAndTheCustomerStands) {
  std::string name = "Refused Id Co";
  company_->RefuseNextOf(sdk::RequestKind::kDataExtMod, 1, sdk::values::kStatusNotFound,
                         "refused by the test");
  EXPECT_EQ(CreateKJCustomer(kCompany, Person("Refused Id Co", "R", "I"), name, "880:4242"),
            CreateOutcome::kAdded);
  EXPECT_TRUE(ByName(sdk::RequestKind::kCustomerQuery, "Refused Id Co").has_value());
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Refused Id Co", "VELTID"), "");
  ASSERT_EQ(host_.Shown().size(), 1u);
  EXPECT_EQ(host_.Shown()[0].text,
            "a_KJFunctions - Encountered error on CreateKJCustomer: the customer Refused Id Co "
            "was added, but its stored payment record id was not saved with it: Tessaro refused "
            "the change of Refused Id Co (status 3120)");
}

TEST_F(CustomerWritesTest, FailuresReachTheCaller) {
  std::string name = "Broken Co";
  company_->RaiseNext(2, "the SDK went away");
  // The existence look-up reports its own failure and answers empty (read as "no customer");
  // the add's failure then leaves CreateKJCustomer for the caller.
  EXPECT_THROW(CreateKJCustomer(kCompany, Person("Broken Co", "B", "C"), name, ""), kj::AppError);
}

TEST_F(CustomerWritesTest, BillingMethodChangeUsesTheBillingCompanyOrTheCustomerName) {
  UpdateGlobalBillingMethod("Blue Sky Bakery", "", kCompany, "MasterCard");
  auto c = ByName(sdk::RequestKind::kCustomerQuery, "Blue Sky Bakery");
  EXPECT_EQ(c->Get("CompanyName"), "Blue Sky Bakery");
  EXPECT_EQ(c->GetRef("PreferredPaymentMethodRef"), "MasterCard");

  UpdateGlobalBillingMethod("Blue Sky Bakery", "Blue Sky Holdings", kCompany, "Cash");
  c = ByName(sdk::RequestKind::kCustomerQuery, "Blue Sky Bakery");
  EXPECT_EQ(c->Get("CompanyName"), "Blue Sky Holdings");
  EXPECT_EQ(c->GetRef("PreferredPaymentMethodRef"), "Cash");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(CustomerWritesTest, BillingMethodChangeRetriesALockedCustomer) {
  LockRequestsHolding("<CustomerMod>", 2);
  UpdateGlobalBillingMethod("Corner Cafe", "", kCompany, "E-Check");
  const std::string notice =
      "A necessary record appears to be locked.  Please wait while we retry.  We will retry up to "
      "5 times. Customer: Corner Cafe\r\n";
  EXPECT_EQ(MessageArea(), notice + notice);
  EXPECT_EQ(CountRequests("CustomerMod"), 3);
  EXPECT_EQ(ByName(sdk::RequestKind::kCustomerQuery, "Corner Cafe")->GetRef(
                "PreferredPaymentMethodRef"),
            "E-Check");
}

TEST_F(CustomerWritesTest, EditSequenceLookUpIsAskedAFewTimesThenTheChangeIsReported) {
  // One failed look-up, then a good one: the change goes through.
  company_->RaiseNext(1, "a passing failure");
  UpdateGlobalBillingMethod("Corner Cafe", "", kCompany, "Cash");
  EXPECT_EQ(ByName(sdk::RequestKind::kCustomerQuery, "Corner Cafe")->GetRef(
                "PreferredPaymentMethodRef"),
            "Cash");
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);

  // Every attempt fails: no change is sent, and the give-up is reported.
  company_->ClearJournal();
  company_->RaiseNext(kEditSequenceAttempts, "the company file went away");
  UpdateGlobalBillingMethod("Corner Cafe", "", kCompany, "Visa");
  EXPECT_EQ(CountRequests("CustomerMod"), 0);
  const auto boxes = host_.MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u + kEditSequenceAttempts + 1u);
  EXPECT_EQ(boxes.back().rfind("a_KJFunctions - Encountered error on UpdateGlobalBillingMethod: ",
                               0),
            0u)
      << boxes.back();
  EXPECT_NE(boxes.back().find("edit sequence"), std::string::npos);
}

TEST(LeftChars, WholeCharactersOnly) {
  EXPECT_EQ(LeftChars("abcdef", 3), "abc");
  EXPECT_EQ(LeftChars("ab", 3), "ab");
  EXPECT_EQ(LeftChars("Caf\xC3\xA9 Noir", 4), "Caf\xC3\xA9");
  EXPECT_EQ(LeftChars("\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC");
}

}  // namespace
