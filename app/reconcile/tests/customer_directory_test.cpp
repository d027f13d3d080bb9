// The customer directory: the copy into kjcustomers (read back by the sqlite3 shell), the
// matcher's five steps over one table of customers, and the name of a new customer.
#include "app/reconcile/customer_directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/testing/reconcile_fixture.h"

namespace kj::reconcile {
namespace {

using kj::testing::Customer;

class CustomerDirectoryTest : public kj::testing::ReconcileFixture {};

TEST_F(CustomerDirectoryTest, CopyShowsEveryCustomerAndWritesThoseWithAFullName) {
  DirectoryCustomer o_brien = Customer("O'Brien Supply", "O'Brien", "Sean", "O'Brien", "555-0200",
                                       "sean@obrien.test", "A-17");
  o_brien.list_id = "80000001-1";
  DirectoryCustomer nameless = Customer("", "", "", "", "");
  nameless.full_name.reset();
  DirectoryCustomer acme = Customer("Acme Tools", "Acme Tools", "Ann", "Lee", "555-0100");
  acme.list_id = "80000002-1";
  Copy({o_brien, nameless, acme});

  EXPECT_EQ(messages_.shown,
            (std::vector<std::string>{"Reading Customer # 1 of 3.", "Reading Customer # 2 of 3.",
                                      "Reading Customer # 3 of 3."}));
  // Apostrophes are stored as they are; no account numbers outside QVZ and the Harnow build.
  EXPECT_EQ(Sql("select customerref,customername,companyname,firstname,lastname,phonenumber,"
                "emailaddress,quote(accountnumber) from kjcustomers order by id"),
            "80000001-1|O'Brien Supply|O'Brien|Sean|O'Brien|555-0200|sean@obrien.test|NULL\n"
            "80000002-1|Acme Tools|Acme Tools|Ann|Lee|555-0100||NULL");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(CustomerDirectoryTest, AccountNumbersAreKeptWhenTheBuildAsksForThem) {
  Copy({Customer("Acme Tools", "Acme Tools", "Ann", "Lee", "555-0100", "", "A-17"),
        Customer("Beta LLC", "", "Bo", "Beta", "555-0300")},
       /*account_numbers=*/true);
  EXPECT_EQ(Sql("select quote(accountnumber) from kjcustomers order by id"), "'A-17'\n''");
}

// A 16-bit counter stopped the copy of a company file with more than 32,767 customers.
TEST_F(CustomerDirectoryTest, CopyOfMoreThan32767CustomersWritesThemAll) {
  constexpr std::size_t kCount = 32770;
  {
    CustomerCopy copy(side_, messages_, kCompany, false);
    DirectoryCustomer c = Customer("", "", "", "", "");
    for (std::size_t i = 0; i < kCount; ++i) {
      c.full_name = "Customer " + std::to_string(i + 1);
      copy.Add(i, kCount, c);
    }
  }
  EXPECT_EQ(messages_.shown.back(), "Reading Customer # 32770 of 32770.");
  EXPECT_EQ(Sql("select count(*), max(id) from kjcustomers"), "32770|32770");
  EXPECT_EQ(Sql("select customername from kjcustomers where id=32769"), "Customer 32769");
}

// A side database whose kjcustomers table refuses every row (a table of other columns is made
// whole when the file is opened, so this one keeps its columns and fails its writes): every
// customer is still shown, the failure is reported once for the copy, not once per customer.
TEST_F(CustomerDirectoryTest, CopyIntoABrokenFileReportsOnce) {
  side_.CreateSQLiteDB(kCompany);
  platform::db::Database::Open(DbFile()).ExecuteScript(
      "create trigger kjcustomers_refused before insert on kjcustomers "
      "begin select raise(abort, 'refused'); end");
  Copy({Customer("Acme Tools", "Acme Tools", "Ann", "Lee", "555-0100"),
        Customer("Beta LLC", "", "Bo", "Beta", "555-0300")});
  EXPECT_EQ(messages_.shown.size(), 2u);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(
      Errors()[0].rfind("a_PaymentFunctions - Encountered error on WriteKJCustomerToSQLite: ", 0),
      0u)
      << Errors()[0];
}

TEST_F(CustomerDirectoryTest, GuardOffWritesNothing) {
  const sidedb::SideDatabase off(false);
  CustomerCopy copy(off, messages_, kCompany, false);
  copy.Add(0, 1, Customer("Acme Tools", "Acme Tools", "Ann", "Lee", "555-0100"));
  WriteKJCustomerToSQLite(off, "1", "Acme Tools", "", "", "", "", "", kCompany, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
}

TEST_F(CustomerDirectoryTest, SingleRowWriterStoresTheValuesAsTheyAre) {
  WriteKJCustomerToSQLite(side_, "80000009-1", "D'Arcy Ltd", "D'Arcy Ltd", "Dee", "D'Arcy",
                          "555-0900", "dee@darcy.test", kCompany, std::string("X'1"));
  EXPECT_EQ(Sql("select customerref,customername,lastname,accountnumber from kjcustomers"),
            "80000009-1|D'Arcy Ltd|D'Arcy|X'1");
}

struct MatchCase {
  const char* what;
  std::string company, first, last, email, phone;
  std::string expected;  // customername, "" for no match
  std::string line;      // match line without the id, "" for none
};

// Customers in copy order; the expected names follow from the order of the steps and from
// "first row copied wins".
TEST_F(CustomerDirectoryTest, MatcherStepsInOrder) {
  Copy({Customer("Acme Tools", "Acme Tools", "Ann", "Lee", "555-0100", "ann@acme.test"),
        Customer("O'Brien Supply", "O'Brien", "Sean", "O'Brien", "555-0200"),
        Customer("Beta LLC", "", "Bo", "Beta", "555-0300", "bo@beta.test"),
        Customer("Gamma Co", "Gamma", "", "", "555-0300"), Customer("Solo", "", "", "", ""),
        Customer("Kim Park", "", "", "", ""),
        Customer("Lee Twin", "Acme Tools", "Ann", "Lee", "555-0100", "ann@acme.test")});
  const std::string by = "Customer Match Found by ";
  const MatchCase cases[] = {
      {"company", "Acme Tools", "Zed", "Zee", "z@z.test", "555-9999", "Acme Tools",
       by + "CompanyName.  Transaction ID:"},
      {"company with apostrophe", "O'Brien", "", "", "", "", "O'Brien Supply",
       by + "CompanyName.  Transaction ID:"},
      {"contact before e-mail", "", "Sean", "O'Brien", "bo@beta.test", "", "O'Brien Supply",
       by + "Contact Name.  Transaction ID:"},
      {"e-mail", "Nobody", "Bo", "", "bo@beta.test", "555-0100", "Beta LLC",
       by + "E-Mail.  Transaction ID:"},
      {"same phone: first copied wins", "", "", "", "", "555-0300", "Beta LLC",
       by + "Phone Number.  Transaction ID:"},
      {"first name alone: only the phone step", "", "Ann", "", "", "555-0100", "Acme Tools",
       by + "Phone Number.  Transaction ID:"},
      {"customer name by company", "Solo", "", "", "", "", "Solo",
       by + "Customer Name.  Transaction ID:"},
      {"customer name by first and last", "", "Kim", "Park", "", "", "Kim Park",
       by + "Customer Name.  Transaction ID:"},
      {"letter case counts", "acme tools", "", "", "ANN@ACME.TEST", "", "", ""},
      {"nothing to compare", "", "", "", "", "", "", ""},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.shown.clear();
    std::string company = c.company;
    EXPECT_EQ(MatchCustomers(side_, messages_, company, c.first, c.last, c.email, c.phone, "4711",
                             kCompany),
              c.expected);
    EXPECT_EQ(company, c.company);  // the caller's value is not changed
    if (c.line.empty()) {
      EXPECT_TRUE(messages_.shown.empty());
    } else {
      EXPECT_EQ(messages_.shown, std::vector<std::string>{c.line + "4711"});
    }
  }
  EXPECT_TRUE(Errors().empty());
}

// A side database the matcher cannot use (its customer table replaced by a view after this
// process found the file whole, so nothing makes it whole again): the failure is reported once
// and nothing is matched.
TEST_F(CustomerDirectoryTest, MatcherFailureIsReportedAndMatchesNothing) {
  side_.CreateSQLiteDB(kCompany);
  side_.CreateSQLiteDB(kCompany);  // the file's first check
  platform::db::Database::Open(DbFile()).ExecuteScript(
      "create table kjcustomers_kept as select * from kjcustomers; drop table kjcustomers; "
      "create view kjcustomers as select * from kjcustomers_kept");
  EXPECT_EQ(MatchCustomers(side_, messages_, "Acme Tools", "", "", "", "", "1", kCompany), "");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("Encountered error on "), std::string::npos) << Errors()[0];
  EXPECT_NE(Errors()[0].find("kjcustomers"), std::string::npos) << Errors()[0];
}

TEST(MakeNewCustName, CompanyElseContactElseEmpty) {
  using O = std::optional<std::string>;
  const struct {
    O company, first, last;
    std::string expected;
  } cases[] = {
      {"", "Ann", "Lee", "Ann Lee"},      {std::nullopt, "Ann", "Lee", "Ann Lee"},
      {"", "Ann", std::nullopt, ""},      {"", "Ann", "", ""},
      {"", std::nullopt, "Lee", ""},      {"D'Arcy Ltd", "Ann", "Lee", "DArcy Ltd"},
      {"", "Pat", "O'Neil", "Pat ONeil"}, {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeNewCustName(c.company, c.first, c.last), c.expected)
        << c.company.value_or("NULL") << "/" << c.first.value_or("NULL") << "/"
        << c.last.value_or("NULL");
  }
}

}  // namespace
}  // namespace kj::reconcile
