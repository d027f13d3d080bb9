// The stored-record field: which field, on which record, with which retry notices.
#include "app/accounting/vault_id.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"
#include "app/testing/request_fixture.h"

namespace {

namespace sdk = platform::sdk;
using a_KJFunctions::UpdateVaultIDFor;

class VaultIdTest : public kj::testing::RequestFixture {
 protected:
  void SetUp() override {
    // A customer with the vendor's name, and both field names defined for customers and vendors.
    Query(sdk::RequestKind::kCustomerAdd, [](sdk::Record& f) { f.Set("Name", "Paper Supply Co"); });
    Query(sdk::RequestKind::kDataExtDefAdd, [](sdk::Record& f) {
      f.Set("OwnerID", "0").Set("DataExtName", "VaultID").SetInt("DataExtType", 7);
      f.Add("AssignToObject", "12").Add("AssignToObject", "27");
    });
    company_->ClearJournal();
  }
};

TEST_F(VaultIdTest, FieldNameFollowsTheGatewayKind) {
  struct Case {
    kj::GatewayKind kind;
    const char* field;
    const char* other;
  } cases[] = {{kj::GatewayKind::kQvz, "VELTID", "VaultID"},
               {kj::GatewayKind::kCd, "VaultID", "VELTID"},
               {kj::GatewayKind::kOl, "VaultID", "VELTID"}};
  for (const Case& c : cases) {
    const std::string code(kj::GatewayProfileOf(c.kind).code);
    SCOPED_TRACE(code);
    UpdateVaultIDFor(c.kind, "9000:" + code, "Corner Cafe", kCompany, false);
    EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Corner Cafe", c.field), "9000:" + code);
  }
  // Each write went to its own field: the QVZ value is still in VELTID after the OL write.
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Corner Cafe", "VELTID"), "9000:QVZ");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(VaultIdTest, VendorFlagWritesTheVendorNotTheCustomerOfThatName) {
  UpdateVaultIDFor(kj::GatewayKind::kQvz, "555:4321", "Paper Supply Co", kCompany, true);
  EXPECT_EQ(DataExt(sdk::RequestKind::kVendorQuery, "Paper Supply Co", "VELTID"), "555:4321");
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Paper Supply Co", "VELTID"), "");

  UpdateVaultIDFor(kj::GatewayKind::kQvz, "556:4321", "Paper Supply Co", kCompany, false);
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Paper Supply Co", "VELTID"), "556:4321");
  EXPECT_EQ(DataExt(sdk::RequestKind::kVendorQuery, "Paper Supply Co", "VELTID"), "555:4321");
}

TEST_F(VaultIdTest, EmptyValueContactsNobodyAndColonDigitsAreWrittenAsTheyAre) {
  const int connections = company_->connections_opened();
  UpdateVaultIDFor(kj::GatewayKind::kQvz, "", "Acme Tools", kCompany, false);
  EXPECT_EQ(company_->connections_opened(), connections);
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Acme Tools", "VELTID"), "777001:1111");

  UpdateVaultIDFor(kj::GatewayKind::kQvz, ":1234", "Acme Tools", kCompany, false);
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Acme Tools", "VELTID"), ":1234");
}

TEST_F(VaultIdTest, LockClearingOnTheThirdRetryLeavesThreeNoticesAndTheValue) {
  company_->InjectLocked(3);
  UpdateVaultIDFor(kj::GatewayKind::kOl, "42:0005", "Corner Cafe", kCompany, false);
  const std::string notice =
      "A necessary record appears to be locked.  Please wait while we retry.  We will retry up to "
      "5 times.  Customer: Corner Cafe; Vault ID: 42:0005\r\n";
  EXPECT_EQ(MessageArea(), notice + notice + notice);
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Corner Cafe", "VaultID"), "42:0005");
}

TEST_F(VaultIdTest, PersistingLockEndsWithTheFinalNoticeAndNoValue) {
  company_->InjectLocked(6);
  UpdateVaultIDFor(kj::GatewayKind::kQvz, "42:0005", "Corner Cafe", kCompany, false);
  const std::string area = MessageArea();
  EXPECT_EQ(area.rfind(
                "A necessary record appears to be locked.  The transaction has been processed, but "
                "the VELT ID was not recorded on the customer.  You will have to update the VELT "
                "ID manually.  Customer: Corner Cafe; VELT ID: 42:0005\r\n",
                0),
            0u)
      << area;
  EXPECT_EQ(Requests().size(), 6u);
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Corner Cafe", "VELTID"), "");
}

TEST_F(VaultIdTest, UnknownOwnerIsNotReportedAndFailuresGoToTheCaller) {
  UpdateVaultIDFor(kj::GatewayKind::kQvz, "1:2222", "Nobody Known", kCompany, false);
  EXPECT_TRUE(host_.Shown().empty());
  ASSERT_EQ(company_->journal().size(), 1u);
  EXPECT_NE(company_->journal()[0].status_code, 0);

  company_->RaiseNext(1, "the SDK went away");
  EXPECT_THROW(UpdateVaultIDFor(kj::GatewayKind::kQvz, "1:2222", "Acme Tools", kCompany, false),
               kj::AppError);
  EXPECT_TRUE(host_.Shown().empty());
}

}  // namespace
