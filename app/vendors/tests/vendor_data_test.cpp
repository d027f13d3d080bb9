// The vendor and bill look-ups and the vendor's record change against the simulated company
// (sim/tessaro/testdata/demo-company.xml: Paper Supply Co with bills 112 and 12 and a stored
// record, Freight Lines without an address).
#include "app/vendors/vendor_data.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"
#include "app/testing/request_fixture.h"
#include "app/vendors/vendor_update.h"

namespace kj::vendors {
namespace {

namespace sdk = platform::sdk;

class VendorDataTest : public kj::testing::RequestFixture {
 protected:
  std::string Pay(const std::string& bill_txn, const char* amount) {
    return Add(sdk::RequestKind::kBillPaymentAdd, [&](sdk::Record& p) {
      p.SetRef("PayeeEntityRef", "Paper Supply Co").SetRef("BankAccountRef", "Checking");
      p.Append("AppliedToTxn").Set("TxnID", bill_txn).Set("PaymentAmount", amount);
    });
  }
};

TEST_F(VendorDataTest, ListsOfVendorsAndOpenBills) {
  EXPECT_EQ(VendorNames().entries, (std::vector<std::string>{"Paper Supply Co", "Freight Lines"}));
  std::vector<std::string> refs;
  for (const OpenBillEntry& e : OpenBillsOf("Paper Supply Co")) {
    refs.push_back(e.ref_number);
    // Each entry is its bill: the TxnID and payable account the company file holds for it.
    const auto bill = FindVendorBill("Paper Supply Co", e.ref_number);
    ASSERT_TRUE(bill.has_value());
    EXPECT_EQ(e.bill.txn_id, bill->txn_id);
    EXPECT_EQ(e.bill.ap_account, "Accounts Payable");
  }
  EXPECT_EQ(refs, (std::vector<std::string>{"112", "12"}));
  EXPECT_TRUE(OpenBillsOf("Freight Lines").empty());
}

TEST_F(VendorDataTest, VendorWithAddressAndStoredRecord) {
  const auto v = ReadVendor("Paper Supply Co", GatewayKind::kQvz);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->balance_cents, 14000);
  ASSERT_TRUE(v->street.has_value());
  // Lines 'Paper Supply Co', 'Attn: Payables', 'PO Box 12', 'Springfield'.
  EXPECT_EQ(v->street->line1, "PO Box 12");
  EXPECT_EQ(v->street->line2, "Springfield");
  EXPECT_EQ(v->company_name, "Paper Supply Co");
  EXPECT_EQ(v->first_name, "Ann");
  EXPECT_EQ(v->stored.id, "12345");
  EXPECT_EQ(v->stored.last_four, "6789");
  // The field of another gateway kind is not this kind's stored record.
  EXPECT_EQ(ReadVendor("Paper Supply Co", GatewayKind::kOl)->stored.id, "");
}

TEST_F(VendorDataTest, VendorWithoutAddressGivesNoCompanyOrNames) {
  const auto v = ReadVendor("Freight Lines", GatewayKind::kQvz);
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->has_address);
  EXPECT_FALSE(v->company_name.has_value());  // the record has one, but no address
  EXPECT_FALSE(ReadVendor("Nobody", GatewayKind::kQvz).has_value());
}

// "12" is contained in "112", which the application lists first: only bill 12 is found, and
// what is owed on it counts its payments.
TEST_F(VendorDataTest, BillFoundByItsExactNumberWithWhatIsStillOwed) {
  const auto b12 = FindVendorBill("Paper Supply Co", "12");
  ASSERT_TRUE(b12.has_value());
  EXPECT_EQ(b12->ref_number, "12");
  EXPECT_EQ(b12->open_cents, 4000);
  ASSERT_FALSE(Pay(b12->txn_id, "15.00").empty());
  EXPECT_EQ(FindVendorBill("Paper Supply Co", "12")->open_cents, 2500);
  EXPECT_EQ(FindVendorBill("Paper Supply Co", "112")->open_cents, 10000);

  EXPECT_FALSE(FindVendorBill("Paper Supply Co", "2").has_value());
  EXPECT_FALSE(FindVendorBill("Freight Lines", "12").has_value());  // not its bill
  EXPECT_FALSE(FindVendorBill("", "12").has_value());
}

// Freight Lines has a company name but no address; the window showed neither. Typing a phone
// number changes the phone and nothing else.
TEST_F(VendorDataTest, RecordChangeSendsOnlyLoadedOrChangedBoxes) {
  VendorBoxes boxes;
  boxes.phone.now = "555-0300";
  UpdateVendorRecord(kCompany, "Freight Lines", boxes);
  const auto v = ByName(sdk::RequestKind::kVendorQuery, "Freight Lines");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Get("Phone"), "555-0300");
  EXPECT_EQ(v->Get("CompanyName"), "Freight Lines LLC");
  EXPECT_FALSE(v->Has("FirstName"));
  EXPECT_FALSE(v->Has("VendorAddress"));

  // Loaded boxes go back as the window holds them; an emptied company box names the vendor.
  VendorBoxes loaded;
  loaded.company = {"", std::string("Paper Supply Co")};
  loaded.address1 = {"PO Box 12", std::string("PO Box 12")};
  loaded.city = {"Peoria", std::string("Springfield")};
  UpdateVendorRecord(kCompany, "Paper Supply Co", loaded);
  const auto p = ByName(sdk::RequestKind::kVendorQuery, "Paper Supply Co");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Get("CompanyName"), "Paper Supply Co");
  const sdk::Record* address = p->Find("VendorAddress");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->Get("Addr1"), "");
  EXPECT_EQ(address->Get("Addr2"), "PO Box 12");
  EXPECT_EQ(address->Get("City"), "Peoria");
  EXPECT_EQ(p->Get("FirstName"), "Ann");  // not loaded, not changed: kept
}

TEST_F(VendorDataTest, RefusedRecordChangeIsAFailure) {
  company_->RefuseNextOf(sdk::RequestKind::kVendorMod, 1, 3200, "The edit sequence is out-of-date");
  VendorBoxes boxes;
  boxes.phone.now = "555-0300";
  try {
    UpdateVendorRecord(kCompany, "Freight Lines", boxes);
    FAIL() << "a refused change passed";
  } catch (const AppError& e) {
    EXPECT_NE(e.description().find("3200: The edit sequence is out-of-date"), std::string::npos);
  }
  EXPECT_THROW(UpdateVendorRecord(kCompany, "Nobody", boxes), AppError);
}

}  // namespace
}  // namespace kj::vendors
