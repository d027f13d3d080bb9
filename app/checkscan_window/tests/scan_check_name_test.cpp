// The name on the account the check-scan window fills when a customer is chosen: the company,
// else "First Last", the first name alone, nothing for a last name alone, and nothing at all for
// a customer without a bill address. Customers are added to the simulated company file and
// chosen in the window's list, as a person would.
#include "scan_check_fixture.h"

namespace {

using namespace checkscan_window_testing;

class ScanCheckNameTest : public ScanCheckWindowTest {};

TEST_F(ScanCheckNameTest, TheNameOnTheAccountComesFromTheCompanyOrTheNamesOfTheBillAddress) {
  const struct Case {
    const char* customer;
    const char* company;
    const char* first;
    const char* last;
    bool bill_address;
    const char* name_on_account;
  } cases[] = {
      {"Case Company", "Acme Corp", "Ann", "Lee", true, "Acme Corp"},
      {"Case Both Names", nullptr, "Ann", "Lee", true, "Ann Lee"},
      {"Case First Name", nullptr, "Ann", nullptr, true, "Ann"},
      {"Case Last Name", nullptr, nullptr, "Lee", true, ""},
      {"Case No Bill Address", "Acme Corp", "Ann", "Lee", false, ""},
      {"Case No Bill Address Names", nullptr, "Ann", "Lee", false, ""},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Add(sdk::RequestKind::kCustomerAdd,
                  [&](sdk::Record& f) {
                    f.Set("Name", c.customer);
                    if (c.company) f.Set("CompanyName", c.company);
                    if (c.first) f.Set("FirstName", c.first);
                    if (c.last) f.Set("LastName", c.last);
                    if (c.bill_address) f.Child("BillAddress").Set("Addr1", "1 Elm St");
                  }),
              "")
        << c.customer;
  }
  auto& f = OpenFromMenu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.customer);
    // A name left in the box beforehand is not what the choice shows.
    f.CheckName.SetText("Left Over");
    f.CustomerList.ChooseText(c.customer);
    ASSERT_EQ(f.CustomerList.Text(), c.customer);
    EXPECT_TRUE(Reports().empty()) << AllShown();
    EXPECT_EQ(f.CheckName.Text(), c.name_on_account);
  }
}

}  // namespace
