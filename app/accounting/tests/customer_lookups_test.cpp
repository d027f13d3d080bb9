// Customer and vendor look-ups against the demo company in memory.
#include "app/accounting/customer_lookups.h"

#include <gtest/gtest.h>

#include "app/testing/accounting_fixture.h"

namespace {

using a_KJFunctions::LookupValue;
using kj::testing::AccountingFixture;

class CustomerLookupsTest : public AccountingFixture {
 protected:
  // A vendor with two "VaultID" fields would need two definitions; the fixture's vendor carries
  // VELTID, this one a VaultID (and a field whose name differs in case only is the same field in
  // the application, so it cannot be stored twice).
  void AddVaultIdVendor(const std::string& value) {
    company_->LoadFixture(
        "<TessaroMsgs version=\"6.0\" country=\"US\"><MsgsRq onError=\"stopOnError\">"
        "<DataExtDefAddRq><DataExtDefAdd><OwnerID>0</OwnerID><DataExtName>VaultID</DataExtName>"
        "<DataExtType>7</DataExtType><AssignToObject>27</AssignToObject></DataExtDefAdd>"
        "</DataExtDefAddRq>"
        "<VendorAddRq><VendorAdd><Name>Ink Works</Name></VendorAdd></VendorAddRq>"
        "<DataExtModRq><DataExtMod><OwnerID>0</OwnerID><DataExtName>VaultID</DataExtName>"
        "<ListDataExtType>5</ListDataExtType><ListObjRef><FullName>Ink Works</FullName>"
        "</ListObjRef><DataExtValue>" + value + "</DataExtValue></DataExtMod></DataExtModRq>"
        "</MsgsRq></TessaroMsgs>");
    company_->ClearJournal();
  }
};

TEST_F(CustomerLookupsTest, FoundUnknownAndEmptyNames) {
  const LookupValue id = a_KJFunctions::LookupCustomerListID("Acme Tools", kCompany);
  ASSERT_TRUE(id.IsText());
  EXPECT_FALSE(id.AsText().empty());
  // The existence test answers the list id itself.
  EXPECT_EQ(a_KJFunctions::DoesCustomerExistByKJCustName(kCompany, "Acme Tools"), id);
  EXPECT_TRUE(a_KJFunctions::LookupCustomerEditSequence("Acme Tools", kCompany).IsText());
  EXPECT_TRUE(a_KJFunctions::LookupVendorListID("Paper Supply Co", kCompany).IsText());
  EXPECT_TRUE(a_KJFunctions::LookupVendorEditSquence("Paper Supply Co", kCompany).IsText());
  EXPECT_EQ(company_->journal().size(), 5u);

  // Unknown names give 0 after asking; a customer name is no vendor name.
  EXPECT_EQ(a_KJFunctions::DoesCustomerExistByKJCustName(kCompany, "Nobody"), LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupVendorListID("Acme Tools", kCompany), LookupValue::Zero());
  EXPECT_EQ(company_->journal().size(), 7u);

  // An empty name gives 0 without contacting the application.
  EXPECT_EQ(a_KJFunctions::LookupCustomerListID("", kCompany), LookupValue::Zero());
  EXPECT_EQ(a_KJFunctions::LookupVendorEditSquence("", kCompany), LookupValue::Zero());
  EXPECT_EQ(company_->journal().size(), 7u);
  EXPECT_EQ(company_->connections_opened(), 7);
  EXPECT_TRUE(host_.Shown().empty());
}

TEST_F(CustomerLookupsTest, AFailureIsReportedOnceAndGivesEmpty) {
  company_->RaiseNext(1, "The application stopped answering");
  const LookupValue v = a_KJFunctions::DoesCustomerExistByKJCustName(kCompany, "Acme Tools");
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_TRUE(v.EqualsZero());       // callers comparing with 0 read no match
  EXPECT_TRUE(v.EqualsEmptyText());  // and so do those comparing with ""
  ASSERT_EQ(host_.MessageBoxTexts().size(), 1u);
  EXPECT_EQ(host_.MessageBoxTexts()[0].rfind(
                "a_KJFunctions - Encountered error on DoesCustomerExistByKJCustName: ", 0),
            0u);

  // Without a connection the handler's own close fails: that failure goes to the caller's
  // handler, which reports it; the look-up reports nothing itself.
  company_->RefuseConnections(true);
  EXPECT_ANY_THROW(a_KJFunctions::LookupVendorListID("Paper Supply Co", kCompany));
  EXPECT_EQ(host_.MessageBoxTexts().size(), 1u);
}

TEST_F(CustomerLookupsTest, VendorStoredRecordIdByGatewayKind) {
  // The demo vendor's VELTID holds "12345:6789".
  EXPECT_EQ(a_KJFunctions::ReturnVendorVaultIDFor("Paper Supply Co", kj::GatewayKind::kQvz),
            "12345");
  EXPECT_EQ(a_KJFunctions::ReturnVendorVaultIDFor("Paper Supply Co", kj::GatewayKind::kCd), "");
  EXPECT_EQ(a_KJFunctions::ReturnVendorVaultIDFor("Nobody", kj::GatewayKind::kQvz), "");
  EXPECT_EQ(a_KJFunctions::ReturnVendorVaultIDFor("", kj::GatewayKind::kQvz),
            "");  // asked like any other name
  EXPECT_EQ(company_->journal().size(), 4u);

  AddVaultIdVendor("55501");
  EXPECT_EQ(a_KJFunctions::ReturnVendorVaultIDFor("Ink Works", kj::GatewayKind::kOl), "55501");
  EXPECT_EQ(a_KJFunctions::ReturnVendorVaultIDFor("Ink Works", kj::GatewayKind::kQvz), "");
}

TEST_F(CustomerLookupsTest, VendorStoredRecordIdDumpsWithoutCompany) {
  const auto log = EnableDumps();
  // Dumps follow the company's verbose-log setting; this look-up has no company, so the
  // settings root's value decides.
  a_GlobalFunctions::SaveCompanyFlag("", "VerboseLog", true);
  EXPECT_EQ(a_KJFunctions::ReturnVendorVaultIDFor("Paper Supply Co", kj::GatewayKind::kQvz),
            "12345");
  const std::string text = ErrorLog();
  EXPECT_NE(text.find("ReturnVendorVaultID Request"), std::string::npos);
  EXPECT_NE(text.find("ReturnVendorVaultID Response"), std::string::npos);
}

}  // namespace
