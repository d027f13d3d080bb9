// The stored-record field: which field, on which record, with which retry notices, and the
// application's answer handed back (a refusal is never silent).
#include "app/accounting/vault_id.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/shell/app_error.h"
#include "app/testing/request_fixture.h"

namespace {

namespace sdk = platform::sdk;
using a_KJFunctions::UpdateVaultIDChecked;
using a_KJFunctions::UpdateVaultIDOrThrow;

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
    EXPECT_EQ(UpdateVaultIDChecked(c.kind, "9000:" + code, "Corner Cafe", kCompany, false), 0);
    EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Corner Cafe", c.field), "9000:" + code);
  }
  // Each write went to its own field: the QVZ value is still in VELTID after the OL write.
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Corner Cafe", "VELTID"), "9000:QVZ");
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(VaultIdTest, VendorFlagWritesTheVendorNotTheCustomerOfThatName) {
  EXPECT_EQ(UpdateVaultIDChecked(kj::GatewayKind::kQvz, "555:4321", "Paper Supply Co", kCompany,
                                 true),
            0);
  EXPECT_EQ(DataExt(sdk::RequestKind::kVendorQuery, "Paper Supply Co", "VELTID"), "555:4321");
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Paper Supply Co", "VELTID"), "");

  UpdateVaultIDOrThrow(kj::GatewayKind::kQvz, "556:4321", "Paper Supply Co", kCompany, false);
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Paper Supply Co", "VELTID"), "556:4321");
  EXPECT_EQ(DataExt(sdk::RequestKind::kVendorQuery, "Paper Supply Co", "VELTID"), "555:4321");
}

TEST_F(VaultIdTest, EmptyValueContactsNobodyAndColonDigitsAreWrittenAsTheyAre) {
  const int connections = company_->connections_opened();
  EXPECT_EQ(UpdateVaultIDChecked(kj::GatewayKind::kQvz, "", "Acme Tools", kCompany, false), -1);
  UpdateVaultIDOrThrow(kj::GatewayKind::kQvz, "", "Acme Tools", kCompany, false);
  EXPECT_EQ(company_->connections_opened(), connections);
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Acme Tools", "VELTID"), "777001:1111");

  EXPECT_EQ(UpdateVaultIDChecked(kj::GatewayKind::kQvz, ":1234", "Acme Tools", kCompany, false),
            0);
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Acme Tools", "VELTID"), ":1234");
}

TEST_F(VaultIdTest, LockClearingOnTheThirdRetryLeavesThreeNoticesAndTheValue) {
  company_->InjectLocked(3);
  EXPECT_EQ(UpdateVaultIDChecked(kj::GatewayKind::kOl, "42:0005", "Corner Cafe", kCompany, false),
            0);
  const std::string notice =
      "A necessary record appears to be locked.  Please wait while we retry.  We will retry up to "
      "5 times.  Customer: Corner Cafe; Vault ID: 42:0005\r\n";
  EXPECT_EQ(MessageArea(), notice + notice + notice);
  EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, "Corner Cafe", "VaultID"), "42:0005");
}

TEST_F(VaultIdTest, PersistingLockEndsWithTheFinalNoticeAndNoValue) {
  company_->InjectLocked(6);
  EXPECT_EQ(UpdateVaultIDChecked(kj::GatewayKind::kQvz, "42:0005", "Corner Cafe", kCompany, false),
            3170);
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

// A refusal shows nothing by itself: it is answered, or thrown by the throwing form, naming the
// owner and the status but not the value (the record id charges the card again).
TEST_F(VaultIdTest, RefusalsAreAnsweredAndFailuresGoToTheCaller) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* owner;
    int status;
    const char* description;
  };
  const Case cases[] = {
      {"unknown owner", [] {}, "Nobody Known", sdk::values::kStatusInvalidReference,
       "Tessaro refused the change of Nobody Known (status 3140)"},
      {"any other refusal", [this] { company_->RefuseNextOf(sdk::RequestKind::kDataExtMod, 1,
                                                              3120, "refused by the test"); },
       "Acme Tools", 3120, "Tessaro refused the change of Acme Tools (status 3120)"},
      {"lock outlasting the retries", [this] { company_->InjectLocked(6); }, "Acme Tools", 3170,
       "the record of Acme Tools stayed locked in Tessaro (status 3170)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = DataExt(sdk::RequestKind::kCustomerQuery, c.owner, "VELTID");
    for (const bool throwing : {false, true}) {
      c.arrange();
      if (!throwing) {
        const int status =
            UpdateVaultIDChecked(kj::GatewayKind::kQvz, "1:2222", c.owner, kCompany, false);
        EXPECT_EQ(status, c.status);
        continue;
      }
      try {
        UpdateVaultIDOrThrow(kj::GatewayKind::kQvz, "1:2222", c.owner, kCompany, false);
        ADD_FAILURE() << "no refusal thrown";
      } catch (const kj::AppError& e) {
        EXPECT_EQ(e.description(), c.description);
        EXPECT_EQ(e.description().find("2222"), std::string::npos) << e.description();
      }
    }
    EXPECT_EQ(DataExt(sdk::RequestKind::kCustomerQuery, c.owner, "VELTID"), before);
  }
  company_->RaiseNext(1, "the SDK went away");
  EXPECT_THROW(
      UpdateVaultIDChecked(kj::GatewayKind::kQvz, "1:2222", "Acme Tools", kCompany, false),
      kj::AppError);
  // Nothing of it was shown: the callers report it their own way.
  EXPECT_TRUE(host_.Shown().empty());
}

}  // namespace
